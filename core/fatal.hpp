#pragma once
// The one error type of aviary. Deep code throws it; a program's entry prints the message to
// standard output exactly as carried and returns the status, so every fatal condition behaves
// as an immediate exit while staying testable in process. It lives in the core, below every
// library, because every module, the benchmark suite included, raises it.

#include <string>
#include <utility>

namespace aviary {

struct Fatal {
    std::string message;
    int status;
    // For the person at the terminal: one line (with its newline) that the entry prints on
    // standard error after the message, preceded by the program's name; may be empty.
    std::string hint = {};
};

[[noreturn]] inline void fail(std::string message, int status, std::string hint = {}) {
    throw Fatal{std::move(message), status, std::move(hint)};
}

} // namespace aviary
