#include "core/text/quote.hpp"

#include <gtest/gtest.h>

namespace tavrel::core::text {
namespace {

TEST(Quote, EscapesBackslashAndQuote) {
    struct Case {
        std::string_view in, kept, spaced;
    };
    constexpr Case cases[] = {
        {"", "", ""},
        {"plain value", "plain value", "plain value"},
        {R"(say "hi")", R"(say \"hi\")", R"(say \"hi\")"},
        {R"(C:\dir\)", R"(C:\\dir\\)", R"(C:\\dir\\)"},
        {R"(\")", R"(\\\")", R"(\\\")"},
        {"a\r\nX-Injected: 1", "a\r\nX-Injected: 1", "a  X-Injected: 1"},
        {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(escape_quoted(c.in), c.kept);
        EXPECT_EQ(escape_quoted(c.in, LineBreaks::as_space), c.spaced);
    }
}

}  // namespace
}  // namespace tavrel::core::text
