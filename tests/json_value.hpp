/*
 * Turns JSON text into a tree of Json nodes by recursive descent. parseJson() puts a JsonReader
 * over the text, and read() takes one value and refuses leftovers. parse() chooses the kind of
 * value from its first characters and calls itself for array items and object members. All the
 * methods share the cursor at_, which only moves forward, and fail() reports its position in the
 * exception it throws.
 */
#pragma once
// A strict reader of JSON text for the tests of the descriptions: a malformed text fails the
// test instead of being read in part.

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace aviary::test {

struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool flag = false;
    double number = 0.0;
    std::string text; // a string's value, or a number as written
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool isNull() const { return kind == Kind::Null; }
    // The member called key; throws when this is no object or has no such member.
    const Json& operator[](const std::string& key) const {
        // The const map has no operator[], and a plain at() would not name the key, so the check
        // comes first and the message carries it.
        if (kind != Kind::Object || members.count(key) == 0) {
            throw std::runtime_error("no member " + key);
        }
        return members.at(key);
    }
    // Reads the digits as written instead of converting number, because a double cannot hold every
    // integer above 2^53. Reading stops at the first character that is no digit, so "1.5" gives 1.
    long long whole() const { return std::strtoll(text.c_str(), nullptr, 10); }
};

class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : text_(text) {}

    // The one value that text holds, with nothing but white space after it.
    Json read() {
        Json value = parse();
        blanks();
        if (at_ != text_.size()) {
            fail("text after the value");
        }
        return value;
    }

  private:
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(why + " at " + std::to_string(at_));
    }
    void blanks() {
        while (at_ < text_.size() && std::string(" \t\r\n").find(text_[at_]) != std::string::npos) {
            ++at_;
        }
    }
    bool take(const std::string& word) {
        if (text_.compare(at_, word.size(), word) == 0) {
            at_ += word.size();
            return true;
        }
        return false;
    }
    std::string string() {
        if (!take("\"")) {
            fail("no string");
        }
        std::string value;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            // The cast matters where char is signed: the bytes of multi-byte UTF-8 characters
            // would be negative there and would count as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("control character in a string");
            }
            if (c == '\\') {
                if (at_ >= text_.size()) {
                    fail("cut escape");
                }
                const char e = text_[at_++];
                const std::string simple = "\"\\/bfnrt";
                const std::string meant = "\"\\/\b\f\n\r\t";
                if (e == 'u') {
                    c = static_cast<char>(std::stoi(text_.substr(at_, 4), nullptr, 16));
                    at_ += 4;
                } else if (simple.find(e) != std::string::npos) {
                    c = meant[simple.find(e)];
                } else {
                    fail("bad escape");
                }
            }
            value += c;
        }
        if (!take("\"")) {
            fail("unterminated string");
        }
        return value;
    }
    Json parse() {
        blanks();
        Json value;
        if (take("null")) {
            return value;
        }
        if (take("true") || take("false")) {
            value.kind = Json::Kind::Bool;
            // Both words have been consumed by now, so their last two letters tell them apart:
            // "true" ends in "ue", "false" in "se".
            value.flag = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
            return value;
        }
        if (at_ < text_.size() && text_[at_] == '"') {
            value.kind = Json::Kind::String;
            value.text = string();
            return value;
        }
        if (take("[")) {
            value.kind = Json::Kind::Array;
            blanks();
            if (take("]")) {
                return value;
            }
            // A comma commits to another item. In "[1,]" the next parse() meets the bracket, finds
            // no number characters and fails with "no value".
            do {
                value.items.push_back(parse());
                blanks();
            } while (take(","));
            if (!take("]")) {
                fail("unterminated array");
            }
            return value;
        }
        if (take("{")) {
            value.kind = Json::Kind::Object;
            blanks();
            if (take("}")) {
                return value;
            }
            do {
                blanks();
                const std::string key = string();
                blanks();
                if (!take(":")) {
                    fail("no colon");
                }
                // emplace() leaves an existing member alone and returns false in second, which is
                // how a repeated key is noticed.
                if (!value.members.emplace(key, parse()).second) {
                    fail("repeated key " + key);
                }
                blanks();
            } while (take(","));
            if (!take("}")) {
                fail("unterminated object");
            }
            return value;
        }
        const std::size_t start = at_;
        while (at_ < text_.size() &&
               std::string("+-.eE0123456789").find(text_[at_]) != std::string::npos) {
            ++at_;
        }
        value.kind = Json::Kind::Number;
        value.text = text_.substr(start, at_ - start);
        char* end = nullptr;
        value.number = std::strtod(value.text.c_str(), &end);
        // strtod must use up the whole run: "1-2" stops at the minus sign and fails. The empty
        // case needs its own test, since there end already equals the end of the text. Misspelt
        // words also land here.
        if (value.text.empty() || end != value.text.c_str() + value.text.size()) {
            fail("no value");
        }
        return value;
    }

    // Held by reference, so the text must outlive the reader. In parseJson() it does, as the
    // reader is a temporary within one expression.
    const std::string& text_;
    std::size_t at_ = 0;
};

inline Json parseJson(const std::string& text) { return JsonReader(text).read(); }

} // namespace aviary::test
