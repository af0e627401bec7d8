// fixed6-echo: prints each number read from standard input (one per line, any form strtod
// reads, hexadecimal floats included) as the log writes reals, one per line, so that other
// writers of the log can be checked against it.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "harness/format.hpp"

int main() {
    std::string line;
    char text[aviary::harness::kMaxFixed6Length + 1];
    while (std::getline(std::cin, line)) {
        const double value = std::strtod(line.c_str(), nullptr);
        char* end = aviary::harness::formatFixed6(text, value);
        *end = '\0';
        std::cout << text << '\n';
    }
    return 0;
}
