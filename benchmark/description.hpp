#pragma once
// What the suite defines, as the programs and tools print it in their description: the tests
// and dimensions, the pairs it refuses, the data files each test reads at D with the count of
// numbers read from each, and the codes of its C library.

namespace aviary {
class JsonWriter;
}

namespace aviary::suite {

// The suite's object of a description.
void describeSuite(JsonWriter& out);

} // namespace aviary::suite
