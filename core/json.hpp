#pragma once
// A small writer of JSON text, for the descriptions that the programs and tools print of
// themselves. Commas and nesting follow from the calls: open an object or array, give keys
// and values, close it.

#include <string>
#include <vector>

namespace aviary {

class JsonWriter {
  public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The key of the next value, inside an object.
    JsonWriter& key(const char* name);
    JsonWriter& value(const char* text); // null when text is nullptr
    JsonWriter& value(const std::string& text);
    JsonWriter& value(long long number);
    JsonWriter& value(int number) { return value(static_cast<long long>(number)); }
    // The shortest text that reads back as the same double; a value that is not finite
    // has no JSON form and is written as null.
    JsonWriter& value(double number);
    JsonWriter& value(bool flag);
    JsonWriter& null();

    // The text so far, with a final newline once every object and array is closed.
    std::string text() const;

  private:
    void separate();
    void raw(const std::string& text);

    std::string text_;
    // Per open object or array: whether it holds a value yet.
    std::vector<bool> filled_;
    bool afterKey_ = false;
};

} // namespace aviary
