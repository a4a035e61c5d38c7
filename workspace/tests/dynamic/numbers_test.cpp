#include <set>

#include "core/text/base64.hpp"
#include "workspace/dynamic/lists.hpp"
#include "workspace/tests/dynamic/test_support.hpp"

namespace tavrel::workspace::dynamic {
namespace {

using testing::matches;
using testing::must;

using testing::Case;
using testing::check;

TEST(DynamicNumbers, ReadArgumentsAndRanges) {
    check({
        {"$randomInt", "[0-9]{1,4}"},
        {"$randomInt(5, 5)", "5"},
        {"$randomInt(-10, -1)", "-([1-9]|10)"},
        {"$randomInt(+3, 3)", "3"},
        {"$randomInt(+-3, 3)", nullptr},
        {"$randomInt(-+3, 3)", nullptr},
        {"$randomInt(--3, 3)", nullptr},
        {"$randomInt(+, 3)", nullptr},
        {"$randomDigits(+-3)", nullptr},
        {"$randomInt(5000)", nullptr},
        {"$randomInt(1.5)", nullptr},
        {"$randomInt(3, 2)", nullptr},
        {"$randomInt(-9223372036854775808, 9223372036854775807)", "-?[0-9]+"},
        {"$randomInt(9223372036854775808)", nullptr},
        {"$randomFloat", "[0-9]{1,4}\\.[0-9]{2}"},
        {"$randomFloat(2.5, 2.5, 3)", "2\\.500"},
        {"$randomFloat(1, 2, 0)", "[12]"},
        {"$randomFloat(-1, 0, 1)", "-?(1\\.0|0\\.[0-9])"},
        {"$randomFloat(1e2, 1e2)", "100\\.00"},
        {"$randomFloat(1, 2, 11)", nullptr},
        {"$randomFloat(inf)", nullptr},
        {"$randomFloat(+-1, 2)", nullptr},
        {"$randomFloat(-+1, 2)", nullptr},
        {"$randomFloat(+.5, .5)", "0\\.50"},
        {"$randomFloat(nan)", nullptr},
        {"$randomFloat(2, 1)", nullptr},
        {"$randomFloat(-1.7e308, 1.7e308)", nullptr},
        // A number too small for a double reads as zero; one too large for it is refused.
        {"$randomFloat(1e-400, 1e-400, 1)", "0\\.0"},
        {"$randomFloat(2e-324, 2e-324, 1)", "0\\.0"},
        {"$randomFloat(5e-324, 5e-324, 1)", "0\\.0"},
        {"$randomFloat(100000e-329, 1, 0)", "[01]"},
        {"$randomFloat(0.0001e-320, 1, 0)", "[01]"},
        {"$randomFloat(1E-99999999999999999999, 1, 0)", "[01]"},
        {"$randomFloat(0.0001e312, 0.0001e312, 0)", "1[0-9]{308}"},
        {"$randomFloat(1.7976931348623157e308, 1.7976931348623157e308, 0)", "17976931348623157[0-9]{292}"},
        {"$randomFloat(1.8e308)", nullptr},
        {"$randomFloat(0.001e312)", nullptr},
        {"$randomFloat(1e99999999999999999999)", nullptr},
        {"$randomDigits", "[0-9]{6}"},
        {"$randomDigits(3)", "[0-9]{3}"},
        {"$randomDigits(0)", nullptr},
        {"$randomInt64", "-?[0-9]{1,19}"},
        {"$randomBoolean", "true|false"},
        {"$randomAlphaNumeric", "[a-z0-9]"},
        {"$randomString", "[A-Za-z0-9]{16}"},
        {"$randomPassword", "[A-Za-z0-9]{15}"},
        {"$randomPassword(100001)", nullptr},
        {"$randomStrongPassword", "[A-Za-z0-9!@#$%^&*=+?_-]{16}"},
        {"$randomStrongPassword(3)", nullptr},
        {"$randomBase64", "[A-Za-z0-9+/]{22}=="},
        {"$randomBase64(3)", "[A-Za-z0-9+/]{4}"},
        {"$randomSlug", "[a-z0-9]+-[a-z0-9]+-[a-z0-9]+"},
        {"$randomSlug(1)", "[a-z0-9]+"},
        {"$randomSlug(0)", nullptr},
    });
}

TEST(DynamicNumbers, DrawBothEndsOfSmallRanges) {
    std::set<std::string> ints, floats, booleans, negatives;
    for (int i = 0; i < testing::draws; ++i) {
        ints.insert(must("$randomInt(1, 3)"));
        floats.insert(must("$randomFloat(1, 2, 0)"));
        booleans.insert(must("$randomBoolean"));
        negatives.insert(must("$randomInt64").substr(0, 1) == "-" ? "neg" : "pos");
    }
    EXPECT_EQ(ints, (std::set<std::string>{"1", "2", "3"}));
    EXPECT_EQ(floats, (std::set<std::string>{"1", "2"}));
    EXPECT_EQ(booleans.size(), 2u);
    EXPECT_EQ(negatives.size(), 2u);
}

TEST(DynamicNumbers, StrongPasswordHoldsEveryClass) {
    for (int i = 0; i < 100; ++i) {
        const auto p = must("$randomStrongPassword(4)");
        ASSERT_EQ(p.size(), 4u);
        EXPECT_TRUE(matches(p, ".*[a-z].*") && matches(p, ".*[A-Z].*") && matches(p, ".*[0-9].*") &&
                    matches(p, ".*[!@#$%^&*=+?_-].*"))
            << p;
    }
}

TEST(DynamicNumbers, Base64DecodesToTheByteCount) {
    for (int n : {1, 3, 16, 1000}) {
        const auto text = must("$randomBase64(" + std::to_string(n) + ")");
        const auto bytes = text::base64_decode(text);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(bytes->size(), static_cast<std::size_t>(n));
    }
}

// Splits UTF-8 text into code points.
std::vector<std::string> code_points(const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

TEST(DynamicNumbers, UnicodeStringCoversEveryPool) {
    const std::string pools[] = {"àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿßœšžłćńśźőűĀĒĪŌŪ",
                                 "αβγδεζηθλμπσφωΩЖДЛПФЦЧШЩЫЯжщю",
                                 "漢字日本語中文東京北京你好世界こんにちはカタカナ한국어서울",
                                 "مرحباالعربيةشكراשלוםעבריתתודה",
                                 "नमस्तेहिन्दीகணினிสวัสดีไทย",
                                 "😀🚀🎉🔥🌍💡✅🍕🐱🦄"};
    auto pool_of = [&](const std::string& cp) {
        for (int p = 0; p < 6; ++p)
            for (const auto& x : code_points(pools[p]))
                if (x == cp) return p;
        return -1;
    };
    for (int i = 0; i < 50; ++i) {
        const auto six = code_points(must("$randomUnicodeString(6)"));
        ASSERT_EQ(six.size(), 6u);
        std::multiset<int> seen;
        for (const auto& cp : six) seen.insert(pool_of(cp));
        EXPECT_EQ(seen, (std::multiset<int>{0, 1, 2, 3, 4, 5}));
        const auto one = code_points(must("$randomUnicodeString(1)"));
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(pool_of(one[0]), 0);
    }
    EXPECT_EQ(code_points(must("$randomUnicodeString")).size(), 16u);
}

TEST(DynamicWords, SingleWordListKeepsOnlyLettersAndDigits) {
    const auto words = lists::single_words();
    EXPECT_EQ(words.size(), 337u);
    for (const auto w : words) EXPECT_TRUE(matches(std::string(w), "[A-Za-z0-9]+")) << w;
    EXPECT_NE(std::find(words.begin(), words.end(), "1080p"), words.end());
    EXPECT_NE(std::find(words.begin(), words.end(), "UTF8"), words.end());
    EXPECT_EQ(std::find(words.begin(), words.end(), "hard drive"), words.end());
}

}  // namespace
}  // namespace tavrel::workspace::dynamic
