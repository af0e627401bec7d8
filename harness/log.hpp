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

#include "harness/formula.hpp"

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
    void put(const char* text, std::size_t length);
    void real(double value);
    // values[0], ..., values[count − 1] as by real, a comma between each two.
    void reals(const double* values, int count);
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

// The text of a matrix item's rows as last written, with the values each was formatted from. A
// row's text is a function of its values' bits alone, so a row whose bits are the same again is
// copied instead of formatted: pBest rows mostly stay from record to record, and a row that
// changed is the particle's position, written just before in the same record.
struct RowTexts {
    int columnCount = -1;
    std::vector<double> values;     // row r from r·columnCount
    std::vector<std::string> texts; // row r's "{v,...}\n"; empty until written
    std::vector<char> scratch;      // room for the longest text of a row
};

// writeMatrix through memo: each row is copied from memo when its bits are those memo holds,
// else from alike (when given) when they are those alike holds, else formatted, and memo then
// holds it. The bytes are those of writeMatrix.
void writeMatrix(LogStream& out, const double* rows, int rowCount, int columnCount, RowTexts& memo,
                 const RowTexts* alike = nullptr);
// Memory one RowTexts takes for rowCount × columnCount values of up to 12 characters each
// ("-100.000000,"; longer numbers take more): the values, the texts and the scratch row.
double rowTextsBytes(int rowCount, int columnCount);
void writeVector(LogStream& out, const double* values, int count);
void writeIntVector(LogStream& out, const int* values, int count);
void writeScalar(LogStream& out, double value);
void writeCount(LogStream& out, long long value); // "{%d}\n" for a count that may pass 2^31
void writeIntTable(LogStream& out, const int* rows, int rowCount, int columnCount);
void writeNames(LogStream& out, const int* codes, int count, const char* const* names);

struct Settings;

// One loggable item: its code, its name, the keyword that selects it (none for items only in
// the default set), the message printed when selected, its writer, and the memory its writer
// keeps between records with these settings (none when null: most write straight from the
// swarm's arrays).
struct LogItem {
    int code;
    const char* name;
    const char* keyword;
    const char* message;
    std::function<void(LogStream&)> write;
    double (*keptBytes)(const Settings& settings) = nullptr;
    // What the writer writes in one record: rows of columns values, or one list of columns
    // values where rows is empty, and what the values are.
    struct Shape {
        enum class Values { Position, Velocity, Fitness, Real, Integer, Name, Count };
        Formula rows;
        Formula columns;
        Values values;
    };
    Shape shape = {};
};

// The values' name in a description: "position", "velocity", "fitness", ...
const char* valuesName(LogItem::Shape::Values values);

// What the writers of the record's items (codes of items) keep between records, in bytes.
double keptBytes(const std::vector<int>& record, const std::vector<LogItem>& items,
                 const Settings& settings);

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
    // The items a record holds: those chosen, or the default set when none was chosen.
    const std::vector<int>& recordItems() const {
        return registry_.logItems.empty() ? defaultItems_ : registry_.logItems;
    }
    LogStream& stream() { return stream_; }

    // Binds the item writers once the swarm exists, and fixes the record to recordItems().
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
