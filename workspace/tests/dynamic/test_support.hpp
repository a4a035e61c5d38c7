#pragma once
// Helpers shared by the dynamic-value tests: evaluation that must succeed, and text checks.
#include <gtest/gtest.h>

#include <initializer_list>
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

// A table of calls and the pattern each value must match, every call drawn 50 times.
struct Case {
    const char* call;
    const char* pattern;  // nullptr: no value
};

inline void check(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        for (int i = 0; i < 50; ++i) {
            const auto v = evaluate(c.call);
            if (!c.pattern) {
                EXPECT_FALSE(v.has_value());
                break;
            }
            ASSERT_TRUE(v.has_value());
            EXPECT_TRUE(matches(*v, c.pattern)) << *v;
        }
    }
}

// Draws enough values that every check sees many outcomes.
constexpr int draws = 200;

}  // namespace tavrel::workspace::dynamic::testing
