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

// Each character of the alphabet stands for its place in it; every other byte, NUL and the high
// half included, is refused wherever it stands.
TEST(Base64, EachByteIsItsPlaceInTheAlphabetOrRefused) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        if (c == '=') continue;
        SCOPED_TRACE(b);
        const auto at = alphabet.find(c);
        const auto last = base64_decode(std::string("AAA") + c);
        const auto first = base64_decode(std::string(1, c) + "AAA");
        if (at == std::string_view::npos) {
            EXPECT_EQ(last, std::nullopt);
            EXPECT_EQ(first, std::nullopt);
            continue;
        }
        EXPECT_EQ(last, std::string("\0\0", 2) + static_cast<char>(at));
        EXPECT_EQ(first, std::string(1, static_cast<char>(at << 2)) + std::string("\0\0", 2));
    }
}

// The bits past the last byte must be zero: "g" and "8" end a group cleanly, "h" and "9" do not.
TEST(Base64, TheUnusedBitsOfTheLastGroupAreZero) {
    EXPECT_EQ(base64_decode("Zg=="), "f");
    EXPECT_EQ(base64_decode("Zh=="), std::nullopt);
    EXPECT_EQ(base64_decode("Zm8="), "fo");
    EXPECT_EQ(base64_decode("Zm9="), std::nullopt);
}

}  // namespace
}  // namespace tavrel::core::text
