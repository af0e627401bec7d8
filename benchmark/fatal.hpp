#pragma once
// The one error type of aviary. Deep code throws it; a program's entry prints the message to
// standard output exactly as carried and returns the status, so every fatal condition behaves
// as an immediate exit while staying testable in process. It lives in the lowest library
// because every module, the benchmark suite included, raises it.

#include <string>
#include <utility>

namespace aviary {

struct Fatal {
    std::string message;
    int status;
};

[[noreturn]] inline void fail(std::string message, int status) {
    throw Fatal{std::move(message), status};
}

} // namespace aviary
