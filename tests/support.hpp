#pragma once
// Small helpers shared by the tests: a scratch working directory, files in it, and running a
// built program as a real process.

#include <functional>
#include <string>
#include <vector>

namespace aviary::test {

// Creates a fresh directory and makes it the working directory; restores and removes on exit.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
};

void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// Path of a program or tool in the build's bin directory.
std::string binPath(const std::string& name);

struct ProcessResult {
    int status = -1;
    std::string out; // standard output
    std::string err; // standard error
};
// Runs program with args in the working directory, capturing standard output and error.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args);

// Starts program with args in the working directory, its standard output and error on the
// given descriptors, SIGPIPE and SIGXFSZ at their defaults, and prepare called in the child
// just before the program replaces it (to close descriptors, set limits and the like).
int startProcess(const std::string& program, const std::vector<std::string>& args, int out, int err,
                 const std::function<void()>& prepare);
// Waits for a started process: its exit status, or 128 + the signal that ended it, as a shell
// reports it.
int waitProcess(int pid);
// startProcess and waitProcess with the outputs captured through pipes (so that no file-size
// limit of the child cuts them).
ProcessResult runPrepared(const std::string& program, const std::vector<std::string>& args,
                          const std::function<void()>& prepare);

// Whether text is "PROGRAM (aviary) X.Y.Z\n" with a version of three numbers.
bool isVersionLine(const std::string& text, const std::string& program);

// Writes a complete small data set for (test, D) under input_data/ of the working directory:
// identity matrices, shift vectors whose component c is filled with shiftValue + c, biases
// 0, 100, ..., and identity permutations.
void writeSimpleData(int test, int dimension, double shiftValue = 0.0);

} // namespace aviary::test
