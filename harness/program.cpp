#include "harness/program.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <unistd.h>

#include "core/fatal.hpp"
#include "core/version.hpp"
#include "harness/description.hpp"
#include "harness/memory.hpp"
#include "harness/messages.hpp"
#include "harness/startup.hpp"
#include "harness/usage.hpp"

namespace aviary::harness {

namespace {

// The row texts that pop's and pBest's writers keep: N rows of D.
double swarmRowTexts(const Settings& settings) {
    return rowTextsBytes(settings.populationSize, settings.dimensionSize);
}

} // namespace

std::vector<LogItem> commonLogItems(const Swarm& s) {
    const Swarm* swarm = &s;
    // The rows' texts of pop and pBest as last written: a pBest row is mostly the same as in the
    // record before, or the position just written, and is then copied, not formatted again.
    auto popTexts = std::make_shared<RowTexts>();
    auto pBestTexts = std::make_shared<RowTexts>();
    using Values = LogItem::Shape::Values;
    const Formula n{{1, {"N"}}};
    const Formula d{{1, {"D"}}};
    const LogItem::Shape matrix{n, d, Values::Position};
    const LogItem::Shape fitnesses{{}, n, Values::Fitness};
    auto common = [](item::Code code, LogItem::Shape shape, std::function<void(LogStream&)> write,
                     double (*kept)(const Settings&) = nullptr) {
        const messages::CommonItem& c = messages::kCommonItems[code];
        return LogItem{c.code,           c.name, c.keyword,       c.message,
                       std::move(write), kept,   std::move(shape)};
    };
    return {
        common(
            item::pop, matrix,
            [swarm, popTexts](LogStream& out) {
                writeMatrix(out, swarm->pop.data(), swarm->N, swarm->D, *popTexts);
            },
            swarmRowTexts),
        common(item::popCF, fitnesses,
               [swarm](LogStream& out) { writeVector(out, swarm->popCF.data(), swarm->N); }),
        common(item::velocity, {n, d, Values::Velocity},
               [swarm](LogStream& out) {
                   writeMatrix(out, swarm->velocity.data(), swarm->N, swarm->D);
               }),
        common(
            item::pBest, matrix,
            [swarm, popTexts, pBestTexts](LogStream& out) {
                writeMatrix(out, swarm->pBest.data(), swarm->N, swarm->D, *pBestTexts,
                            popTexts.get());
            },
            swarmRowTexts),
        common(item::pBestCF, fitnesses,
               [swarm](LogStream& out) { writeVector(out, swarm->pBestCF.data(), swarm->N); }),
        common(item::gBest, {{}, d, Values::Position},
               [swarm](LogStream& out) { writeVector(out, swarm->gBest.data(), swarm->D); }),
        common(item::gBestCF, {{}, {{1, {}}}, Values::Fitness},
               [swarm](LogStream& out) { writeScalar(out, swarm->gBestCF); }),
    };
}

double evaluateFor(const ProgramTable& table, const Formula& formula, const Settings& settings,
                   const std::vector<Option>& options) {
    return evaluate(formula, table.derived, [&](const std::string& name, double& value) {
        if (name == "N" || name == "D") {
            value = name == "N" ? settings.populationSize : settings.dimensionSize;
            return true;
        }
        for (const Option& option : options) {
            if (name == option.keyword && option.type == Option::Type::Integer) {
                value = *static_cast<const int*>(option.target);
                return true;
            }
        }
        return false;
    });
}

long long initialisationEvaluations(const ProgramTable& table, const Settings& settings) {
    return static_cast<long long>(evaluateFor(table, table.costs.initialisation, settings, {}));
}

namespace {

long long nowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// afterRejection receives what standard error adds when the command line is rejected.
void runProtocol(const ProgramTable& table, const std::vector<std::string>& args,
                 Terminal& terminal, std::string& afterRejection) {
    Context context;
    context.suite.console = &terminal.console;
    std::unique_ptr<Algorithm> algorithm = table.create(context);
    Settings& settings = context.settings;

    ResultLog log(table.logFileName, table.logFileError, table.registryCapacity,
                  table.defaultItems);

    std::vector<Option> options = algorithm->options();
    options.push_back(seedOption(settings));
    options.push_back(budgetOption(
        settings, [&table, &settings] { return initialisationEvaluations(table, settings); }));
    std::vector<LogItem> items = commonLogItems(algorithm->swarm());
    for (LogItem& item : algorithm->logItems()) {
        items.push_back(std::move(item));
    }
    const Objective& objective = context.objective;
    const messages::CommonItem& fevals = messages::kFevalsItem;
    items.push_back({fevals.code,
                     fevals.name,
                     fevals.keyword,
                     fevals.message,
                     [&objective](LogStream& out) { writeCount(out, objective.evaluations); },
                     nullptr,
                     {{}, {{1, {}}}, LogItem::Shape::Values::Count}});

    // The description replaces the run: it is printed whatever else the command line holds,
    // and nothing is parsed, created or run.
    if (asksFor(args, kDescribeWord)) {
        terminal.console << describeProgram(table, options, items);
        return;
    }

    // --help and --version are no arguments of a run: the command line is parsed as ever, and
    // standard error gets what they ask for besides. It is taken before parsing, so the usage
    // shows the defaults.
    const std::string requested = requestedTexts(table, args, options, items);
    // The log is created before the command line is read, so a rejected one leaves an empty
    // log; asking for help or the version leaves the directory as it is unless the command
    // line is a run all the same, whose log is then created once it is known to be one.
    if (requested.empty()) {
        log.openLog();
    }
    try {
        parseCommandLine(args, settings, options, items, log.registry(), terminal);
    } catch (const Fatal&) {
        afterRejection = requested.empty() ? usageLine(table.name) : requested;
        throw;
    }
    if (!requested.empty()) {
        terminal.hint(requested);
        log.openLog();
    }

    // Seeded once, after the whole command line; no draw happens before.
    if (!settings.seedGiven) {
        settings.seed = static_cast<std::uint32_t>(std::time(nullptr));
        terminal.hint(format(messages::hints::kClockSeed, settings.seed, settings.seed));
    }
    context.random.seed(settings.seed);
    context.suite.selectedTest = settings.selectedTest;
    context.suite.dimensionSize = settings.dimensionSize;

    // A swarm that cannot fit is refused before anything is allocated: Linux would grant it
    // and kill the process while the arrays are filled. A request below every limit goes on,
    // and if the allocation fails all the same, that ends the same way.
    // Besides the arrays and the buffer, what the writers of the record's items keep.
    const double needed = algorithm->swarmBytes(settings) +
                          suite::problemDataBytes(settings.selectedTest, settings.dimensionSize) +
                          static_cast<double>(LogStream::kBufferSize) +
                          keptBytes(log.recordItems(), items, settings);
    const MemoryLimit limit = memoryLimit();
    if (needed > limit.bytes) {
        const double mebibyte = 1024.0 * 1024.0;
        fail(messages::kMemory, messages::kNoMemory,
             format(messages::hints::kMemoryNeeded, needed / mebibyte, limit.bytes / mebibyte,
                    limit.which));
    }
    try {
        algorithm->allocateSwarm();
    } catch (const std::bad_alloc&) {
        fail(messages::kMemory, messages::kNoMemory);
    } catch (const std::length_error&) {
        fail(messages::kMemory, messages::kNoMemory);
    }
    log.bind(std::move(items));

    const long long start = nowMilliseconds();
    LogStream& out = log.stream();
    for (int r = 0; r < settings.numberOfRuns; ++r) {
        context.objective.evaluations = 0;
        algorithm->initialiseRun();
        out.put('{');
        // A run ends after its last iteration, or after the record that spent its budget.
        bool last = settings.numberOfIterations == 0 || !context.budgetAllows(1);
        log.writeLogRecord(last);
        for (int j = 0; !last; ++j) {
            algorithm->iterate(j);
            last = j == settings.numberOfIterations - 1 || !context.budgetAllows(1);
            log.writeLogRecord(last);
            algorithm->afterRecord();
        }
        out.put("}\n");
        log.check();
        terminal.console << messages::kRunDone << std::flush;
    }
    const long long end = nowMilliseconds();
    terminal.console << format(table.timeMessage, static_cast<double>(end - start) / 1000.0);

    algorithm->releaseSwarm();
    context.suite.releaseProblemData();
    log.close();
}

} // namespace

int runProgram(const ProgramTable& table, const std::vector<std::string>& args,
               std::ostream& console, std::ostream& diagnostics) {
    Terminal terminal{table.name, console, diagnostics};
    std::string afterRejection;
    try {
        runProtocol(table, args, terminal, afterRejection);
    } catch (const std::bad_alloc&) {
        // Any allocation that fails, the log buffer's included, ends as the swarm's does.
        console << messages::kMemory << std::flush;
        return messages::kNoMemory;
    } catch (const std::length_error&) {
        console << messages::kMemory << std::flush;
        return messages::kNoMemory;
    } catch (const Fatal& fatal) {
        console << fatal.message << std::flush;
        if (!afterRejection.empty()) {
            diagnostics << '\n'; // the rejection's message has no final newline
        }
        if (!fatal.hint.empty()) {
            diagnostics << table.name << ": " << fatal.hint;
        }
        diagnostics << afterRejection << std::flush;
        return fatal.status;
    }
    console << std::flush;
    return 0;
}

namespace {

// An allocation that fails where no handler can take it (building the program's table, the
// argument list, a destructor) ends as any other allocation failure, not in an abort. Without
// an exception in flight the terminate comes from the runtime failing to allocate the
// exception itself (its emergency pool could not be set up either): nothing else in these
// programs terminates that way.
[[noreturn]] void endOnAllocationFailure() {
    bool memory = true;
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
        } catch (...) {
            memory = false;
        }
    }
    if (memory) {
        // Written past the stream, whose buffer may be what could not be allocated.
        std::cout.flush();
        const std::size_t length = std::strlen(messages::kMemory);
        if (::write(STDOUT_FILENO, messages::kMemory, length) < 0) {
            // the console is gone; the status still says it
        }
        std::_Exit(messages::kNoMemory);
    }
    std::abort();
}

} // namespace

int programMain(const ProgramTable& (*table)(), int argc, char** argv) {
    std::set_terminate(endOnAllocationFailure);
    openStandardDescriptors();
    ignoreWriteSignals();
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv, argv + argc);
    return runProgram(table(), args, std::cout, std::cerr);
}

} // namespace aviary::harness
