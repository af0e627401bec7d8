#pragma once
// The version of aviary, as the build's project version gives it.

#include <string>

namespace aviary::harness {

const char* version();
// "PROGRAM (aviary) VERSION\n".
std::string versionLine(const char* program);

} // namespace aviary::harness
