#pragma once
// The version of aviary, as the build's project version gives it, and the command-line words
// that every program and tool of aviary answers alike.

#include <string>

namespace aviary {

// Words of the command line that ask for the usage or the version instead of a run.
inline constexpr const char* kHelpWords[] = {"--help", "-h"};
inline constexpr const char* kVersionWord = "--version";
// The word that asks for the machine-readable description (JSON on standard output), and the
// version of that description's format, which a reader checks before it reads anything else.
inline constexpr const char* kDescribeWord = "--describe";
inline constexpr int kDescriptionFormat = 1;
// The program's name and the version.
inline constexpr const char* kVersionLine = "%s (aviary) %s\n";

class JsonWriter;

const char* version();
// "PROGRAM (aviary) VERSION\n".
std::string versionLine(const char* program);
// Opens a program's or tool's description and writes its head: the format, the program's
// name, the version and what kind of program it is ("swarm", "data", "evaluator").
void beginDescription(JsonWriter& out, const char* program, const char* kind);

} // namespace aviary
