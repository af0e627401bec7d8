#pragma once
// What a program makes sure of before it opens anything: descriptors 0, 1 and 2 are open, so
// that no file it opens (the log above all) takes the place of standard output; and the
// signals that a resource limit or a closed reader raise are ignored, so that the failing
// write is seen and reported like any other instead of killing the process unexplained.

namespace aviary::harness {

// Opens /dev/null on each of descriptors 0..2 that is closed.
void openStandardDescriptors();

// Ignores SIGXFSZ (a write beyond the file-size limit then fails with EFBIG, and the log's
// check reports it) and SIGPIPE (a console whose reader has gone then loses only console text;
// the run and its log go on).
void ignoreWriteSignals();

} // namespace aviary::harness
