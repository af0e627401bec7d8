// The C library over the suite: a handle is one loaded problem and its evaluator, loaded at
// open. The suite raises its errors as aviary::Fatal with their kind; here each becomes a code
// with the exact message, and nothing escapes to the caller as an exception or an exit.

#include "benchmark/aviary_suite.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "benchmark/data_check.hpp"
#include "benchmark/dataset.hpp"
#include "benchmark/description.hpp"
#include "benchmark/messages.hpp"
#include "benchmark/suite.hpp"
#include "core/fatal.hpp"
#include "core/json.hpp"
#include "core/version.hpp"

#define AVIARY_EXPORT __attribute__((visibility("default")))

struct aviary_suite {
    std::unique_ptr<const aviary::suite::Problem> problem;
    aviary::suite::Evaluator evaluator; // counts the points evaluated through this handle
};

namespace {

namespace messages = aviary::suite::messages;

int codeOf(aviary::FatalKind kind) {
    switch (kind) {
    case aviary::FatalKind::NoMemory: return AVIARY_SUITE_NO_MEMORY;
    case aviary::FatalKind::NotDefinedForD2: return AVIARY_SUITE_NOT_FOR_D2;
    case aviary::FatalKind::BadDimension: return AVIARY_SUITE_BAD_DIMENSION;
    case aviary::FatalKind::CannotOpen: return AVIARY_SUITE_CANNOT_OPEN;
    case aviary::FatalKind::InvalidData: return AVIARY_SUITE_INVALID_DATA;
    case aviary::FatalKind::Other: break;
    }
    // The suite raises no other kind; anything else is counted as a fault of the data.
    return AVIARY_SUITE_INVALID_DATA;
}

void copyText(char* to, const std::string& text) {
    const std::size_t length = std::min(text.size(), std::size_t{AVIARY_SUITE_TEXT_SIZE - 1});
    std::memcpy(to, text.data(), length);
    to[length] = '\0';
}

void report(aviary_suite_error* error, int code, const std::string& message,
            const std::string& detail = {}) {
    if (error != nullptr) {
        error->code = code;
        copyText(error->message, message);
        copyText(error->detail, detail);
    }
}

} // namespace

extern "C" {

AVIARY_EXPORT aviary_suite* aviary_suite_open(const char* data_dir, int test, int dimension,
                                              aviary_suite_error* error) {
    report(error, AVIARY_SUITE_OK, "");
    // testFunc only prints this one and evaluates to 0; a library refuses the handle instead.
    if (test < 1 || test > aviary::suite::kTestCount) {
        report(error, AVIARY_SUITE_TEST_OUT_OF_RANGE, messages::kTestOutOfRange);
        return nullptr;
    }
    // Before anything is allocated: a dimension such as -1 or 2^31 - 1 is not one of the
    // suite's, whatever memory it would take.
    aviary::FatalKind kind{};
    if (const char* problem = aviary::suite::dimensionProblem(test, dimension, &kind)) {
        report(error, codeOf(kind), problem);
        return nullptr;
    }
    aviary_suite* handle = new (std::nothrow) aviary_suite;
    if (handle == nullptr) {
        report(error, AVIARY_SUITE_NO_MEMORY, messages::kNoMemory);
        return nullptr;
    }
    try {
        handle->problem = aviary::suite::loadProblem(
            handle->evaluator, data_dir != nullptr ? data_dir : "", test, dimension);
        return handle;
    } catch (const aviary::Fatal& fatal) {
        report(error, codeOf(fatal.kind), fatal.message, fatal.hint);
    } catch (const std::bad_alloc&) {
        report(error, AVIARY_SUITE_NO_MEMORY, messages::kNoMemory);
    }
    delete handle;
    return nullptr;
}

AVIARY_EXPORT int aviary_suite_evaluate(aviary_suite* suite, const double* x, long long n,
                                        double* f) {
    if (suite == nullptr || n < 0 || (n > 0 && (x == nullptr || f == nullptr))) {
        return AVIARY_SUITE_BAD_ARGUMENT;
    }
    const long d = suite->problem->dimension();
    // The data was loaded at open, so nothing is loaded or raised here. In batches, which make
    // the rotations of several points at once and give each point the value of its own
    // testFunc call.
    constexpr long long kChunk = 1 << 20;
    for (long long i = 0; i < n; i += kChunk) {
        const int count = static_cast<int>(n - i < kChunk ? n - i : kChunk);
        suite->evaluator.evaluateBatch(x + i * d, d, count, f + i);
    }
    return AVIARY_SUITE_OK;
}

AVIARY_EXPORT long long aviary_suite_evaluations(const aviary_suite* suite) {
    return suite != nullptr ? suite->evaluator.evaluations : 0;
}

AVIARY_EXPORT void aviary_suite_reset_evaluations(aviary_suite* suite) {
    if (suite != nullptr) {
        suite->evaluator.evaluations = 0;
    }
}

AVIARY_EXPORT int aviary_suite_test(const aviary_suite* suite) {
    return suite != nullptr ? suite->problem->test() : 0;
}

AVIARY_EXPORT int aviary_suite_dimension(const aviary_suite* suite) {
    return suite != nullptr ? suite->problem->dimension() : 0;
}

AVIARY_EXPORT double aviary_suite_bias(const aviary_suite* suite) {
    return suite != nullptr ? 100.0 * suite->problem->test() : 0.0;
}

AVIARY_EXPORT void aviary_suite_close(aviary_suite* suite) { delete suite; }

AVIARY_EXPORT const char* aviary_suite_describe(void) {
    try {
        static const std::string text = [] {
            aviary::JsonWriter out;
            out.beginObject();
            out.key("format").value(aviary::kDescriptionFormat);
            out.key("library").value("aviary-suite");
            out.key("version").value(aviary::version());
            out.key("suite");
            aviary::suite::describeSuite(out);
            out.endObject();
            return out.text();
        }();
        return text.c_str();
    } catch (...) {
        return nullptr;
    }
}

AVIARY_EXPORT int aviary_suite_check_data(const char* data_dir, const int* tests, int test_count,
                                          const int* dimensions, int dimension_count,
                                          aviary_suite_data_finding* finding) {
    auto tell = [finding](int code, int test, int dimension, long long line,
                          const std::string& file, const std::string& reason,
                          const std::string& message) {
        if (finding != nullptr) {
            finding->code = code;
            finding->test = test;
            finding->dimension = dimension;
            finding->line = line;
            copyText(finding->file, file);
            copyText(finding->reason, reason);
            copyText(finding->message, message);
        }
        return code;
    };
    if ((tests != nullptr && test_count < 0) || (dimensions != nullptr && dimension_count < 0)) {
        return tell(AVIARY_SUITE_BAD_ARGUMENT, 0, 0, 0, "", "", "");
    }
    try {
        std::vector<int> testList;
        if (tests != nullptr) {
            testList.assign(tests, tests + test_count);
        } else {
            for (int test = 1; test <= aviary::suite::kTestCount; ++test) {
                testList.push_back(test);
            }
        }
        std::vector<int> dimensionList(std::begin(aviary::suite::kDataDimensions),
                                       std::end(aviary::suite::kDataDimensions));
        if (dimensions != nullptr) {
            dimensionList.assign(dimensions, dimensions + dimension_count);
        }
        const std::optional<aviary::suite::DataFinding> found = aviary::suite::checkDataSet(
            data_dir != nullptr ? data_dir : "", testList, dimensionList);
        if (!found) {
            return tell(AVIARY_SUITE_OK, 0, 0, 0, "", "", "");
        }
        // The check finds kind Other only for a test number outside 1..15.
        const int code = found->kind == aviary::FatalKind::Other ? AVIARY_SUITE_TEST_OUT_OF_RANGE
                                                                 : codeOf(found->kind);
        return tell(code, found->test, found->dimension, found->line, found->path, found->reason,
                    found->message);
    } catch (const std::bad_alloc&) {
        return tell(AVIARY_SUITE_NO_MEMORY, 0, 0, 0, "", "", messages::kNoMemory);
    }
}

} // extern "C"
