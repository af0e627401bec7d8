// What each swarm's allocateSwarm takes from the heap, counted by this program's own operator
// new: the memory check's count (swarmBytes) must be what is held after allocation, no array
// left out or counted with the wrong shape or element, and releaseSwarm must return all of it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "attrep/osprey.hpp"
#include "harness/program.hpp"
#include "hetero/kestrel.hpp"
#include "ortho/heron.hpp"

namespace {

// Bytes requested through operator new and not yet deleted, and the most there were at once.
std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

// Each block starts with its size, in a header that keeps the block's alignment.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* take(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) {
        return nullptr;
    }
    *static_cast<std::size_t*>(block) = size;
    const long long now = liveBytes += static_cast<long long>(size);
    long long peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + kHeader;
}

void give(void* pointer) {
    if (pointer == nullptr) {
        return;
    }
    char* block = static_cast<char*>(pointer) - kHeader;
    liveBytes -= static_cast<long long>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    void* pointer = take(size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    return take(size);
}
void operator delete(void* pointer) noexcept { give(pointer); }
void operator delete[](void* pointer) noexcept { give(pointer); }
void operator delete(void* pointer, std::size_t /*size*/) noexcept { give(pointer); }
void operator delete[](void* pointer, std::size_t /*size*/) noexcept { give(pointer); }
void operator delete(void* pointer, const std::nothrow_t& /*tag*/) noexcept { give(pointer); }
void operator delete[](void* pointer, const std::nothrow_t& /*tag*/) noexcept { give(pointer); }

namespace aviary::test {
namespace {

struct ArraysCase {
    const char* name;
    int D;
    int N;
    int k; // kestrel's window rows
    std::function<std::unique_ptr<harness::Algorithm>(harness::Context&, int k)> create;
    // Bytes allocateSwarm holds only while it runs: heron's full orthogonal array, M rows of
    // the M − 1 columns from which matrixL takes its D.
    long long (*scratch)(int D);
};

void PrintTo(const ArraysCase& c, std::ostream* os) { *os << c.name; }

long long none(int /*D*/) { return 0; }
long long fullOrthogonalArray(int D) {
    const long long M = ortho::Heron::rowsFor(D);
    return static_cast<long long>(sizeof(int)) * M * (M - 1);
}

std::unique_ptr<harness::Algorithm> osprey(harness::Context& context, int /*k*/) {
    return std::make_unique<attrep::Osprey>(context);
}
std::unique_ptr<harness::Algorithm> kestrel(harness::Context& context, int k) {
    auto algorithm = std::make_unique<hetero::Kestrel>(context);
    algorithm->parameters.k = k;
    return algorithm;
}
std::unique_ptr<harness::Algorithm> heron(harness::Context& context, int /*k*/) {
    return std::make_unique<ortho::Heron>(context);
}

// clang-format off
const ArraysCase kCases[] = {
    {"OspreyOneParticle", 10, 1, 0, osprey, none},
    {"Osprey", 100, 37, 0, osprey, none},
    {"KestrelWindowOfOne", 10, 3, 1, kestrel, none},
    // A window longer than the swarm: its rows follow k, not N.
    {"KestrelLongWindow", 30, 5, 1000, kestrel, none},
    {"HeronOneParticle", 10, 1, 0, heron, fullOrthogonalArray},
    // D = 50 fills 50 of M − 1 = 63 columns; D = 100, 100 of 127.
    {"Heron", 50, 9, 0, heron, fullOrthogonalArray},
    {"HeronLargestDimension", 100, 4, 0, heron, fullOrthogonalArray},
};
// clang-format on

class SwarmArrays : public ::testing::TestWithParam<ArraysCase> {};

TEST_P(SwarmArrays, CountIsWhatAllocationHoldsAndReleaseReturnsIt) {
    const ArraysCase& c = GetParam();
    harness::Context context;
    context.settings = {1, c.D, c.N, 1, 1, 1, true};
    std::unique_ptr<harness::Algorithm> algorithm = c.create(context, c.k);
    const double counted = algorithm->swarmBytes(context.settings);

    const long long before = liveBytes;
    peakBytes = before;
    algorithm->allocateSwarm();
    const long long held = liveBytes - before;
    const long long peak = peakBytes - before;
    algorithm->releaseSwarm();
    const long long left = liveBytes - before;

    EXPECT_EQ(counted, static_cast<double>(held + c.scratch(c.D)));
    // The check bounds the most the allocation holds at any moment, the scratch included.
    EXPECT_LE(static_cast<double>(peak), counted);
    EXPECT_EQ(left, 0);
}

INSTANTIATE_TEST_SUITE_P(Memory, SwarmArrays, ::testing::ValuesIn(kCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

} // namespace
} // namespace aviary::test
