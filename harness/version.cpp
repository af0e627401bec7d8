/*
 * Forms the version line from AVIARY_VERSION, which must be defined as a string when this
 * compiles.
 */
#include "harness/version.hpp"

#include "harness/messages.hpp"
#include "harness/options.hpp"

namespace aviary::harness {

const char* version() { return AVIARY_VERSION; }

std::string versionLine(const char* program) {
    return format(messages::hints::kVersion, program, version());
}

} // namespace aviary::harness
