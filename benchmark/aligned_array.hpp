#pragma once
// An array of doubles aligned to 64 bytes and left uninitialised, for the work vectors and the
// column copies of the rotation matrices, which the vectorised product reads whole vectors from.

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace aviary::suite {

class AlignedArray {
  public:
    // Makes room for count doubles, dropping what was there; false when that cannot be done
    // (also for a negative count). The contents are undefined until written.
    bool allocate(long long count) {
        release();
        if (count < 0 || static_cast<unsigned long long>(count) > kMaxBytes / sizeof(double)) {
            return false;
        }
        if (count == 0) {
            return true;
        }
        const std::size_t bytes =
            (static_cast<std::size_t>(count) * sizeof(double) + kAlignment - 1) / kAlignment *
            kAlignment;
        data_.reset(static_cast<double*>(std::aligned_alloc(kAlignment, bytes)));
        if (!data_) {
            return false;
        }
        size_ = static_cast<std::size_t>(count);
        return true;
    }
    void release() {
        data_.reset();
        size_ = 0;
    }

    double* data() { return data_.get(); }
    const double* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    double& operator[](std::size_t i) { return data_[i]; }
    const double& operator[](std::size_t i) const { return data_[i]; }

  private:
    static constexpr std::size_t kAlignment = 64;
    static constexpr unsigned long long kMaxBytes = static_cast<std::size_t>(-1) / 2;
    struct Free {
        void operator()(double* p) const { std::free(p); }
    };
    std::unique_ptr<double[], Free> data_;
    std::size_t size_ = 0;
};

} // namespace aviary::suite
