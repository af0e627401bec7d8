#pragma once
// What a log writer puts into a file: write runs on a fresh stream over a scratch file.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "harness/log.hpp"
#include "support.hpp"

namespace aviary::test {

inline std::string written(const std::function<void(harness::LogStream&)>& write) {
    ScratchDir dir;
    {
        harness::LogStream out;
        EXPECT_TRUE(out.open("log.txt"));
        write(out);
        EXPECT_TRUE(out.close());
    }
    return readFile("log.txt");
}

} // namespace aviary::test
