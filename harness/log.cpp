/*
 * Gathers results as nested brace lists in one memory buffer and moves them to a file in large
 * writes. The write functions format values through LogStream, which drains its buffer when room
 * runs out. ResultLog ties the two together: openLog comes first, then bind, then writeLogRecord
 * for each record, with check and close to learn of lost output. A failed write only sets a flag
 * in the stream, so it goes unreported until flush or close returns false, on which ResultLog ends
 * the program.
 */
#include "harness/log.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "core/fatal.hpp"
#include "harness/format.hpp"
#include "harness/messages.hpp"
#include "harness/options.hpp"

namespace aviary::harness {

// The result of close is dropped here, so an owner that must know whether the last bytes arrived
// has to call close itself first.
LogStream::~LogStream() { close(); }

bool LogStream::open(const std::string& path) {
    error_ = 0;
    // O_TRUNC is left out on purpose: it would empty another process's log before the lock is
    // tried.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error_ = errno;
        return false;
    }
    // A regular file is truncated only once this process holds its lock, so a second program
    // started in the same directory cannot cut or interleave the log of the first. A device
    // (/dev/null, /dev/full) is shared by unrelated processes and is neither locked nor
    // truncated. Where the file system has no locks, the log is written unlocked.
    struct stat status {};
    if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode)) {
        // Only EWOULDBLOCK means that another process holds the lock; any other flock failure goes
        // on unlocked.
        const bool heldElsewhere = ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (heldElsewhere || ::ftruncate(fd_, 0) != 0) {
            // Saved before the descriptor is closed, since that call may overwrite errno. The ||
            // stops at the first failure, so errno still belongs to the call that failed.
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
            return false;
        }
    }
    buffer_.resize(kBufferSize);
    next_ = buffer_.data();
    end_ = buffer_.data() + buffer_.size();
    failed_ = false;
    return true;
}

// Empties the buffer even when writing fails, so callers can go on putting text without
// overrunning it. Once failed_ is set, later drains discard their bytes, and the file keeps an
// unbroken beginning of the log rather than one with a gap.
void LogStream::drain() {
    const char* p = buffer_.data();
    std::size_t left = static_cast<std::size_t>(next_ - p);
    while (left > 0 && !failed_) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = errno;
            failed_ = true;
            break;
        }
        // write may take fewer bytes than asked, so the loop continues from the first byte not
        // taken.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    next_ = buffer_.data();
}

bool LogStream::flush() {
    if (fd_ < 0) {
        return false;
    }
    drain();
    return !failed_;
}

// Returns false on a stream that is not open, so a second close does no harm but does not report
// success.
bool LogStream::close() {
    if (fd_ < 0) {
        return false;
    }
    bool ok = flush();
    // The descriptor is closed whatever flush returned, but its error is kept only when flush
    // succeeded, so error() names the first cause.
    if (::close(fd_) != 0 && ok) {
        error_ = errno;
        ok = false;
    }
    fd_ = -1;
    return ok;
}

void LogStream::put(const char* text) { put(text, std::strlen(text)); }

// Copies in pieces that fit the space left, so a text may be longer than the whole buffer.
void LogStream::put(const char* text, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        if (next_ == end_) {
            drain();
        }
        const std::size_t chunk = std::min(length - done, static_cast<std::size_t>(end_ - next_));
        std::memcpy(next_, text + done, chunk);
        next_ += chunk;
        done += chunk;
    }
}

void LogStream::real(double value) {
    reserve(kMaxFixed6Length);
    next_ = formatFixed6(next_, value);
}

// With 150 values the chunks are 64, 64 and 22, with a comma put before the second and third. The
// extra 1 in the reservation is for that comma. A count of 0 writes nothing.
void LogStream::reals(const double* values, int count) {
    // Room for a chunk of numbers is made once, and the chunk is written in one call.
    constexpr int kChunk = 64;
    for (int i = 0; i < count; i += kChunk) {
        const int chunk = count - i < kChunk ? count - i : kChunk;
        reserve(static_cast<long>(chunk) * (kMaxFixed6Length + 1) + 1);
        if (i > 0) {
            *next_++ = ',';
        }
        next_ = formatFixed6List(next_, values + i, chunk);
    }
}

void LogStream::integer(int value) {
    // The longest int, -2147483648, takes 11 characters.
    reserve(12);
    next_ = formatInt(next_, value);
}

void LogStream::integer(long long value) {
    // The longest value, -9223372036854775808, takes 20 characters; to_chars adds no terminator.
    reserve(21);
    next_ = std::to_chars(next_, next_ + 21, value).ptr;
}

namespace {

template <typename T, typename Put>
void writeList(LogStream& out, const T* values, int count, Put put) {
    out.put('{');
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out.put(',');
        }
        put(values[i]);
    }
    out.put("}\n");
}

// Each inner list ends with a newline, so the comma opens the next line: rows 1,2 and 3,4 give
// "{{1,2}", ",{3,4}" and "}" on three lines.
template <typename T, typename Put>
void writeRows(LogStream& out, const T* rows, int rowCount, int columnCount, Put put) {
    out.put('{');
    for (int r = 0; r < rowCount; ++r) {
        if (r > 0) {
            out.put(',');
        }
        // Widened before multiplying, so the offset of a large table cannot overflow int.
        writeList(out, rows + static_cast<std::size_t>(r) * static_cast<std::size_t>(columnCount),
                  columnCount, put);
    }
    out.put("}\n");
}

} // namespace

void writeVector(LogStream& out, const double* values, int count) {
    out.put('{');
    out.reals(values, count);
    out.put("}\n");
}

void writeMatrix(LogStream& out, const double* rows, int rowCount, int columnCount) {
    out.put('{');
    for (int r = 0; r < rowCount; ++r) {
        if (r > 0) {
            out.put(',');
        }
        writeVector(out, rows + static_cast<std::size_t>(r) * static_cast<std::size_t>(columnCount),
                    columnCount);
    }
    out.put("}\n");
}

namespace {

// Whether texts holds row r with the bits of row.
bool holds(const RowTexts& texts, std::size_t r, const double* row, int columnCount) {
    // The column count is compared first because the row's offset in values depends on it. The
    // empty-text test keeps an unwritten row, whose values start as zeros, from matching a real
    // row of zeros. Comparing bits tells -0.0 from 0.0 and lets a NaN match itself.
    return texts.columnCount == columnCount && r < texts.texts.size() && !texts.texts[r].empty() &&
           std::memcmp(texts.values.data() + r * static_cast<std::size_t>(columnCount), row,
                       static_cast<std::size_t>(columnCount) * sizeof(double)) == 0;
}

} // namespace

void writeMatrix(LogStream& out, const double* rows, int rowCount, int columnCount, RowTexts& memo,
                 const RowTexts* alike) {
    const auto columns = static_cast<std::size_t>(columnCount);
    const auto count = static_cast<std::size_t>(rowCount);
    // A new column count or more rows than before discards all remembered rows; fewer rows keep
    // the memo as it is. A scratch row holds the braces, the newline and the longest number with a
    // comma for each column.
    if (memo.columnCount != columnCount || memo.texts.size() < count) {
        memo.columnCount = columnCount;
        memo.values.assign(count * columns, 0.0);
        memo.texts.assign(count, std::string());
        memo.scratch.resize(columns * (kMaxFixed6Length + 1) + 3);
    }
    out.put('{');
    for (std::size_t r = 0; r < count; ++r) {
        if (r > 0) {
            out.put(',');
        }
        const double* row = rows + r * columns;
        std::string& text = memo.texts[r];
        if (!holds(memo, r, row, columnCount)) {
            // A stale or smaller alike is harmless: its bits or row count then fail the test and
            // the row is formatted.
            if (alike != nullptr && holds(*alike, r, row, columnCount)) {
                text = alike->texts[r];
            } else {
                // "{", the values with commas, "}\n"
                char* const begin = memo.scratch.data();
                char* end = begin;
                *end++ = '{';
                end = formatFixed6List(end, row, columnCount);
                *end++ = '}';
                *end++ = '\n';
                text.assign(begin, end);
            }
            // Text and values must change together, or a later record would copy text that belongs
            // to other numbers.
            std::memcpy(memo.values.data() + r * columns, row, columns * sizeof(double));
        }
        out.put(text.data(), text.size());
    }
    out.put("}\n");
}

// Computed in double, so huge counts cannot overflow. Each value costs 8 bytes as a double and 12
// as text, so a row of 10 columns takes 200 bytes before its fixed overhead.
double rowTextsBytes(int rowCount, int columnCount) {
    const double columns = columnCount;
    const double perRow = columns * (sizeof(double) + 12) + 3 + sizeof(std::string) + 16;
    return rowCount * perRow + columns * (kMaxFixed6Length + 1) + 3;
}

// A code without a matching item, or an item without a keptBytes function, adds nothing.
double keptBytes(const std::vector<int>& record, const std::vector<LogItem>& items,
                 const Settings& settings) {
    double bytes = 0.0;
    for (const int code : record) {
        for (const LogItem& item : items) {
            if (item.code == code && item.keptBytes != nullptr) {
                bytes += item.keptBytes(settings);
            }
        }
    }
    return bytes;
}

void writeIntVector(LogStream& out, const int* values, int count) {
    writeList(out, values, count, [&](int v) { out.integer(v); });
}

void writeScalar(LogStream& out, double value) { writeVector(out, &value, 1); }

void writeCount(LogStream& out, long long value) {
    out.put('{');
    out.integer(value);
    out.put("}\n");
}

void writeIntTable(LogStream& out, const int* rows, int rowCount, int columnCount) {
    writeRows(out, rows, rowCount, columnCount, [&](int v) { out.integer(v); });
}

// The codes index names directly, so each must be a valid position in that array.
void writeNames(LogStream& out, const int* codes, int count, const char* const* names) {
    writeList(out, codes, count, [&](int code) { out.put(names[code]); });
}

// A repeated item, or one beyond capacity, is ignored silently: 5, 0, 5 leaves 5, 0.
void LogRegistry::addLogItem(int item) {
    if (static_cast<int>(logItems.size()) < capacity &&
        std::find(logItems.begin(), logItems.end(), item) == logItems.end()) {
        logItems.push_back(item);
    }
}

// Both strings are kept as pointers and must outlive this object.
ResultLog::ResultLog(const char* fileName, const char* fileError, int registryCapacity,
                     std::vector<int> defaultItems)
    : fileName_(fileName), fileError_(fileError), defaultItems_(std::move(defaultItems)) {
    registry_.capacity = registryCapacity;
}

void ResultLog::openLog() {
    if (!stream_.open(fileName_)) {
        failed(stream_.error() == EWOULDBLOCK ? messages::hints::kLogLocked
                                              : messages::hints::kLogNotCreated);
    }
}

// Writers are stored by code, so codes must not be negative; gaps stay empty functions, and a
// later item with the same code replaces the earlier one.
void ResultLog::bind(std::vector<LogItem> items) {
    for (LogItem& item : items) {
        const auto code = static_cast<std::size_t>(item.code);
        if (writers_.size() <= code) {
            writers_.resize(code + 1);
        }
        writers_[code] = std::move(item.write);
    }
    // A copy, so items chosen after this do not alter the record until bind is called again.
    record_ = recordItems();
}

// Every code in the record needs a writer from bind, since the lookup is not checked. Write
// failures do not surface here but at the next check or close.
void ResultLog::writeLogRecord(bool isLast) {
    stream_.put('{');
    for (std::size_t i = 0; i < record_.size(); ++i) {
        if (i > 0) {
            stream_.put(',');
        }
        writers_[static_cast<std::size_t>(record_[i])](stream_);
    }
    stream_.put(isLast ? "}\n" : "},\n");
}

// With SIGXFSZ ignored a write beyond the file-size limit fails here too: the log then holds
// exactly the bytes up to the limit, the console the ">" of every run written whole before it,
// then the log-file message.
void ResultLog::check() {
    if (!stream_.flush()) {
        failed(messages::hints::kLogNotWritten);
    }
}

// Some errors appear only when the descriptor is closed, so a passed check is not enough. Calling
// this on a log that is not open ends the program too.
void ResultLog::close() {
    if (!stream_.close()) {
        failed(messages::hints::kLogNotWritten);
    }
}

// Uses the error number the stream saved, as errno may have changed since the failure.
void ResultLog::failed(const char* hint) const {
    fail(format(fileError_, fileName_), messages::kLogFile,
         format(hint, fileName_, std::strerror(stream_.error())));
}

} // namespace aviary::harness
