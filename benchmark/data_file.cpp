#include "benchmark/data_file.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "benchmark/messages.hpp"
#include "core/fatal.hpp"

namespace aviary::suite {

namespace {

// These tests are independent of the locale and false for the −1 that peek returns at the end,
// which is what stops the loops built on them.
bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isHexDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

} // namespace

DataFile::DataFile(std::string path) : path_(std::move(path)) {
    // Opened without blocking: a FIFO would otherwise wait for a writer for ever. Only a
    // regular file is read; a FIFO or a device (/dev/zero never ends) is refused like a file
    // that cannot be opened, and so is a directory, which opens but is no file to read.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const char* reason = nullptr;
    if (fd_ < 0) {
        reason = std::strerror(errno);
    } else {
        struct stat status {};
        if (::fstat(fd_, &status) != 0) {
            reason = std::strerror(errno);
        } else if (S_ISDIR(status.st_mode)) {
            reason = std::strerror(EISDIR);
        } else if (!S_ISREG(status.st_mode)) {
            reason = messages::kNotRegular;
        } else {
            // Reads of a regular file never wait; the flag goes for good measure.
            ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        }
        if (reason != nullptr) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (reason != nullptr) {
        throw DataFault{{messages::kCannotOpen, messages::kExitStatus,
                         hint(messages::kCannotOpenHint, reason), FatalKind::CannotOpen},
                        path_,
                        0,
                        reason};
    }
}

DataFile::~DataFile() { ::close(fd_); }

bool DataFile::refill() {
    if (readError_ != 0) {
        return false;
    }
    if (end_ > 0) {
        lastByte_ = static_cast<unsigned char>(buffer_[end_ - 1]);
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_, kBufferSize);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            readError_ = errno;
        }
        next_ = 0;
        end_ = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n > 0;
    }
}

int DataFile::startNumber() {
    for (int c = peek(); isSpace(c); c = peek()) {
        line_ += c == '\n' ? 1 : 0;
        ++next_;
    }
    if (peek() < 0) {
        invalid(nullptr);
    }
    token_.clear();
    const int sign = peek();
    if (sign == '+' || sign == '-') {
        ++next_;
    }
    return sign;
}

int DataFile::takeDigits(bool hex) {
    int count = 0;
    for (int c = peek(); hex ? isHexDigit(c) : isDigit(c); c = peek()) {
        if (token_.size() >= kLongestNumber) {
            invalid(messages::kNumberTooLong);
        }
        token_.push_back(static_cast<char>(get()));
        ++count;
    }
    return count;
}

double DataFile::readReal() {
    const int sign = startNumber();
    if (isLetter(peek())) {
        // "inf", "infinity", "nan", "nan(...)": read as numbers by the C library, but no
        // instance holds them.
        std::string word;
        while (isLetter(peek()) && word.size() < 3) {
            word.push_back(static_cast<char>(get() | 0x20));
        }
        invalid(word == "inf" || word == "nan" ? messages::kNotFinite : messages::kNotNumeric);
    }
    bool hex = false;
    int digits = takeDigits(false);
    // Only a single 0 can open a hexadecimal number. The prefix is dropped because std::from_chars
    // expects none: "0x1.8p3" leaves "1.8p3", which is 1.5·8 = 12.
    if (digits == 1 && token_[0] == '0' && (peek() == 'x' || peek() == 'X')) {
        ++next_;
        hex = true;
        token_.clear();
        digits = takeDigits(true);
    }
    if (peek() == '.') {
        token_.push_back(static_cast<char>(get()));
        digits += takeDigits(hex);
    }
    // Counts digits on both sides of the point, so "5." and ".5" pass while a lone "." or "0x"
    // fails.
    if (digits == 0) {
        invalid(messages::kNotNumeric);
    }
    const int e = peek();
    if (hex ? e == 'p' || e == 'P' : e == 'e' || e == 'E') {
        token_.push_back(static_cast<char>(get()));
        const int exponentSign = peek();
        if (exponentSign == '+' || exponentSign == '-') {
            token_.push_back(static_cast<char>(get()));
        }
        // Exponent digits are decimal even in a hexadecimal number.
        if (takeDigits(false) == 0) {
            invalid(messages::kEmptyExponent); // the C library would read "1e" as 1
        }
    }
    double value = 0.0;
    const char* first = token_.data();
    const char* last = first + token_.size();
    const auto [end, error] = std::from_chars(
        first, last, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (error != std::errc() || end != last) {
        // Beyond the range of a double: the C library's reading says what it becomes (0, a
        // subnormal or an infinity), so that the value is the one fscanf gives.
        value = std::strtod((std::string(hex ? "0x" : "") + token_).c_str(), nullptr);
    }
    // 1e400 has become infinity and is refused here, while 1e-400 has become 0 and is accepted.
    if (!std::isfinite(value)) {
        invalid(messages::kNotFinite);
    }
    return sign == '-' ? -value : value;
}

int DataFile::readInt() {
    const int sign = startNumber();
    long long value = 0;
    int digits = 0;
    for (int c = peek(); isDigit(c); c = peek()) {
        ++next_;
        ++digits;
        // Stops growth before value can overflow, while the remaining digits are still consumed.
        // The bound is inclusive so that "-21474836480" takes its last digit and is refused,
        // instead of stopping at the valid −2147483648.
        if (value <= 2147483648LL) {
            value = value * 10 + (c - '0');
        }
    }
    if (digits == 0) {
        invalid(messages::kNotNumeric);
    }
    if (sign == '-') {
        value = -value;
    }
    if (value > 2147483647LL || value < -2147483648LL) {
        invalid(messages::kIndexOutOfRange); // never taken modulo 2^32 as the C library may
    }
    return static_cast<int>(value);
}

// Indices stay 1-based in block. D distinct values within 1..D must be a permutation, so no final
// check is needed: for D = 3, "2 3 2" fails at the third number.
void DataFile::readPermutation(int* block, int dimension) {
    std::vector<bool> seen(static_cast<std::size_t>(dimension), false);
    for (int i = 0; i < dimension; ++i) {
        const int index = readInt();
        if (index < 1 || index > dimension) {
            invalid(messages::kIndexOutOfRange);
        }
        if (seen[static_cast<std::size_t>(index - 1)]) {
            invalid(messages::kNotPermutation);
        }
        seen[static_cast<std::size_t>(index - 1)] = true;
        block[i] = index;
    }
}

void DataFile::skipLine() {
    int c = get();
    while (c != '\n' && c >= 0) {
        c = get();
    }
    line_ += c == '\n' ? 1 : 0;
}

long long DataFile::line() const {
    // At the end (next_ == end_ after the last refill found nothing) a final newline closes
    // the last line instead of opening another.
    const bool atEnd = next_ >= end_;
    return atEnd && lastByte_ == '\n' && line_ > 1 ? line_ - 1 : line_;
}

void DataFile::invalid(const char* reason) const {
    std::string why;
    if (reason != nullptr) {
        why = reason;
    } else if (readError_ != 0) {
        why = std::string(messages::kUnreadable) + " (" + std::strerror(readError_) + ")";
    } else {
        why = messages::kEndsEarly;
    }
    // Sized to the path: a data directory given to the library may have a long one.
    std::string message(std::strlen(messages::kInvalidData) + path_.size(), '\0');
    message.resize(static_cast<std::size_t>(
        std::snprintf(message.data(), message.size() + 1, messages::kInvalidData, path_.c_str())));
    throw DataFault{{message, messages::kExitStatus, hint(messages::kInvalidDataHint, why),
                     FatalKind::InvalidData},
                    path_,
                    line(),
                    why};
}

// A hint names the file by its absolute path, so it says which working directory was read.
std::string DataFile::hint(const char* format, const std::string& reason) const {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path_, error);
    const std::string where = error ? path_ : absolute.string();
    // The first call only measures, the second writes; the extra 1 is the terminator's place.
    const int length =
        std::snprintf(nullptr, 0, format, where.c_str(), reason.c_str(), messages::kDataFix);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(text.data(), text.size() + 1, format, where.c_str(), reason.c_str(),
                  messages::kDataFix);
    return text;
}

} // namespace aviary::suite
