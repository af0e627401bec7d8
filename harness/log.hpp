#pragma once
// The result log: one text file per program, one nested-brace list per run, one record per
// state. A record holds the chosen items (or the program's default set) in registry order:
//
//   {{{1000.000000}          <- run's "{", record's "{", item gBestCF
//   ,{1.000000}              <- "," then item dir
//   },                       <- every record but the run's last ends with "},"
//
// Reals are written as "%f", integers as "%d", straight from the swarm arrays into one large
// buffer, which goes to the file in big writes.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace aviary::harness {

// Buffered writer over a file descriptor. A failed write is remembered, not reported, until
// the caller asks with flush().
class LogStream {
  public:
    static constexpr std::size_t kBufferSize = 1 << 20;

    LogStream() = default;
    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;
    ~LogStream();

    // Creates or truncates path, holding the lock of a regular file until close; false when
    // it cannot be created or another process holds its lock (error() is then EWOULDBLOCK).
    bool open(const std::string& path);
    // Writes everything buffered; false if any write since opening failed.
    bool flush();
    // Flushes and closes; false if any write or the close failed.
    bool close();

    // errno of the failure that open, flush or close reported; 0 before any.
    int error() const { return error_; }

    void put(char c) {
        if (end_ - next_ < 1) {
            drain();
        }
        *next_++ = c;
    }
    void put(const char* text);
    void real(double value);
    void integer(int value);
    void integer(long long value);

  private:
    void drain();
    void reserve(long bytes) {
        if (end_ - next_ < bytes) {
            drain();
        }
    }

    int fd_ = -1;
    bool failed_ = false;
    int error_ = 0;
    std::vector<char> buffer_;
    char* next_ = nullptr;
    char* end_ = nullptr;
};

// The item writers of the log.
void writeMatrix(LogStream& out, const double* rows, int rowCount, int columnCount);
void writeVector(LogStream& out, const double* values, int count);
void writeIntVector(LogStream& out, const int* values, int count);
void writeScalar(LogStream& out, double value);
void writeCount(LogStream& out, long long value); // "{%d}\n" for a count that may pass 2^31
void writeIntTable(LogStream& out, const int* rows, int rowCount, int columnCount);
void writeNames(LogStream& out, const int* codes, int count, const char* const* names);

// One loggable item: its code, its name, the keyword that selects it (none for items only in
// the default set), the message printed when selected, and its writer.
struct LogItem {
    int code;
    const char* name;
    const char* keyword;
    const char* message;
    std::function<void(LogStream&)> write;
};

// The chosen items in the order of their first selection, without repetition.
struct LogRegistry {
    int capacity = 0;
    std::vector<int> logItems;

    void addLogItem(int item);
};

// A program's log file and the registry of its chosen items. A file that cannot be created,
// written or closed ends the program with fileError, formatted with the file's name, and status
// 29: a lost write is never reported as success.
class ResultLog {
  public:
    ResultLog(const char* fileName, const char* fileError, int registryCapacity,
              std::vector<int> defaultItems);

    void openLog();

    LogRegistry& registry() { return registry_; }
    LogStream& stream() { return stream_; }

    // Binds the item writers once the swarm exists, and fixes the record: the chosen items, or
    // the default set when none was chosen.
    void bind(std::vector<LogItem> items);
    // One record; every record but a run's last ends with "},".
    void writeLogRecord(bool isLast);

    // Writes what is buffered, ending the program if any write failed.
    void check();
    void close();

  private:
    // hint (for standard error) is formatted with the file name and the system's reason.
    [[noreturn]] void failed(const char* hint) const;

    const char* fileName_;
    const char* fileError_;
    std::vector<int> defaultItems_;
    LogStream stream_;
    LogRegistry registry_;
    std::vector<int> record_;
    std::vector<std::function<void(LogStream&)>> writers_;
};

} // namespace aviary::harness
