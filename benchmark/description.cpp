#include "benchmark/description.hpp"

#include <string>

#include "benchmark/aviary_suite.h"
#include "benchmark/messages.hpp"
#include "benchmark/problem.hpp"
#include "core/json.hpp"

namespace aviary::suite {

namespace {

// A file name format of messages.hpp without its directory, its first %d written {T} and its
// second {D}: "input_data/M_%d_D%d.txt" is "M_{T}_D{D}.txt".
std::string nameTemplate(const char* format) {
    std::string name = format;
    name.erase(0, name.find('/') + 1);
    for (const char* placeholder : {"{T}", "{D}"}) {
        const std::size_t at = name.find("%d");
        if (at != std::string::npos) {
            name.replace(at, 2, placeholder);
        }
    }
    return name;
}

// The read order of Problem::read: rotation matrices, biases (a composition only), shift
// vectors, shuffle blocks (a test with hybrid parts only). K is the test's components.
struct FileRow {
    const char* format;
    int dimensionPower; // the numbers read are D^power·K
    bool (*reads)(int test);
};

bool always(int /*test*/) { return true; }
bool composition(int test) { return componentCount(test) > 1; }

constexpr FileRow kFiles[] = {
    {messages::kRotationFile, 2, always},
    {messages::kBiasFile, 0, composition},
    {messages::kShiftFile, 1, always},
    {messages::kShuffleFile, 1, usesShuffle},
};

struct CodeRow {
    const char* name;
    int code;
};

constexpr CodeRow kCodes[] = {
    {"OK", AVIARY_SUITE_OK},
    {"TEST_OUT_OF_RANGE", AVIARY_SUITE_TEST_OUT_OF_RANGE},
    {"NOT_FOR_D2", AVIARY_SUITE_NOT_FOR_D2},
    {"BAD_DIMENSION", AVIARY_SUITE_BAD_DIMENSION},
    {"CANNOT_OPEN", AVIARY_SUITE_CANNOT_OPEN},
    {"INVALID_DATA", AVIARY_SUITE_INVALID_DATA},
    {"NO_MEMORY", AVIARY_SUITE_NO_MEMORY},
    {"BAD_ARGUMENT", AVIARY_SUITE_BAD_ARGUMENT},
};

} // namespace

void describeSuite(JsonWriter& out) {
    out.beginObject();
    out.key("tests").value(kTestCount);
    out.key("dimensions").beginArray();
    for (const int d : kDimensions) {
        out.value(d);
    }
    out.endArray();
    // The pairs of a defined dimension that the suite refuses all the same.
    out.key("not_defined").beginArray();
    for (const int d : kDimensions) {
        for (int test = 1; test <= kTestCount; ++test) {
            if (dimensionProblem(test, d) != nullptr) {
                out.beginObject().key("test").value(test).key("dimension").value(d).endObject();
            }
        }
    }
    out.endArray();
    out.key("components").beginArray();
    for (int test = 1; test <= kTestCount; ++test) {
        out.value(componentCount(test));
    }
    out.endArray();
    std::string directory = messages::kRotationFile;
    out.key("directory").value(directory.substr(0, directory.find('/')));
    out.key("files").beginArray();
    for (const FileRow& file : kFiles) {
        out.beginObject().key("name").value(nameTemplate(file.format));
        out.key("numbers").beginArray().beginArray().value(1);
        for (int p = 0; p < file.dimensionPower; ++p) {
            out.value("D");
        }
        out.value("K").endArray().endArray();
        out.key("tests").beginArray();
        for (int test = 1; test <= kTestCount; ++test) {
            if (file.reads(test)) {
                out.value(test);
            }
        }
        out.endArray().endObject();
    }
    out.endArray();
    out.key("exit_status").value(messages::kExitStatus);
    out.key("codes").beginObject();
    for (const CodeRow& row : kCodes) {
        out.key(row.name).value(row.code);
    }
    out.endObject();
    out.key("text_size").value(AVIARY_SUITE_TEXT_SIZE);
    out.endObject();
}

} // namespace aviary::suite
