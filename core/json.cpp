/*
 * Builds JSON text by appending to one string. Values, keys and opening brackets pass through raw,
 * which has separate put in any comma first; the closing calls append directly. The state is a
 * stack with one flag per open container and a mark that a key still awaits its value, so each
 * begin call needs its matching end call.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace aviary {

void JsonWriter::separate() {
    // The value after a key takes no comma, as the key has already had its turn here.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!filled_.empty()) {
        if (filled_.back()) {
            text_ += ',';
        }
        filled_.back() = true;
    }
}

void JsonWriter::raw(const std::string& text) {
    separate();
    text_ += text;
}

JsonWriter& JsonWriter::beginObject() {
    raw("{");
    // Pushed only after raw, so that the comma and the flag fall to the enclosing container.
    filled_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    filled_.pop_back();
    text_ += '}';
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    raw("[");
    filled_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    filled_.pop_back();
    text_ += ']';
    return *this;
}

JsonWriter& JsonWriter::key(const char* name) {
    value(name);
    text_ += ':';
    // Set after value, since separate would otherwise clear the mark and drop the key's own comma.
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(const char* text) {
    if (text == nullptr) {
        return null();
    }
    std::string quoted = "\"";
    for (const char* p = text; *p != '\0'; ++p) {
        // Unsigned, or UTF-8 bytes from 0x80 up would be negative where char is signed and pass
        // for control characters.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    raw(quoted + '"');
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& text) { return value(text.c_str()); }

JsonWriter& JsonWriter::value(long long number) {
    raw(std::to_string(number));
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    if (!std::isfinite(number)) {
        return null();
    }
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    raw(std::string(digits, end));
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    raw(flag ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null() {
    raw("null");
    return *this;
}

std::string JsonWriter::text() const { return filled_.empty() ? text_ + '\n' : text_; }

} // namespace aviary
