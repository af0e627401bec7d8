/*
 * Gives tests a temporary working directory, generated benchmark input files and ways to run
 * programs and collect their output. ScratchDir moves the whole process into a new directory, so
 * the relative input_data/ paths written by writeSimpleData land there and disappear with it.
 * Programs run either through a shell, in runProcess, or by fork and exec, where runPrepared joins
 * startProcess and waitProcess with two pipes. Both ways return the exit status and the two output
 * streams in a ProcessResult.
 */
#include "support.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "benchmark/problem.hpp"

namespace fs = std::filesystem;

namespace aviary::test {

ScratchDir::ScratchDir() {
    // Saved before the move, so that nested scratch directories unwind to the one outside them.
    previous_ = fs::current_path().string();
    std::string pattern = (fs::temp_directory_path() / "aviary-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
    fs::current_path(path_);
}

ScratchDir::~ScratchDir() {
    // Errors go into a code that is not read, because a destructor must not throw.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
    // A test may have taken away its own rights on the directory; without them its entries could
    // not be removed.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& text) {
    const fs::path p(path);
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return fs::exists(path); }

std::string binPath(const std::string& name) { return std::string(AVIARY_BIN_DIR) + "/" + name; }

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args) {
    std::string command = "'" + program + "'";
    for (const std::string& arg : args) {
        std::string quoted;
        for (char c : arg) {
            // A single quote cannot be escaped inside single quotes, so it closes them, adds an
            // escaped quote and opens them again: it's becomes 'it'\''s'.
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        command += " '" + quoted + "'";
    }
    // Standard error goes to a file of its own, read after the process has ended.
    std::string errors = (fs::temp_directory_path() / "aviary-stderr-XXXXXX").string();
    const int descriptor = mkstemp(errors.data());
    if (descriptor < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    // Only the unique name is needed; the shell opens the file again for the redirection.
    close(descriptor);
    command += " 2>'" + errors + "'";
    ProcessResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        fs::remove(errors);
        return result;
    }
    char buffer[4096];
    std::size_t n = 0;
    // Reads to end of file before pclose, so the program cannot stall on a full pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.err = readFile(errors);
    fs::remove(errors);
    return result;
}

int startProcess(const std::string& program, const std::vector<std::string>& args, int out, int err,
                 const std::function<void()>& prepare) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers refer to the strings in words, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 stay open across execv even if the originals are close-on-exec.
        // Status 126 reports a failed redirection, 127 a failed execv.
        if (dup2(out, 1) < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        // Ignored signals stay ignored across execv, so the defaults are restored; prepare runs
        // later, in the child only, and can still change them.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        prepare();
        execv(program.c_str(), argv.data());
        // Unlike exit, _exit does not flush stdio buffers copied from the parent, which would
        // print their text twice.
        _exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return pid;
}

// A death by signal n is returned as 128 + n, so SIGKILL (9) gives 137; -1 means that waitpid
// itself failed.
int waitProcess(int pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProcessResult runPrepared(const std::string& program, const std::vector<std::string>& args,
                          const std::function<void()>& prepare) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const int pid = startProcess(program, args, out[1], err[1], prepare);
    // While the parent held a write end, read would never report end of file and the loop below
    // would not finish.
    close(out[1]);
    close(err[1]);
    ProcessResult result;
    // Both pipes are watched together: draining one first could deadlock once the program filled
    // the other.
    pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(ends, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(ends[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(ends[i].fd);
                // poll skips negative descriptors, so a finished stream drops out while the other
                // goes on.
                ends[i].fd = -1;
                --open;
            }
        }
    }
    result.status = waitProcess(pid);
    return result;
}

bool isVersionLine(const std::string& text, const std::string& program) {
    const std::string start = program + " (aviary) ";
    if (text.rfind(start, 0) != 0 || text.empty() || text.back() != '\n') {
        return false;
    }
    // The text ends in a newline and start in a space, so text is longer here and the length
    // cannot wrap below zero.
    const std::string version = text.substr(start.size(), text.size() - start.size() - 1);
    int numbers = 0;
    // The bound includes size() so that a trailing dot yields an empty part: "1.2." reaches i = 4
    // and is refused, while "1.2.3" counts three numbers.
    for (std::size_t i = 0; i <= version.size(); ++i) {
        const std::size_t end = version.find('.', i);
        const std::string part = version.substr(i, end - i);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        ++numbers;
        if (end == std::string::npos) {
            break;
        }
        i = end;
    }
    return numbers == 3;
}

// Uses identity matrices and shuffles, so only shift and bias act. Component c is shifted by
// shiftValue + c in every coordinate, which keeps the optima apart.
void writeSimpleData(int test, int dimension, double shiftValue) {
    const int k = suite::componentCount(test);
    std::ostringstream rotation;
    for (int c = 0; c < k; ++c) {
        for (int i = 0; i < dimension; ++i) {
            for (int j = 0; j < dimension; ++j) {
                rotation << (i == j ? "1" : "0") << (j + 1 < dimension ? " " : "\n");
            }
        }
    }
    writeFile("input_data/M_" + std::to_string(test) + "_D" + std::to_string(dimension) + ".txt",
              rotation.str());
    std::ostringstream shift;
    // 17 significant digits bring a double back exactly; the default of 6 would round the shift.
    shift.precision(17);
    for (int c = 0; c < k; ++c) {
        for (int i = 0; i < 100; ++i) {
            shift << (shiftValue + c) << (i + 1 < 100 ? " " : "\n");
        }
    }
    writeFile("input_data/shift_data_" + std::to_string(test) + ".txt", shift.str());
    if (k > 1) {
        std::ostringstream bias;
        for (int c = 0; c < k; ++c) {
            bias << 100 * c << "\n";
        }
        writeFile("input_data/bias_" + std::to_string(test) + ".txt", bias.str());
    }
    if (suite::usesShuffle(test)) {
        std::ostringstream shuffle;
        for (int c = 0; c < k; ++c) {
            for (int i = 0; i < dimension; ++i) {
                // Shuffle entries count from 1.
                shuffle << i + 1 << (i + 1 < dimension ? " " : "\n");
            }
        }
        writeFile("input_data/shuffle_data_" + std::to_string(test) + "_D" +
                      std::to_string(dimension) + ".txt",
                  shuffle.str());
    }
}

} // namespace aviary::test
