#pragma once
// Helpers shared by the dynamic-value tests: evaluation that must succeed, and text checks.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "workspace/dynamic/dynamic.hpp"

namespace tavrel::workspace::dynamic::testing {

inline std::string must(std::string_view call) {
    auto v = evaluate(call);
    EXPECT_TRUE(v.has_value()) << call;
    return v.value_or("");
}

inline bool matches(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

// Draws enough values that every check sees many outcomes.
constexpr int draws = 200;

}  // namespace tavrel::workspace::dynamic::testing
