// aviary-data: writes a complete benchmark data set (benchmark/dataset.hpp) under
// DIR/input_data/ for tests 1..15 and the chosen dimensions, by default every one; with
// --check, reads a data set with the programs' reader instead and says whether they accept it.

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "benchmark/data_check.hpp"
#include "benchmark/dataset.hpp"
#include "benchmark/description.hpp"
#include "benchmark/problem.hpp"
#include "core/json.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using aviary::suite::kDataDimensions;
// Options starts from this value, and both the help text and the description print it, so the
// stated default and the one used cannot drift apart.
constexpr std::uint64_t kDefaultSeed = aviary::suite::kDefaultDataSeed;

// Goes into the version line and the description. The error messages and the closing summary spell
// the same name out in their own strings, so a rename has to touch those too.
constexpr const char* kName = "aviary-data";
constexpr const char* kUsage = "usage: aviary-data DIR [--seed S] [--dims LIST]\n"
                               "       aviary-data --check DIR [--tests LIST] [--dims LIST]\n";

void printHelp() {
    std::printf("%s", kUsage);
    // This text is a format string, unlike the usage above, which goes through %s. A literal
    // percent sign added here would have to be doubled. The seed is cast because the integer type
    // behind std::uint64_t differs between platforms while %llu expects unsigned long long.
    std::printf(
        "Writes benchmark data for tests T = 1..15 under DIR/input_data/: rotation matrices\n"
        "M_<T>_D<D>.txt, shift vectors shift_data_<T>.txt, permutations\n"
        "shuffle_data_<T>_D<D>.txt and composition biases bias_<T>.txt, for D = 2, 10, 30, 50\n"
        "and 100 (D = 2 not for tests 6, 7, 8, 10 and 13, which are not defined there).\n"
        "  --seed S     0..18446744073709551615; default %llu, the project's default instance\n"
        "  --dims LIST  comma-separated dimensions out of 2,10,30,50,100; default all\n"
        "The same seed gives byte-identical files on every machine. A file depends only on the\n"
        "seed, its test and its dimension, so --dims does not change the files it writes.\n"
        "--check DIR reads DIR/input_data/ as the programs read it, for the tests of --tests\n"
        "(comma-separated out of 1..15; default all) and the dimensions of --dims, and prints\n"
        "one JSON line: {\"valid\": true}, or the first file refused, with the line where\n"
        "reading stopped (0: not opened) and the reason. Exit status 0 valid, 1 invalid,\n"
        "2 no check made.\n"
        "--version prints the version, --describe a description of aviary-data and of the\n"
        "suite in JSON.\n",
        static_cast<unsigned long long>(kDefaultSeed));
}

// What --describe prints: the command, the data set it writes by default and the suite whose
// files those are.
std::string description() {
    // The final endObject closes the object that beginDescription leaves open, so new keys belong
    // between the two. describeSuite supplies the value for the key "suite" and has to come
    // directly after it.
    aviary::JsonWriter out;
    aviary::beginDescription(out, kName, "data");
    out.key("usage").value(kUsage);
    // The value is passed as a signed number, so a default up to 9223372036854775807 appears here
    // unchanged.
    out.key("default_seed").value(static_cast<long long>(kDefaultSeed));
    out.key("dimensions").beginArray();
    for (const int d : kDataDimensions) {
        out.value(d);
    }
    out.endArray();
    out.key("suite");
    aviary::suite::describeSuite(out);
    out.endObject();
    return out.text();
}

// Ends the process with status 2, which in check mode also means that no check was made. Callers
// rely on it not returning: the parsers go on after a call as if the input were good.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "aviary-data: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

// Status 1 separates a failed write from a bad command line. The reason is taken as text, since it
// comes from an error_code in one caller and from errno in the other.
[[noreturn]] void ioError(const std::string& what, const std::string& path,
                          const std::string& reason) {
    std::fprintf(stderr, "aviary-data: cannot %s %s: %s\n", what.c_str(), path.c_str(),
                 reason.c_str());
    std::exit(1);
}

// The initial values stand for options that are not given. An empty directory has no default
// meaning and is refused after parsing.
struct Options {
    std::string directory;
    std::uint64_t seed = kDefaultSeed;
    std::vector<int> dimensions{std::begin(kDataDimensions), std::end(kDataDimensions)};
};

// Succeeds only if the number takes up the whole text. from_chars skips no blanks and accepts no
// plus sign, and for an unsigned T no minus sign either. "12x" stops before the end and an
// overflow sets result.ec, so both give false. After "12x" value already holds 12, so it must not
// be used on failure.
template <typename T> bool parseWhole(std::string_view text, T& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// A comma-separated subset of kDataDimensions, returned in ascending order without repeats.
std::vector<int> parseDimensions(std::string_view text) {
    // One flag per known dimension gives both order and uniqueness: "30,2,30" sets the flags of 30
    // and 2, and the final pass over kDataDimensions returns 2, 30.
    bool chosen[std::size(kDataDimensions)] = {};
    for (;;) {
        const std::size_t comma = text.find(',');
        // Without a comma, find gives npos and substr takes the whole rest. An empty item, as in
        // "10," or "2,,10", does not parse and is refused.
        const std::string_view item = text.substr(0, comma);
        int value = 0;
        bool known = false;
        if (parseWhole(item, value)) {
            for (std::size_t i = 0; i < std::size(kDataDimensions); ++i) {
                if (kDataDimensions[i] == value) {
                    chosen[i] = known = true;
                }
            }
        }
        if (!known) {
            usageError("bad dimension '" + std::string(item) +
                       "' in --dims (choose from 2,10,30,50,100)");
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    std::vector<int> dimensions;
    for (std::size_t i = 0; i < std::size(kDataDimensions); ++i) {
        if (chosen[i]) {
            dimensions.push_back(kDataDimensions[i]);
        }
    }
    return dimensions;
}

// Arguments are handled from left to right, so the first one that ends the program decides: a help
// word before a bad option prints the help, after it the error comes first. If --seed or --dims is
// repeated, the last value holds.
Options parseCommandLine(int argc, char** argv) {
    Options options;
    bool haveDirectory = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        for (const char* word : aviary::kHelpWords) {
            if (arg == word) {
                printHelp();
                std::exit(0);
            }
        }
        if (arg == aviary::kVersionWord) {
            std::printf("%s", aviary::versionLine(kName).c_str());
            std::exit(0);
        }
        if (arg == aviary::kDescribeWord) {
            std::printf("%s", description().c_str());
            std::exit(0);
        }
        if (arg == "--seed" || arg == "--dims") {
            if (i + 1 >= argc) {
                usageError(std::string(arg) + " needs a value");
            }
            // The next argument is taken as the value even if it begins with a dash, and the
            // increment keeps the loop from reading it again.
            const std::string_view value = argv[++i];
            if (arg == "--dims") {
                options.dimensions = parseDimensions(value);
            } else if (!parseWhole(value, options.seed)) {
                usageError("bad seed '" + std::string(value) +
                           "' (an integer 0..18446744073709551615)");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            usageError("unknown option '" + std::string(arg) + "'");
        } else if (haveDirectory) {
            usageError("more than one directory given ('" + options.directory + "', '" +
                       std::string(arg) + "')");
        } else {
            options.directory = arg;
            haveDirectory = true;
        }
    }
    if (!haveDirectory || options.directory.empty()) {
        usageError("no directory given");
    }
    return options;
}

// Writes the files of one directory and counts them for the closing summary. A failure ends the
// program inside the constructor or write, so code after either can rely on success.
class Writer {
  public:
    explicit Writer(std::string directory) : directory_(std::move(directory)) {
        std::error_code error;
        // Creates missing parents as well and reports no error if the directory already exists. It
        // has to come before the first write, because fopen creates no directories.
        fs::create_directories(directory_, error);
        if (error) {
            ioError("create directory", directory_, error.message());
        }
    }

    void write(const std::string& name, const std::string& text) {
        const std::string path = directory_ + "/" + name;
        // Binary mode keeps newlines untranslated, which the byte-identical output across machines
        // depends on. An existing file of that name is replaced.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            ioError("write", path, std::strerror(errno));
        }
        // Buffered output fails late (a full disk shows at the flush), so every step counts.
        errno = 0;
        bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // The flush stands on the left of && so that it runs even after a short write.
        ok = std::fflush(file) == 0 && ok;
        // Saved before fclose, which may change errno. The first reason found is kept, and that of
        // fclose counts only if there was none before.
        int reason = errno;
        if (std::fclose(file) != 0) {
            ok = false;
            reason = reason != 0 ? reason : errno;
        }
        if (!ok) {
            ioError("write", path, std::strerror(reason));
        }
        // Reached only after a successful close, so the totals cover complete files.
        ++files_;
        bytes_ += text.size();
    }

    const std::string& directory() const { return directory_; }
    int files() const { return files_; }
    std::uintmax_t bytes() const { return bytes_; }

  private:
    std::string directory_;
    int files_ = 0;
    std::uintmax_t bytes_ = 0;
};

// ---- The check mode ---------------------------------------------------------------------

// A comma-separated subset of 1..15, in ascending order without repeats.
std::vector<int> parseTests(std::string_view text) {
    // Indexed by the test number itself, hence the extra element; slot 0 stays unused.
    bool chosen[aviary::suite::kTestCount + 1] = {};
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        int value = 0;
        // The range test must come before value is used as an index. "0", "16" and an empty item
        // all end in the usage error.
        if (!parseWhole(item, value) || value < 1 || value > aviary::suite::kTestCount) {
            usageError("bad test '" + std::string(item) + "' in --tests (choose from 1..15)");
        }
        chosen[value] = true;
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    std::vector<int> tests;
    for (int test = 1; test <= aviary::suite::kTestCount; ++test) {
        if (chosen[test]) {
            tests.push_back(test);
        }
    }
    return tests;
}

// A JSON string of text; bytes beyond ASCII are given as \u00XX of their value, so that the
// line is ASCII whatever a reason holds.
std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* kindWord(aviary::FatalKind kind) {
    // Kinds without a word of their own are listed instead of using default, so that a compiler
    // can warn when a new kind is added.
    switch (kind) {
    case aviary::FatalKind::CannotOpen: return "cannot-open";
    case aviary::FatalKind::InvalidData: return "invalid-data";
    case aviary::FatalKind::NoMemory: return "no-memory";
    case aviary::FatalKind::NotDefinedForD2:
    case aviary::FatalKind::BadDimension:
    case aviary::FatalKind::Other: break;
    }
    return "other";
}

// aviary-data --check DIR [--tests LIST] [--dims LIST]: the first file of DIR/input_data/ that
// the programs would refuse, by its name there. Status 0 valid, 1 a file refused, 2 no check.
int check(int argc, char** argv) {
    std::string directory;
    std::vector<int> tests;
    for (int test = 1; test <= aviary::suite::kTestCount; ++test) {
        tests.push_back(test);
    }
    std::vector<int> dimensions{std::begin(kDataDimensions), std::end(kDataDimensions)};
    // Starts at 2 because main has already matched argv[1] as --check. The version and describe
    // words are not looked for here and count as unknown options.
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        for (const char* word : aviary::kHelpWords) {
            if (arg == word) {
                printHelp();
                std::exit(0);
            }
        }
        if (arg == "--tests" || arg == "--dims") {
            if (i + 1 >= argc) {
                usageError(std::string(arg) + " needs a value");
            }
            const std::string_view value = argv[++i];
            if (arg == "--tests") {
                tests = parseTests(value);
            } else {
                dimensions = parseDimensions(value);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            usageError("unknown option '" + std::string(arg) + "' with --check");
        } else if (!directory.empty()) {
            usageError("more than one directory given ('" + directory + "', '" + std::string(arg) +
                       "')");
        } else {
            directory = arg;
        }
    }
    if (directory.empty()) {
        usageError("no directory given");
    }
    const std::optional<aviary::suite::DataFinding> found =
        aviary::suite::checkDataSet(directory + "/input_data", tests, dimensions);
    // An empty result means that no file was refused.
    if (!found) {
        std::printf("{\"valid\": true}\n");
        return 0;
    }
    // Only a file that cannot be opened or holds invalid data counts as a verdict on the data set.
    // Any other kind, such as no-memory, still prints a line with valid false but returns status
    // 2.
    const bool refused = found->kind == aviary::FatalKind::CannotOpen ||
                         found->kind == aviary::FatalKind::InvalidData;
    // Leaves the bare file name: "d/input_data/bias_3.txt" becomes "bias_3.txt", and a path
    // without a slash is kept whole.
    const std::size_t slash = found->path.rfind('/');
    const std::string name =
        slash == std::string::npos ? found->path : found->path.substr(slash + 1);
    std::printf("{\"valid\": false, \"kind\": %s, \"test\": %d, \"dimension\": %d, "
                "\"file\": %s, \"line\": %lld, \"reason\": %s, \"message\": %s}\n",
                jsonString(kindWord(found->kind)).c_str(), found->test, found->dimension,
                jsonString(name).c_str(), found->line, jsonString(found->reason).c_str(),
                jsonString(found->message).c_str());
    return refused ? 1 : 2;
}

} // namespace

int main(int argc, char** argv) {
    // The check mode is recognised only as the first argument; anywhere else --check reaches
    // parseCommandLine and is refused as unknown.
    if (argc > 1 && std::string_view(argv[1]) == "--check") {
        return check(argc, argv);
    }
    const Options options = parseCommandLine(argc, argv);
    // Built after the command line has been accepted, so a usage error leaves no directory behind.
    Writer writer(options.directory + "/input_data");
    std::vector<int> tests;
    for (int test = 1; test <= aviary::suite::kTestCount; ++test) {
        tests.push_back(test);
    }
    // The generator hands over a name and the full text of a file, and the lambda passes both to
    // the one writer, whose totals are printed below.
    aviary::suite::generateDataSet(
        options.seed, tests, options.dimensions,
        [&writer](const std::string& name, const std::string& text) { writer.write(name, text); });
    std::string dims;
    for (const int dimension : options.dimensions) {
        if (!dims.empty()) {
            dims += ',';
        }
        dims += std::to_string(dimension);
    }
    // A megabyte is 1,000,000 bytes here, so 12,340,000 bytes print as 12.3 MB. The line appears
    // only if no write failed, since ioError exits before it.
    std::printf("aviary-data: wrote %d files (%.1f MB) to %s, seed %llu, D = %s\n", writer.files(),
                static_cast<double>(writer.bytes()) / 1e6, writer.directory().c_str(),
                static_cast<unsigned long long>(options.seed), dims.c_str());
    return 0;
}
