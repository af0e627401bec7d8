#pragma once
// The one error type of aviary. Deep code throws it; a program's entry prints the message to
// standard output exactly as carried and returns the status, so every fatal condition behaves
// as an immediate exit while staying testable in process. It lives in the core, below every
// library, because every module, the benchmark suite included, raises it.

#include <string>
#include <utility>

namespace aviary {

// What went wrong, for a caller that acts on the error instead of printing it (the suite's C
// library maps it to its codes). The programs never read it: they print the message.
enum class FatalKind {
    Other,           // anything not listed below
    NoMemory,        // an allocation failed
    NotDefinedForD2, // a hybrid test, or a composition of hybrids, at D = 2
    BadDimension,    // a dimension the suite has no data for
    CannotOpen,      // a data file that cannot be opened
    InvalidData,     // a data file that ends early or holds what its test cannot use
};

struct Fatal {
    std::string message;
    int status;
    // For the person at the terminal: one line (with its newline) that the entry prints on
    // standard error after the message, preceded by the program's name; may be empty.
    std::string hint = {};
    FatalKind kind = FatalKind::Other;
};

[[noreturn]] inline void fail(std::string message, int status, std::string hint = {}) {
    throw Fatal{std::move(message), status, std::move(hint)};
}

[[noreturn]] inline void fail(FatalKind kind, std::string message, int status,
                              std::string hint = {}) {
    throw Fatal{std::move(message), status, std::move(hint), kind};
}

} // namespace aviary
