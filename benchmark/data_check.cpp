#include "benchmark/data_check.hpp"

#include <new>

#include "benchmark/data_file.hpp"
#include "benchmark/messages.hpp"
#include "benchmark/problem.hpp"

namespace aviary::suite {

std::optional<DataFinding> checkDataSet(const std::string& directory, const std::vector<int>& tests,
                                        const std::vector<int>& dimensions) {
    for (const int test : tests) {
        if (test < 1 || test > kTestCount) {
            return DataFinding{FatalKind::Other, test, 0, {}, 0, {}, messages::kTestOutOfRange, {}};
        }
        for (const int dimension : dimensions) {
            if (dimension == 2 && usesShuffle(test)) {
                continue;
            }
            // The shift and bias files serve every dimension but are read anew for each: how
            // much of a composition's shift lines is read depends on D.
            try {
                const Problem problem(directory, test, dimension);
            } catch (const DataFault& fault) {
                return DataFinding{fault.kind, test,         dimension,     fault.path,
                                   fault.line, fault.reason, fault.message, fault.hint};
            } catch (const Fatal& fatal) {
                return DataFinding{fatal.kind, test, dimension, {}, 0, {}, fatal.message, {}};
            } catch (const std::bad_alloc&) {
                return DataFinding{FatalKind::NoMemory, test, dimension, {}, 0, {},
                                   messages::kNoMemory, {}};
            }
        }
    }
    return std::nullopt;
}

} // namespace aviary::suite
