#include "testsupport/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tavrel::testsupport {
namespace {

using namespace std::chrono_literals;

TEST(Eventually, EndsWhenTheConditionHoldsAndFailsPastTheLimit) {
    std::atomic<bool> set{false};
    std::thread setter([&] { set = true; });
    EXPECT_TRUE(eventually([&] { return set.load(); }, 10s));
    setter.join();

    int checks = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(eventually([&] { return ++checks < 0; }, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_GT(checks, 1);  // checked again until the limit, and once at it
}

}  // namespace
}  // namespace tavrel::testsupport
