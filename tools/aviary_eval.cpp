// aviary-eval T D: evaluates test T at points read from standard input, D numbers per line,
// and prints one fitness per line with 17 significant digits. A test or dimension the suite
// does not define is refused before any input is read, with the suite's message on standard
// output and status 1. The suite reads input_data/ of the working directory on the first
// point and ends the program on its errors as it ends the swarm programs (message on standard
// output, status 1). A line with another count of numbers,
// or with text that is not a number, ends it with a message on standard error and status 3;
// nothing is printed for that line. Blank lines are passed over. --help prints the usage,
// --version the version and --describe the description (JSON), on standard output with
// status 0.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "benchmark/description.hpp"
#include "benchmark/messages.hpp"
#include "benchmark/suite.hpp"
#include "core/fatal.hpp"
#include "core/json.hpp"
#include "core/version.hpp"
#include "tools/eval_messages.hpp"

namespace {

namespace messages = aviary::eval::messages;
constexpr const char* kName = "aviary-eval";

// A whole token as a decimal int, or false.
bool parseInt(const char* text, int& value) {
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || parsed < -2147483647L - 1 ||
        parsed > 2147483647L) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

void complainNotANumber(long line, const std::string& token) {
    char message[320];
    std::snprintf(message, sizeof message, messages::kNotANumber, line,
                  token.substr(0, 200).c_str());
    std::cerr << message;
}

void complainCount(long line, std::size_t count, int dimension) {
    char message[160];
    std::snprintf(message, sizeof message, messages::kWrongCount, line, count, dimension);
    std::cerr << message;
}

int evaluatePoints(int test, int dimension) {
    aviary::suite::Suite suite;
    suite.selectedTest = test;
    suite.dimensionSize = dimension;
    suite.console = &std::cout;
    std::string line;
    std::vector<double> point;
    long number = 0;
    char text[64];
    for (;;) {
        // Hand over what is printed before waiting for more input, so a caller that writes a
        // point and reads its fitness does not stall; a file or pipe full of points is still
        // printed in large writes.
        if (std::cin.rdbuf()->in_avail() <= 0) {
            std::cout.flush();
        }
        if (!std::getline(std::cin, line)) {
            break;
        }
        ++number;
        point.clear();
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && isBlank(line[i])) {
                ++i;
            }
            if (i == line.size()) {
                break;
            }
            std::size_t end = i;
            while (end < line.size() && !isBlank(line[end])) {
                ++end;
            }
            const std::string token = line.substr(i, end - i);
            char* stop = nullptr;
            const double value = std::strtod(token.c_str(), &stop);
            if (stop != token.c_str() + token.size()) {
                complainNotANumber(number, token);
                return messages::kInputStatus;
            }
            point.push_back(value);
            i = end;
        }
        if (point.empty() && dimension != 0) {
            continue; // a blank line holds no point
        }
        if (dimension < 0 || point.size() != static_cast<std::size_t>(dimension)) {
            complainCount(number, point.size(), dimension);
            return messages::kInputStatus;
        }
        double fitness = 0.0;
        suite.testFunc(point.data(), fitness);
        std::snprintf(text, sizeof text, messages::kFitness, fitness);
        std::cout << text;
    }
    return 0;
}

// What --describe prints: the command, its statuses and the suite it evaluates.
std::string description() {
    aviary::JsonWriter out;
    aviary::beginDescription(out, kName, "evaluator");
    out.key("usage").value(messages::kUsage);
    out.key("exit_status").beginObject();
    out.key("usage").value(messages::kUsageStatus);
    out.key("input").value(messages::kInputStatus);
    out.key("suite").value(aviary::suite::messages::kExitStatus);
    out.endObject();
    out.key("suite");
    aviary::suite::describeSuite(out);
    out.endObject();
    return out.text();
}

} // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::cin.tie(nullptr);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        for (const char* word : aviary::kHelpWords) {
            if (arg == word) {
                std::cout << messages::kUsage << std::flush;
                return 0;
            }
        }
        if (arg == aviary::kVersionWord) {
            std::cout << aviary::versionLine(kName) << std::flush;
            return 0;
        }
        if (arg == aviary::kDescribeWord) {
            std::cout << description() << std::flush;
            return 0;
        }
    }
    int test = 0;
    int dimension = 0;
    if (argc != 3 || !parseInt(argv[1], test) || !parseInt(argv[2], dimension)) {
        std::cerr << messages::kUsage;
        return messages::kUsageStatus;
    }
    namespace suite = aviary::suite;
    const char* problem = test < 1 || test > suite::kTestCount
                              ? suite::messages::kTestOutOfRange
                              : suite::dimensionProblem(test, dimension);
    if (problem != nullptr) {
        std::cout << problem << std::flush;
        return suite::messages::kExitStatus;
    }
    int status = 0;
    try {
        status = evaluatePoints(test, dimension);
    } catch (const aviary::Fatal& fatal) {
        std::cout << fatal.message << std::flush;
        if (!fatal.hint.empty()) {
            std::cerr << kName << ": " << fatal.hint;
        }
        status = fatal.status;
    }
    std::cout.flush();
    return status;
}
