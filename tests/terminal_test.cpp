// What the programs tell the person at the terminal, on standard error only: the tokens the
// command line passes over, numbers read only in part, the usage after a rejected command line
// and with --help, the version, the clock seed and the data-file hint. Standard output stays
// exactly as without these hints.

#include <filesystem>

#include <gtest/gtest.h>

#include "attrep/osprey.hpp"
#include "benchmark/messages.hpp"
#include "core/version.hpp"
#include "hetero/kestrel.hpp"
#include "ortho/heron.hpp"
#include "program_support.hpp"
#include "support.hpp"

namespace aviary::test {
namespace {

// What a finished run prints after its option echoes, with the elapsed seconds masked as "S".
// kestrel's case spells this text out itself because that program writes "Time" with a capital.
const std::string kDone = ">\ntime spend: \nSs\n\n";
// The cases that make a run pass seed 1. Without a seed, standard error would also carry the line
// naming the clock seed, whose number differs from run to run.
const std::string kSeedOne = "Optional parameter seed: 1\n";
// The one-line usage that follows a rejected command line. It takes the program's name because
// heron's cases expect the same line with their own name in both places.
std::string usageLine(const std::string& program) {
    return "usage: " + program + " TEST D N ITERATIONS RUNS [OPTION VALUE]... [LOGKEYWORD]...; '" +
           program + " --help' lists the options and log keywords\n";
}
// The leading newline belongs to standard error: the BAD ARGUMENTS text on standard output ends
// without one, so on a terminal the usage still starts on its own line. This constant and the ones
// above must stay above kCases, which copies their text while the file's globals are initialised
// in order of definition.
const std::string kUsage = "\n" + usageLine("osprey");
// The 6 counts the program's name: TooFewArguments passes four tokens, which makes five. A lone
// --help or --version is also just one token after the name, so it ends with this same text.
const std::string kArgumentCount = "BAD ARGUMENTS (number of arguments < 6)";

// One command line and everything it must show. Both streams are given whole, so a hint that is
// missing, doubled, out of order or on the wrong stream fails the case.
struct Case {
    const char* name;
    const Program* program;
    std::vector<std::string> args; // after the program's name
    std::string out;               // standard output, elapsed seconds as "S"
    std::string err;               // standard error
    // 0 when the run was made, 160 when the command line was rejected; a value other than 0 also
    // makes the test require an empty log.
    int status;
};

// clang-format off
const Case kCases[] = {
    {"MisspeltLogKeyword", &kOsprey, {"4", "10", "1", "0", "1", "seed", "1", "gbestCF"},
     kSeedOne + kDone,
     "osprey: ignored argument 'gbestCF' (not an option or log keyword of osprey)\n", 0},
    {"DashedKeywordAndItsValue", &kOsprey, {"4", "10", "1", "0", "1", "seed", "1", "--seed", "4"},
     kSeedOne + kDone,
     "osprey: ignored argument '--seed' (not an option or log keyword of osprey)\n"
     "osprey: ignored argument '4' (not an option or log keyword of osprey)\n",
     0},
    {"ValueTokensAreNotWarned", &kOsprey,
     {"4", "10", "1", "0", "1", "seed", "1", "c1", "1.5", "ws", "-2", "gbest"},
     kSeedOne + "Optional parameter c1: 1.500000\nOptional parameter ws: -2.000000\n"
                "Optional log add 'gBest'\n" + kDone,
     "", 0},
    {"ValueKeywordInTheLastPlace", &kOsprey, {"4", "10", "1", "0", "1", "seed", "1", "ws"},
     kSeedOne + kDone,
     "osprey: ignored argument 'ws' (an option of osprey, but no value follows it)\n", 0},
    {"ValueThatIsAKeyword", &kOsprey, {"4", "10", "1", "0", "1", "seed", "1", "c1", "pop"},
     kSeedOne + "Optional parameter c1: 0.000000\nOptional log add 'pop'\n" + kDone,
     "osprey: value 'pop' of c1 is not a number, read as 0\n", 0},
    {"ValueThatIsAnOptionInTheLastPlace", &kOsprey,
     {"4", "10", "1", "0", "1", "seed", "1", "c1", "ws"},
     kSeedOne + "Optional parameter c1: 0.000000\n" + kDone,
     "osprey: value 'ws' of c1 is not a number, read as 0\n"
     "osprey: ignored argument 'ws' (an option of osprey, but no value follows it)\n",
     0},
    {"ValueReadInPart", &kOsprey, {"4", "10", "1", "0", "1", "seed", "1", "c1", "1,5"},
     kSeedOne + "Optional parameter c1: 1.000000\n" + kDone,
     "osprey: value '1,5' of c1 read as 1; ',5' after it is not read\n", 0},
    {"IntegerValueReadInPart", &kOsprey, {"4", "10", "1", "0", "1", "seed", "12.5e"},
     "Optional parameter seed: 12\n" + kDone,
     "osprey: value '12.5e' of seed read as 12.5; 'e' after it is not read\n", 0},
    {"ValueWithTrailingBlanksIsReadWhole", &kOsprey, {"4", "10", "1", "0", "1", "seed", "1 \t"},
     kSeedOne + kDone, "", 0},
    {"OtherProgramsKeywords", &kOsprey,
     {"4", "10", "1", "0", "1", "seed", "1", "matrixl", "k", "3"}, kSeedOne + kDone,
     "osprey: ignored argument 'matrixl' (not an option or log keyword of osprey)\n"
     "osprey: ignored argument 'k' (not an option or log keyword of osprey)\n"
     "osprey: ignored argument '3' (not an option or log keyword of osprey)\n",
     0},
    {"PositionalsReadInPart", &kOsprey, {"4e1", "10x", "1.9", "0.5", "1e3", "seed", "1"},
     kSeedOne + kDone,
     "osprey: TEST '4e1' read as 4; 'e1' after it is not read\n"
     "osprey: D '10x' read as 10; 'x' after it is not read\n"
     "osprey: N '1.9' read as 1; '.9' after it is not read\n"
     "osprey: ITERATIONS '0.5' read as 0; '.5' after it is not read\n"
     "osprey: RUNS '1e3' read as 1; 'e3' after it is not read\n",
     0},
    {"PositionalSignAndBlanksAreRead", &kOsprey, {" +4", "10 ", "1", "0", "1", "seed", "1"},
     kSeedOne + kDone, "", 0},
    {"PositionalNotANumber", &kOsprey, {"four", "10", "1", "0", "1"},
     "BAD ARGUMENTS (selected test = four)",
     "osprey: TEST 'four' is not a number, read as 0\n" + kUsage, 160},
    {"PositionalBeyondTheRange", &kOsprey, {"99999999999", "10", "1", "0", "1"},
     "BAD ARGUMENTS (selected test = 99999999999)",
     "osprey: TEST '99999999999' read as 2147483647, the nearest 32-bit integer\n" + kUsage, 160},
    {"PositionalReadInPartAndRefused", &kOsprey, {"4", "2e1", "1", "0", "1"},
     "BAD ARGUMENTS (dimension size = 2e1)",
     "osprey: D '2e1' read as 2; 'e1' after it is not read\n" + kUsage, 160},
    {"TooFewArguments", &kOsprey, {"4", "10", "1", "0"}, kArgumentCount, kUsage, 160},
    {"RefusedValueAddsTheUsageLine", &kOsprey, {"4", "10", "1", "0", "1", "ws", "1", "c1", "nan"},
     "Optional parameter ws: 1.000000\nBAD ARGUMENTS (c1 = nan)", kUsage, 160},
    {"BudgetBelowTheInitialisation", &kHeron, {"4", "10", "5", "0", "1", "maxfevals", "89.9"},
     "BAD ARGUMENTS (maxfevals = 89.9)",
     "\nheron: maxfevals must be a number of evaluations from 90 (one run's initialisation) to "
     "below 2^63\n" + usageLine("heron"),
     160},
    {"BudgetBeyondTheRange", &kOsprey, {"4", "10", "3", "0", "1", "maxfevals", "1e19"},
     "BAD ARGUMENTS (maxfevals = 1e19)",
     "\nosprey: maxfevals must be a number of evaluations from 3 (one run's initialisation) to "
     "below 2^63\n" + usageLine("osprey"),
     160},
    {"VersionOnly", &kOsprey, {"--version"}, kArgumentCount,
     "\nosprey (aviary) " + std::string(version()) + "\n", 160},
    {"KestrelNamesItself", &kKestrel, {"4", "10", "1", "0", "1", "seed", "1", "gbestCF"},
     kSeedOne + ">\nTime spend: \nSs\n\n",
     "kestrel: ignored argument 'gbestCF' (not an option or log keyword of kestrel)\n", 0},
    {"HeronNamesItself", &kHeron, {"4", "10", "1", "0", "1", "seed", "1", "dir", "g"},
     kSeedOne + kDone,
     "heron: ignored argument 'dir' (not an option or log keyword of heron)\n"
     "heron: ignored argument 'g' (an option of heron, but no value follows it)\n",
     0},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Hints : public ::testing::TestWithParam<Case> {};

TEST_P(Hints, GoToStandardErrorOnly) {
    const Case& c = GetParam();
    // The outcome holds both streams, the status and the log's text, so the four checks below look
    // at the same run.
    const Outcome r = runWithData(*c.program, c.args);
    EXPECT_EQ(withoutSeconds(r.result.out), c.out);
    EXPECT_EQ(r.result.err, c.err);
    EXPECT_EQ(r.result.status, c.status);
    if (c.status != 0) {
        // Empty text does not tell an empty log from an absent one: VersionOnly creates no log,
        // while TooFewArguments leaves an empty one. LeavesTheLogAloneUnlessTheCommandLineIsARun
        // tells the two apart by asking whether the file exists.
        EXPECT_EQ(r.log, "");
    }
}

// The case's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Terminal, Hints, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The line of the usage that describes keyword, after the keyword's column.
std::string optionLine(const std::string& usage, const std::string& keyword) {
    // The newline and indent before the keyword and " VALUE " after it tie the match to a whole
    // table entry; searching for a bare "k" or "g" would hit the middle of other words.
    const std::string start = "\n  " + keyword + " VALUE ";
    const std::size_t at = usage.find(start);
    if (at == std::string::npos) {
        // Returned as text so that the caller's comparison fails and prints it, where going on
        // with npos would compute a meaningless position.
        return "(missing)";
    }
    // Skips the blanks that pad the keyword column, so "\n  k VALUE    integer, at least 1,
    // default 10\n" gives "integer, at least 1, default 10" whatever the column's width.
    const std::size_t from = usage.find_first_not_of(' ', at + start.size());
    return usage.substr(from, usage.find('\n', from) - from);
}

// --help is parsed like any other token, so it ends as a command line without five numbers
// does; the full usage on standard error lists every option with its default and every log
// keyword, taken from the program's own tables.
TEST(Help, ListsEveryOptionWithItsDefaultAndEveryLogKeyword) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const Outcome help = runWithData(program, {"--help"});
        EXPECT_EQ(help.result.status, 160);
        EXPECT_EQ(help.result.out, kArgumentCount);
        EXPECT_EQ(help.log, "");
        const std::string& usage = help.result.err;
        // rfind with position 0 can match only at the very start, so a result of 0 means "starts
        // with". The newline right after "..." sets the full usage apart from the one-line form,
        // which goes on with "; '".
        EXPECT_EQ(usage.rfind(std::string("\nusage: ") + program.name +
                                  " TEST D N ITERATIONS RUNS [OPTION VALUE]... [LOGKEYWORD]...\n",
                              0),
                  0u);
        EXPECT_EQ(runWithData(program, {"-h"}).result.err, usage);

        // A newly created algorithm that has parsed no command line, so its options' targets still
        // hold the defaults. The context is declared first because the algorithm is created from
        // it and must be destroyed before it.
        harness::Context context;
        const std::unique_ptr<harness::Algorithm> algorithm = program.table().create(context);
        for (const harness::Option& option : algorithm->options()) {
            const std::string line = optionLine(usage, option.keyword);
            // The target is an untyped pointer, so the option's type decides the cast: double for
            // Real, int otherwise. Reals are written with %g, which turns 40.0 into "40" and
            // 0.000005 into "5e-06".
            const std::string value =
                option.type == harness::Option::Type::Real
                    ? harness::format("%g", *static_cast<const double*>(option.target))
                    : std::to_string(*static_cast<const int*>(option.target));
            const std::string end = "default " + value;
            // Compares only the end of the line, as names and ranges may stand before the default:
            // for "vMax: real, default 40" the last 10 of 22 characters are taken. The minimum
            // keeps the subtraction from wrapping when the line is shorter: "(missing)" has 9
            // characters against the 10 of "default 40", so the start is 0 and the whole text is
            // compared.
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), end.size())), end)
                << option.keyword << ": " << line;
        }
        // seed and maxfevals are checked apart from the loop because their defaults are described
        // in words, not as a number read from a target.
        EXPECT_EQ(optionLine(usage, "seed"), "integer 0 to 4294967295, default from the clock");
        EXPECT_EQ(optionLine(usage, "maxfevals"),
                  "evaluations per run, at least the initialisation's, default none");
        // The common keywords come first, then the algorithm's own in table order, then fevals.
        // They are searched for as one complete line, so a keyword that is missing, extra or out
        // of place fails.
        std::string keywords = "\n  pop popcf pbest pbestcf gbest gbestcf";
        for (const harness::LogItem& item : algorithm->logItems()) {
            keywords += std::string(" ") + item.keyword;
        }
        EXPECT_NE(usage.find(keywords + " fevals\n"), std::string::npos) << usage;
        EXPECT_NE(usage.find(std::string("The log is ") + program.logFile), std::string::npos);
    }
}

// The expected texts are literals here, whereas the test above takes its expectations from the
// program's tables: a default changed by accident in a table would pass there and fail here. A
// parameter's name is shown where it differs from the keyword, as with vm and vMax, but not for k.
TEST(Help, SpellsOutNamesRangesAndTheDefaultSet) {
    const std::string osprey = runWithData(kOsprey, {"--help"}).result.err;
    EXPECT_EQ(optionLine(osprey, "vm"), "vMax: real, default 40");
    EXPECT_EQ(optionLine(osprey, "dl"), "dLow: real, default 5e-06");
    EXPECT_NE(osprey.find("  without any, a record holds:\n    pop, velocity, pBest, gBest, "
                          "popCF, pBestCF, gBestCF, diversity, dir\n"),
              std::string::npos);
    const std::string kestrel = runWithData(kKestrel, {"--help"}).result.err;
    EXPECT_EQ(optionLine(kestrel, "k"), "integer, at least 1, default 10");
    EXPECT_EQ(optionLine(kestrel, "ts"), "sizeTournament: integer 1 to 6, default 2");
    EXPECT_EQ(optionLine(kestrel, "st"), "stagnationTreshold: integer, default 5");
    EXPECT_EQ(optionLine(runWithData(kHeron, {"--help"}).result.err, "g"), "G: integer, default 5");
}

TEST(Help, ShowsTheDefaultsNotValuesGivenBeforeIt) {
    // c1 is accepted and vm refused before --help is reached, so this also shows that --help
    // counts when it stands after the rejected value.
    const Outcome r =
        runWithData(kOsprey, {"4", "10", "1", "0", "1", "c1", "3", "vm", "nan", "--help"});
    // The echo proves that c1 had already been read as 3, so the default of 2 expected below
    // cannot come from an option that was never applied.
    EXPECT_EQ(r.result.out, "Optional parameter c1: 3.000000\nBAD ARGUMENTS (vMax = nan)");
    EXPECT_EQ(r.result.status, 160);
    EXPECT_EQ(optionLine(r.result.err, "c1"), "real, default 2");
    // The full usage begins with the same words as kUsage; the search misses only because kUsage
    // continues with "; 'osprey --help'" where the full form ends the line.
    EXPECT_EQ(r.result.err.find(kUsage), std::string::npos); // the full usage replaces it
}

// Asking for help or the version is no run: a log left in the directory stays as it was, and
// none is created where there was none, unless the command line is a run all the same. A
// rejected command line without them still leaves an empty log.
TEST(Help, LeavesTheLogAloneUnlessTheCommandLineIsARun) {
    // Stands for the log of an earlier run. It must not be empty and must differ from what the run
    // cases below write, or an untouched log could not be told from a rewritten one.
    const std::string previous = "{{{1.000000}\n}\n}\n";
    struct LogCase {
        std::vector<std::string> args;
        int status;
        // True also for the rejected line without --help or --version: it takes over the log and
        // leaves it empty.
        bool run; // the log is this command line's
    };
    const LogCase cases[] = {
        {{"--help"}, 160, false},
        {{"-h"}, 160, false},
        {{"--version"}, 160, false},
        {{"4", "10", "1", "0", "1", "vm", "nan", "--version"}, 160, false},
        {{"4", "10", "2", "3", "1", "seed", "5", "--help"}, 0, true},
        {{"4", "10", "2", "3", "1", "seed", "5", "--version"}, 0, true},
        {{"4", "10", "1", "0"}, 160, true},
    };
    for (const LogCase& c : cases) {
        // With a log there, the check shows whether it was cut or overwritten; without one,
        // whether it was created.
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(c.args.front() + " ... " + c.args.back() +
                         (existing ? ", a log there" : ", no log there"));
            // A new directory for each pass, so that a log written by the previous pass cannot be
            // mistaken for this one's.
            ScratchDir dir;
            // The cases that make a run use TEST 4 and D 10, so they need exactly this data set.
            writeSimpleData(4, 10);
            if (existing) {
                writeFile(kOsprey.logFile, previous);
            }
            std::vector<std::string> argv{kOsprey.name};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            EXPECT_EQ(runInProcess(kOsprey.table(), argv).status, c.status);
            if (!c.run) {
                EXPECT_EQ(fileExists(kOsprey.logFile), existing);
                // With no log there, readFile is expected to give empty text for the absent file;
                // the existence check above covers the difference.
                EXPECT_EQ(readFile(kOsprey.logFile), existing ? previous : "");
            } else {
                ASSERT_TRUE(fileExists(kOsprey.logFile));
                // A run that succeeds must have written records, and a rejected command line must
                // leave the file empty, so emptiness has to agree with the status in both
                // directions.
                EXPECT_EQ(readFile(kOsprey.logFile).empty(), c.status != 0);
                EXPECT_NE(readFile(kOsprey.logFile), previous);
            }
        }
    }
}

// On a command line that is valid otherwise, --help is a stray token: the run is made as
// without it, and standard error gets the warning and the usage.
TEST(Help, OnAValidCommandLineLeavesTheRunAsItIs) {
    const Outcome with =
        runWithData(kOsprey, {"4", "10", "2", "3", "1", "seed", "5", "--help", "--version"});
    // The same command line without the two stray tokens is the reference. Its seed is fixed, so
    // the logs can be compared exactly, and its standard error is empty, so everything in the
    // other's comes from those tokens.
    const Outcome without = runWithData(kOsprey, {"4", "10", "2", "3", "1", "seed", "5"});
    EXPECT_EQ(with.result.status, 0);
    EXPECT_EQ(withoutSeconds(with.result.out), withoutSeconds(without.result.out));
    EXPECT_EQ(with.log, without.log);
    EXPECT_EQ(without.result.err, "");
    const std::string& err = with.result.err;
    // The prefix stops before the version number so that a new release does not break it. It also
    // fixes the order: both warnings first, then the version; the usage is searched for
    // separately.
    EXPECT_EQ(err.rfind("osprey: ignored argument '--help' (not an option or log keyword of "
                        "osprey)\nosprey: ignored argument '--version' (not an option or log "
                        "keyword of osprey)\nosprey (aviary) ",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("\nusage: osprey TEST D N ITERATIONS RUNS"), std::string::npos);
    EXPECT_NE(err.find("\n  maxfevals VALUE "), std::string::npos);
}

// Without seed, the seed taken from the clock is named, and passing it repeats the run.
TEST(ClockSeed, IsNamedSoTheRunCanBeRepeated) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const Outcome clocked = runWithData(program, {"4", "10", "3", "4", "2"});
        ASSERT_EQ(clocked.result.status, 0);
        const std::string& err = clocked.result.err;
        // Index 5 is the first character after "seed ". For "seed 1234 from the clock" the first
        // character that is not a digit is at 9, so the seed is the 9 − 5 = 4 characters from 5.
        const std::size_t digits = err.find_first_not_of("0123456789", 5);
        // Must stay ahead of the substr from 5 below, which throws when the text is shorter than
        // that; this assertion ends the test first, as substr(0, 5) accepts a short or empty text.
        ASSERT_EQ(err.substr(0, 5), "seed ");
        const std::string seed = err.substr(5, digits - 5);
        ASSERT_FALSE(seed.empty()) << err;
        EXPECT_EQ(err, "seed " + seed + " from the clock; pass 'seed " + seed +
                           "' to repeat this run\n");
        // The same numbers plus the seed just read. Equal logs show that the seed named is the one
        // the run really used, and the empty standard error that a given seed is not announced as
        // the clock's.
        const Outcome repeated = runWithData(program, {"4", "10", "3", "4", "2", "seed", seed});
        EXPECT_EQ(repeated.log, clocked.log);
        EXPECT_EQ(repeated.result.err, "");
        EXPECT_EQ(repeated.result.out.find("Optional parameter seed: " + seed + "\n"), 0u);
    }
}

// A missing data file: the suite's message on standard output, then the file's path and the fix
// on standard error.
TEST(DataFileHint, NamesTheFileAndTheFix) {
    ScratchDir dir;
    // Data exists only for TEST 4 while the command line asks for TEST 5, so the arguments are
    // accepted and the first matrix file is what cannot be opened.
    writeSimpleData(4, 10);
    const RunResult r =
        runInProcess(attrep::ospreyProgram(), {"osprey", "5", "10", "2", "3", "1", "seed", "1"});
    // Status 1 marks a failure after the command line was accepted, as opposed to the 160 of a
    // rejected one; the seed's echo on standard output shows the same.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, kSeedOne + suite::messages::kCannotOpen);
    // The working directory is read while the scratch directory is still in place, because the
    // hint gives the file's full path, not the relative one.
    EXPECT_EQ(r.err, "osprey: cannot open " + std::filesystem::current_path().string() +
                         "/input_data/M_5_D10.txt (No such file or directory); " +
                         suite::messages::kDataFix + "\n");
}

// The built programs write the hints to their real standard error.
TEST(Processes, WriteTheHintsToStandardError) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        // No data set is written here, which is what makes the second command line, valid in
        // itself, fail when it opens its data.
        ScratchDir dir;
        const ProcessResult version = runProcess(binPath(program.name), {"--version"});
        EXPECT_EQ(version.status, 160);
        EXPECT_EQ(version.out, kArgumentCount);
        EXPECT_EQ(version.err.substr(0, 1), "\n");
        // The newline that separates the text from standard output is dropped first, since
        // isVersionLine accepts nothing before the program's name.
        EXPECT_TRUE(isVersionLine(version.err.substr(1), program.name)) << version.err;
        const ProcessResult noData =
            runProcess(binPath(program.name), {"4", "10", "2", "3", "1", "seed", "1"});
        EXPECT_EQ(noData.status, 1);
        EXPECT_EQ(noData.out, kSeedOne + suite::messages::kCannotOpen);
        // Only the beginning is compared: the full wording is checked in process by DataFileHint,
        // and this test is about the text reaching the real process's standard error.
        EXPECT_EQ(noData.err.rfind(std::string(program.name) + ": cannot open ", 0), 0u)
            << noData.err;
    }
}

} // namespace
} // namespace aviary::test
