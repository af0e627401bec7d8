#pragma once
// One data file of the benchmark suite, read as a stream of numbers. Only a valid instance is
// accepted: every value a finite double, every shuffle block a permutation of 1..D. Anything
// else (a missing or unreadable file, a directory, text that is not a number, a number with
// no exponent digits after its "e" or "p", NaN, an infinity or a value beyond the double range,
// an index beyond 1..D or the 32-bit range, a block with a repeated index, a file that ends
// early) ends the process with the suite's message and a hint naming the file and the fault
// (a DataFault).
//
// The numbers are read as fscanf's "%lf" and "%d" read them: white space is skipped, a number
// is the longest text that fits the grammar (sign, digits, point, digits, exponent; hexadecimal
// with a "0x" prefix and a "p" exponent), and the next number starts right after it. Text past
// the last number a test reads, and the rest of a skipped line, are not read and not checked.
//
// Reading is bounded: a number of more than kLongestNumber characters is refused, so that no
// file can make the reader hold more than that besides its buffer.

#include <cstddef>
#include <string>

#include "core/fatal.hpp"

namespace aviary::suite {

inline constexpr std::size_t kLongestNumber = 1 << 16;

// A data file refused: the error the programs print, and beside it what a check of the data
// reports: the file as opened, the line where reading stopped (0 when the file could not be
// opened) and the reason alone, as the hint gives it.
struct DataFault : Fatal {
    std::string path;
    long long line = 0;
    std::string reason;
};

class DataFile {
  public:
    explicit DataFile(std::string path);
    ~DataFile();
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    double readReal();
    // D indices into block, which must hold each of 1..D once.
    void readPermutation(int* block, int dimension);
    // Skips the rest of the current line: reads single characters until a newline has been
    // read or the file ends.
    void skipLine();

  private:
    int peek() {
        return next_ < end_ || refill() ? static_cast<unsigned char>(buffer_[next_]) : -1;
    }
    int get() {
        const int c = peek();
        if (c >= 0) {
            ++next_;
        }
        return c;
    }
    bool refill();
    // Skips white space (failing when the file ends first) and takes a sign; returns the
    // character there, '+' or '-' when it was a sign.
    int startNumber();
    // Digits of the given base onto token_; their count.
    int takeDigits(bool hex);
    int readInt(); // one "%d", refusing a value beyond the 32-bit range
    [[noreturn]] void invalid(const char* reason) const;
    std::string hint(const char* format, const std::string& reason) const;
    // The line of the reading position; at the end of the file, the file's last line.
    long long line() const;

    std::string path_;
    int fd_ = -1;
    int readError_ = 0;
    std::string token_;
    static constexpr std::size_t kBufferSize = 1 << 16;
    char buffer_[kBufferSize];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
    // Newlines are read only between numbers and by skipLine, which count them here; the last
    // byte of the file read so far tells whether the file ends with a newline.
    long long line_ = 1;
    int lastByte_ = -1;
};

} // namespace aviary::suite
