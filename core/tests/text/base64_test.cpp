#include "core/text/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::core::text {
namespace {

// Every length of input, so each group boundary and both paddings are crossed.
TEST(Base64, EncodesAndDecodesEveryLengthOfInput) {
    struct Case {
        std::string_view bytes, text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\x01", "//4B"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), std::string(c.bytes));
    }
}

TEST(Base64, RefusesWhatIsNotWholeGroupsOfTheAlphabet) {
    for (std::string_view bad : {"Zg=", "Zm9vY", "Zg==Zg==", "Z===", "Zm9v!A==", "Zm=v", "Zm9vYg=x"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(base64_decode(bad), std::nullopt);
    }
}

}  // namespace
}  // namespace tavrel::core::text
