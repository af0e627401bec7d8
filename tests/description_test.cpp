// The descriptions the programs and tools print on --describe: JSON that a front end can read,
// printed whatever else the command line holds, and agreeing with the tables it comes from and
// with what the programs do (the sizes their writers write, the evaluations they spend, the
// files the suite reads).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "benchmark/aviary_suite.h"
#include "benchmark/problem.hpp"
#include "core/fatal.hpp"
#include "core/json.hpp"
#include "core/version.hpp"
#include "harness/messages.hpp"
#include "json_value.hpp"
#include "log_tree.hpp"
#include "program_support.hpp"

namespace aviary::test {
namespace {

// Uses a scratch directory of its own, so it can be called before a test sets up its files. The
// checks are EXPECTs because ASSERT needs a function that returns void; after a failure the output
// is still parsed.
Json describe(const Program& program) {
    ScratchDir dir;
    const RunResult run = runInProcess(program.table(), {program.name, "--describe"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    return parseJson(run.out);
}

// A formula of a description, [[factor, name, ...], ...], at the quantities given; derived
// quantities follow from their rule ("power_of_two_above" is the only one).
double evaluate(const Json& formula, std::map<std::string, double> quantities,
                const Json& derived) {
    // Derived quantities go into this function's own copy of the map, in the order listed, so one
    // may build on an earlier one and the caller's map stays as it was.
    for (const Json& d : derived.items) {
        EXPECT_EQ(d["rule"].text, "power_of_two_above");
        double power = 1;
        // The comparison is <=, so the power ends strictly above the quantity: 10 gives 16, 30
        // gives 32, and 16 itself would give 32.
        while (power <= quantities.at(d["of"].text)) {
            power *= 2;
        }
        quantities[d["name"].text] = power;
    }
    // A sum of products: [[2, "N"], [1, "N", "D"]] at N = 3 and D = 10 gives 6 + 30 = 36. A term
    // with a factor alone is a constant, and an empty formula gives 0.
    double sum = 0;
    for (const Json& term : formula.items) {
        double product = term.items.at(0).number;
        for (std::size_t i = 1; i < term.items.size(); ++i) {
            // at() throws on a name that was not given, so a misspelt quantity fails the test
            // where operator[] would quietly count it as 0.
            product *= quantities.at(term.items[i].text);
        }
        sum += product;
    }
    return sum;
}

TEST(JsonWriter, EscapesTextAndWritesNumbersThatReadBackExactly) {
    JsonWriter out;
    out.beginObject();
    out.key("text").value("a \"quoted\" \\ line\n\ttab");
    // The cast makes this a null C string, the case under test: it has to come out as JSON null.
    out.key("none").value(static_cast<const char*>(nullptr));
    out.key("reals").beginArray();
    // Values that lose digits easily: 0.1 has no exact binary form, and 0x1p-1074 is the smallest
    // positive double. Too few digits written would read back as a neighbouring value.
    for (const double x : {0.1, 5e-06, -2.5, 1e300, 0x1p-1074}) {
        out.value(x);
    }
    // Dividing by zero gives infinity in IEEE arithmetic. It goes last in the array, which
    // accounts for the size() + 1 and the items.back() below.
    out.value(1.0 / 0.0).endArray();
    out.key("whole").value(9223372036854775807LL).key("flag").value(true);
    out.key("empty").beginArray().endArray();
    out.endObject();
    const std::string text = out.text();
    EXPECT_EQ(text.back(), '\n');
    const Json read = parseJson(text);
    EXPECT_EQ(read["text"].text, "a \"quoted\" \\ line\n\ttab");
    EXPECT_TRUE(read["none"].isNull());
    const std::vector<double> reals{0.1, 5e-06, -2.5, 1e300, 0x1p-1074};
    ASSERT_EQ(read["reals"].items.size(), reals.size() + 1);
    for (std::size_t i = 0; i < reals.size(); ++i) {
        EXPECT_EQ(read["reals"].items[i].number, reals[i]) << read["reals"].items[i].text;
    }
    EXPECT_TRUE(read["reals"].items.back().isNull()); // infinity has no JSON form
    // Compared as text because a double cannot hold this number: above 2^53 not every integer has
    // a double of its own, and this one would round to 2^63.
    EXPECT_EQ(read["whole"].text, "9223372036854775807");
    EXPECT_TRUE(read["flag"].flag);
    EXPECT_TRUE(read["empty"].items.empty());
}

// --describe replaces the run wherever it stands: first, after a rejected argument, as an
// option's value, beside --help. Nothing is parsed, no log is created, one left there stays.
TEST(Describe, IsPrintedAloneWhereverTheWordStands) {
    // The words around --describe would each have another effect without it: a full run with a
    // log, a rejected test number, an option's value, the help and the version.
    const std::vector<std::vector<std::string>> placings = {
        {"--describe"},
        {"4", "10", "3", "2", "1", "gbestcf", "--describe"},
        {"0", "--describe"},
        {"4", "10", "3", "2", "1", "ws", "--describe"},
        {"--help", "--version", "--describe"},
    };
    for (const Program& program : kPrograms) {
        const Json expected = describe(program);
        for (const auto& args : placings) {
            // Both states are needed: a program that opened its log too early would create one
            // where there was none, or empty the one already there.
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::string(program.name) + " " + args.front() + " ... " +
                             (existing ? "(a log there)" : ""));
                ScratchDir dir;
                // With valid data in place, a program that missed the word could really run and
                // leave a log, which the checks below would notice.
                writeSimpleData(4, 10);
                if (existing) {
                    writeFile(program.logFile, "{{{1.000000}\n}\n}\n");
                }
                std::vector<std::string> argv{program.name};
                argv.insert(argv.end(), args.begin(), args.end());
                const RunResult run = runInProcess(program.table(), argv);
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.err, "");
                const Json read = parseJson(run.out);
                EXPECT_EQ(read["program"].text, program.name);
                EXPECT_EQ(read["options"].items.size(), expected["options"].items.size());
                // The log must be there exactly when it was before the call.
                EXPECT_EQ(fileExists(program.logFile), existing);
                if (existing) {
                    EXPECT_EQ(readFile(program.logFile), "{{{1.000000}\n}\n}\n");
                }
            }
        }
    }
}

// Every fact is the one the program runs by: its table, its options as bound with their
// defaults and bounds, its items, its default set.
TEST(Describe, AgreesWithTheProgramsTables) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const Json d = describe(program);
        const harness::ProgramTable& table = program.table();
        EXPECT_EQ(d["format"].whole(), kDescriptionFormat);
        EXPECT_EQ(d["version"].text, version());
        EXPECT_EQ(d["log_file"].text, table.logFileName);
        EXPECT_EQ(d["log_file"].text, program.logFile);
        EXPECT_EQ(d["registry_capacity"].whole(), table.registryCapacity);

        harness::Context context;
        // The algorithm is created as for a run but not run or given arguments, so the option
        // targets still hold their defaults when they are read below.
        const std::unique_ptr<harness::Algorithm> algorithm = table.create(context);
        const std::vector<harness::Option> own = algorithm->options();
        const Json& options = d["options"];
        // An ASSERT, since the loop and the two lookups after it index by position: the program's
        // own options come first, in their order, then seed and maxfevals.
        ASSERT_EQ(options.items.size(), own.size() + 2); // and seed, maxfevals
        for (std::size_t i = 0; i < own.size(); ++i) {
            const harness::Option& option = own[i];
            const Json& o = options.items[i];
            SCOPED_TRACE(option.keyword);
            EXPECT_EQ(o["keyword"].text, option.keyword);
            EXPECT_EQ(o["name"].text, option.name);
            const bool real = option.type == harness::Option::Type::Real;
            EXPECT_EQ(o["type"].text, real ? "real" : "integer");
            // target is an untyped pointer, so type decides how it may be read: a double for Real,
            // an int otherwise. The int is widened to double, which is exact.
            EXPECT_EQ(o["default"].number, real ? *static_cast<const double*>(option.target)
                                                : *static_cast<const int*>(option.target));
            // Real options carry no bounds, so their min has to be null; integer options give
            // both.
            EXPECT_EQ(o["min"].isNull(), real);
            if (!real) {
                EXPECT_EQ(o["min"].number, option.min);
                EXPECT_EQ(o["max"].number, option.max);
            }
            const bool asReal = option.echoAs == harness::Option::Echo::Real;
            // The echo follows echoAs and not type, since the two are separate fields of an
            // option. The text is the printf format itself, with %f or %d left unfilled.
            EXPECT_EQ(o["echo"].text, std::string("Optional parameter ") + option.name +
                                          (asReal ? ": %f\n" : ": %d\n"));
        }
        const Json& seed = options.items[own.size()];
        EXPECT_EQ(seed["keyword"].text, "seed");
        EXPECT_EQ(seed["max"].text, "4294967295");
        EXPECT_EQ(options.items.back()["keyword"].text, "maxfevals");
        // 2^63 - 1 is compared as text because it would be rounded as a double.
        EXPECT_EQ(options.items.back()["max"].text, "9223372036854775807");

        // The common items come first and the algorithm's own after them; the description is
        // compared position by position, so the order counts.
        std::vector<harness::LogItem> items = harness::commonLogItems(algorithm->swarm());
        for (harness::LogItem& item : algorithm->logItems()) {
            items.push_back(std::move(item));
        }
        const Json& described = d["log_items"];
        ASSERT_EQ(described.items.size(), items.size() + 1); // and fevals
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(described.items[i]["code"].whole(), items[i].code);
            EXPECT_EQ(described.items[i]["name"].text, items[i].name);
            // An item without a keyword cannot be asked for on the command line, so it has no
            // message to compare either.
            EXPECT_EQ(described.items[i]["keyword"].isNull(), items[i].keyword == nullptr);
            if (items[i].keyword != nullptr) {
                EXPECT_EQ(described.items[i]["keyword"].text, items[i].keyword);
                EXPECT_EQ(described.items[i]["message"].text, items[i].message);
            }
            EXPECT_EQ(described.items[i]["keeps_row_texts"].flag, items[i].keptBytes != nullptr);
        }
        EXPECT_EQ(described.items.back()["keyword"].text, "fevals");
        ASSERT_EQ(d["default_items"].items.size(), table.defaultItems.size());
        for (std::size_t i = 0; i < table.defaultItems.size(); ++i) {
            // The table lists its default items by code and the description by name, so the code
            // is looked up among the items to get the name.
            const auto item = std::find_if(items.begin(), items.end(), [&](const auto& it) {
                return it.code == table.defaultItems[i];
            });
            // Must stop the test here, since the next line dereferences the iterator.
            ASSERT_NE(item, items.end());
            EXPECT_EQ(d["default_items"].items[i].text, item->name);
        }
    }
}

// The first item of the first record of a run of program with args, at N = 3, D = 10.
Node firstItem(const Program& program, std::vector<std::string> args, std::size_t position) {
    ScratchDir dir;
    writeSimpleData(4, 10);
    // Test 4, D = 10, three particles, no iterations and one run: the record made before the first
    // iteration is enough to measure an item. The seed is fixed so that runs repeat.
    std::vector<std::string> argv{program.name, "4", "10", "3", "0", "1", "seed", "3"};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(runInProcess(program.table(), argv).status, 0);
    const std::vector<Node> runs = parseLog(readFile(program.logFile));
    // Checks each level before it is indexed: the run, its first record, the item at position. The
    // function returns a value, so it cannot use ASSERT; it records a failure and returns an empty
    // node, whose sizes then fail in the caller too.
    if (runs.empty() || runs[0].items.empty() || runs[0].items[0].items.size() <= position) {
        ADD_FAILURE() << "no record";
        return {};
    }
    return runs[0].items[0].items[position];
}

// Each item's rows and columns, evaluated as a front end would, are what its writer writes
// (kestrel's succesCounter with a k of its own, heron's matrixL with M = 16 at D = 10).
TEST(Describe, ItemSizesAreWhatTheWritersWrite) {
    for (const Program& program : kPrograms) {
        const Json d = describe(program);
        for (const Json& item : d["log_items"].items) {
            SCOPED_TRACE(std::string(program.name) + " " + item["name"].text);
            std::vector<std::string> args{"k", "4"};
            std::size_t position = 0;
            // Such an item is logged only when no log keyword is given. None is passed, then, and
            // the item is found at its place in the default set; an item asked for by keyword is
            // the only one in the record, at position 0.
            if (item["keyword"].isNull()) { // only in the default set
                const auto& defaults = d["default_items"].items;
                position = static_cast<std::size_t>(
                    std::find_if(defaults.begin(), defaults.end(),
                                 [&](const Json& n) { return n.text == item["name"].text; }) -
                    defaults.begin());
                // If the name is not among the defaults, find_if returns the end and position
                // equals the size.
                ASSERT_LT(position, defaults.size());
            } else {
                args.push_back(item["keyword"].text);
            }
            // Only kestrel is given k 4. For the other programs these first two arguments are
            // dropped, which leaves the item's keyword or nothing.
            if (std::string(program.name) != "kestrel") {
                args.erase(args.begin(), args.begin() + 2);
            }
            // The quantities match the run in firstItem. k is given for each program, as a formula
            // that does not name it is not affected.
            const std::map<std::string, double> at{{"N", 3}, {"D", 10}, {"k", 4}};
            const Node written = firstItem(program, args, position);
            const double columns = evaluate(item["columns"], at, d["derived"]);
            // Null rows mean one flat list: the item's children are the numbers themselves, and
            // columns is their count. Otherwise the children are rows, each with that many
            // entries.
            if (item["rows"].isNull()) {
                EXPECT_EQ(written.items.size(), columns);
                EXPECT_TRUE(std::all_of(written.items.begin(), written.items.end(),
                                        [](const Node& n) { return n.leaf(); }));
            } else {
                ASSERT_EQ(written.items.size(), evaluate(item["rows"], at, d["derived"]));
                for (const Node& row : written.items) {
                    EXPECT_EQ(row.items.size(), columns);
                }
            }
        }
    }
}

// The smallest budget is the least maxfevals the program takes, at two dimensions (heron's M
// differs); heron's rebuild costs what buildGuidanceVector evaluates.
TEST(Describe, EvaluationsAreWhatTheProgramsSpend) {
    for (const Program& program : kPrograms) {
        const Json d = describe(program);
        for (const int D : {10, 30}) {
            SCOPED_TRACE(std::string(program.name) + " D = " + std::to_string(D));
            const double least = evaluate(d["smallest_budget"], {{"N", 3}, {"D", D}}, d["derived"]);
            // The smallest budget has to be the cost of initialisation: a program must be able to
            // evaluate its first swarm, but need not have enough for an iteration.
            EXPECT_EQ(least, evaluate(d["evaluations"]["initialisation"], {{"N", 3}, {"D", D}},
                                      d["derived"]));
            // Tries both sides of the limit: one evaluation fewer is rejected with 160, the exact
            // figure is accepted although five iterations are asked for.
            for (const double budget : {least - 1, least}) {
                ScratchDir dir;
                writeSimpleData(4, D);
                const RunResult run = runInProcess(
                    program.table(), {program.name, "4", std::to_string(D), "3", "5", "1",
                                      "maxfevals", std::to_string(static_cast<long long>(budget))});
                EXPECT_EQ(run.status, budget < least ? 160 : 0) << run.out;
            }
        }
        const bool heron = std::string(program.name) == "heron";
        EXPECT_EQ(d["evaluations"]["rebuild"].isNull(), !heron);
        EXPECT_EQ(d["evaluations"]["rebuild_name"].isNull(), !heron);
    }
    const Json heron = describe(kHeron);
    // Here the derived power of two is 16, 32, 64 and 128, so a formula that fits at one dimension
    // by chance fails at another.
    for (const int D : {10, 30, 50, 100}) {
        ScratchDir dir;
        writeSimpleData(4, D);
        harness::Context context;
        context.settings = {4, D, 2, 1, 1, 1, true};
        context.suite.selectedTest = 4;
        context.suite.dimensionSize = D;
        context.random.seed(1);
        ortho::Heron swarm(context);
        // The swarm needs its storage before initialiseRun fills it, and initialiseRun has to come
        // before the rebuild, which works from the swarm it evaluated.
        swarm.allocateSwarm();
        swarm.initialiseRun();
        EXPECT_EQ(context.objective.evaluations, evaluate(heron["evaluations"]["initialisation"],
                                                          {{"N", 2}, {"D", D}}, heron["derived"]));
        const long long before = context.objective.evaluations;
        swarm.buildGuidanceVector(1);
        // The counter already holds the evaluations of initialisation, so the difference is the
        // cost of this one rebuild.
        EXPECT_EQ(context.objective.evaluations - before,
                  evaluate(heron["evaluations"]["rebuild"], {{"N", 2}, {"D", D}}, heron["derived"]))
            << "D = " << D;
    }
}

// The files of each test at D are exactly those the suite opens, and it reads the described
// count of numbers from each.
TEST(Describe, DataFilesAreThoseTheSuiteReads) {
    // A copy, since the description it is taken from is a temporary. The variable does not hide
    // the namespace in suite::kTestCount: a name before :: is looked up among namespaces and types
    // only.
    const Json suite = describe(kOsprey)["suite"];
    const int D = 10;
    for (int test = 1; test <= suite::kTestCount; ++test) {
        SCOPED_TRACE("test " + std::to_string(test));
        ScratchDir dir;
        writeSimpleData(test, D);
        // Tests count from 1 and the array from 0, hence test - 1.
        const double k = suite["components"].items.at(static_cast<std::size_t>(test - 1)).number;
        std::set<std::string> described;
        std::map<std::string, double> numbers;
        for (const Json& file : suite["files"].items) {
            const auto& tests = file["tests"].items;
            if (std::none_of(tests.begin(), tests.end(),
                             [&](const Json& t) { return t.number == test; })) {
                continue;
            }
            std::string name = file["name"].text;
            name.replace(name.find("{T}"), 3, std::to_string(test));
            // The dimension is optional in a name: M_4_D10.txt has one, bias_9.txt has not. {T} is
            // taken to be in every name; without it, replace would throw.
            if (name.find("{D}") != std::string::npos) {
                name.replace(name.find("{D}"), 3, std::to_string(D));
            }
            described.insert(name);
            // The key is the part before the first underscore, so M_10_D10.txt gives "M" and
            // shift_data_10.txt gives "shift".
            numbers[name.substr(0, name.find('_'))] =
                evaluate(file["numbers"], {{"D", D}, {"K", k}}, Json{});
        }
        const std::string directory = suite["directory"].text;
        // Removes what is not described, so the Problem below can load only if the description
        // leaves out no file it needs. The loop after it shows the reverse, that each described
        // file is needed.
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (described.count(entry.path().filename().string()) == 0) {
                std::filesystem::remove(entry.path());
            }
        }
        const suite::Problem problem(directory, test, D);
        EXPECT_EQ(problem.rotationData().size(), numbers["M"]);
        EXPECT_EQ(problem.shiftData().size(), numbers["shift"]);
        // A test without a bias file must have no bias data, so a missing entry counts as 0; the
        // same goes for the shuffle data.
        EXPECT_EQ(problem.biasData().size(), numbers.count("bias") > 0 ? numbers["bias"] : 0);
        EXPECT_EQ(problem.shuffleData().size(),
                  numbers.count("shuffle") > 0 ? numbers["shuffle"] : 0);
        for (const std::string& name : described) {
            const std::string path = directory + "/" + name;
            const std::string text = readFile(path);
            std::filesystem::remove(path);
            try {
                const suite::Problem missing(directory, test, D);
                // Reached only if the suite loaded without the file, which means that the
                // description names one too many.
                ADD_FAILURE() << name << " is not read";
            } catch (const Fatal& fatal) {
                EXPECT_EQ(fatal.kind, FatalKind::CannotOpen) << name;
            }
            // Put back before the next round, so that exactly one file is missing each time and
            // the error is due to that one.
            writeFile(path, text);
        }
    }
}

// The tools and the C library describe the same suite; the codes are the C library's.
TEST(Describe, ToolsAndTheLibraryDescribeTheSuite) {
    const std::string library = aviary_suite_describe();
    const Json fromLibrary = parseJson(library);
    EXPECT_EQ(fromLibrary["format"].whole(), kDescriptionFormat);
    // Cuts from the suite member to the end, so the comparison is of raw text, with order and
    // number format included. It relies on suite being the last member and on there being no blank
    // after the colon.
    const auto suiteText = [](const std::string& text) {
        return text.substr(text.find("\"suite\":{"));
    };
    const std::string expectedSuite = suiteText(library);
    for (const std::string tool : {"aviary-eval", "aviary-data"}) {
        SCOPED_TRACE(tool);
        ScratchDir dir;
        const ProcessResult run = runProcess(binPath(tool), {"--describe"});
        EXPECT_EQ(run.status, 0);
        const Json d = parseJson(run.out);
        EXPECT_EQ(d["program"].text, tool);
        EXPECT_EQ(d["format"].whole(), kDescriptionFormat);
        EXPECT_EQ(suiteText(run.out), expectedSuite);
        // Describing must not write a data set, although that is what one of the tools works on.
        EXPECT_FALSE(fileExists("input_data"));
    }
    // Here the word follows a test and a dimension, which would otherwise start an evaluation.
    const ProcessResult late = runProcess(binPath("aviary-eval"), {"4", "10", "--describe"});
    EXPECT_EQ(late.status, 0);
    EXPECT_EQ(suiteText(late.out), expectedSuite);
    const Json& codes = fromLibrary["suite"]["codes"];
    EXPECT_EQ(codes["OK"].whole(), AVIARY_SUITE_OK);
    EXPECT_EQ(codes["NOT_FOR_D2"].whole(), AVIARY_SUITE_NOT_FOR_D2);
    EXPECT_EQ(codes["BAD_ARGUMENT"].whole(), AVIARY_SUITE_BAD_ARGUMENT);
    // A fixed count, so a code added to the suite makes this fail until the test is brought up to
    // date.
    EXPECT_EQ(codes.members.size(), 8u);
    EXPECT_EQ(fromLibrary["suite"]["text_size"].whole(), AVIARY_SUITE_TEXT_SIZE);
    // The refused pairs are those the suite refuses.
    for (const Json& pair : fromLibrary["suite"]["not_defined"].items) {
        // dimensionProblem returns null for a pair the suite accepts.
        EXPECT_NE(suite::dimensionProblem(static_cast<int>(pair["test"].number),
                                          static_cast<int>(pair["dimension"].number)),
                  nullptr);
    }
    // Without this count the loop above would also pass on an empty list.
    EXPECT_EQ(fromLibrary["suite"]["not_defined"].items.size(), 5u);
}

} // namespace
} // namespace aviary::test
