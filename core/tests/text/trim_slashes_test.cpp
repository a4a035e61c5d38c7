#include <gtest/gtest.h>

#include <string_view>

#include "core/text/trim.hpp"

namespace tavrel::core::text {
namespace {

TEST(TrimSlashes, DropsOnlyTheSlashesAtBothEnds) {
    struct Case {
        std::string_view in;
        std::string_view out;
    };
    const Case cases[] = {
        {"", ""},
        {"/", ""},
        {"///", ""},
        {"a", "a"},
        {"/a", "a"},
        {"a/", "a"},
        {"//a/b//", "a/b"},
        {"a//b", "a//b"},
        {" /a/ ", " /a/ "},  // white space is the caller's to trim first
        {"/\xc3\xa9t\xc3\xa9/", "\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_slashes(c.in), c.out) << "input: \"" << c.in << "\"";
}

}  // namespace
}  // namespace tavrel::core::text
