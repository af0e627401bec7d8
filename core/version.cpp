/*
 * Gives the version as text and writes the fields that open a description.
 */
#include "core/version.hpp"

#include <cstdio>

#include "core/json.hpp"

namespace aviary {

const char* version() { return AVIARY_VERSION; }

std::string versionLine(const char* program) {
    // The first pass only measures; a negative result, an error, gives an empty text.
    const int length = std::snprintf(nullptr, 0, kVersionLine, program, version());
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, kVersionLine, program, version());
    return text;
}

// The object stays open: the caller adds its own keys and calls endObject.
void beginDescription(JsonWriter& out, const char* program, const char* kind) {
    out.beginObject();
    out.key("format").value(kDescriptionFormat);
    out.key("program").value(program);
    out.key("version").value(version());
    out.key("kind").value(kind);
}

} // namespace aviary
