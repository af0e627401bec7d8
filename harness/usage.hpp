#pragma once
// How to call a program, generated from its tables: a one-line reminder for a rejected command
// line, and the full usage with every option, its type and default, and every log keyword.

#include <string>
#include <vector>

#include "harness/log.hpp"
#include "harness/options.hpp"

namespace aviary::harness {

struct ProgramTable;

// "usage: PROGRAM TEST D N ITERATIONS RUNS ...; 'PROGRAM --help' lists ...\n"
std::string usageLine(const char* program);

// The defaults are the values the options' parameters hold when it is called.
std::string fullUsage(const ProgramTable& table, const std::vector<Option>& options,
                      const std::vector<LogItem>& items);

// Whether word is among args after the program's name (args[0]).
bool asksFor(const std::vector<std::string>& args, const char* word);

// What --help (or -h) and --version anywhere after the program's name ask for: the version line
// and the full usage; empty when neither is there.
std::string requestedTexts(const ProgramTable& table, const std::vector<std::string>& args,
                           const std::vector<Option>& options, const std::vector<LogItem>& items);

} // namespace aviary::harness
