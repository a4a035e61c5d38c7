// Form texts, numbers and Authorization credentials as the practice routes read them.
#include <gtest/gtest.h>

#include "core/text/base64.hpp"
#include "testkit/forms.hpp"

namespace tavrel::testkit {
namespace {

TEST(PracticeForms, QueryPairsKeepOrderRepeatsAndUndecodableEscapes) {
    struct Case {
        std::string_view text;
        Pairs pairs;
    };
    const Case cases[] = {
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"a&b=", {{"a", ""}, {"b", ""}}},
        {"&&", {}},
        {"", {}},
        {"=x", {{"", "x"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"x+y=%2B", {{"x y", "+"}}},
        {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
        {"q=%", {{"q", "%"}}},
        {"q=%4", {{"q", "%4"}}},
        {"q=%zz", {{"q", "%zz"}}},
        {"q=%C3%A9", {{"q", "\xC3\xA9"}}},
        {"q=%FF", {{"q", "\xEF\xBF\xBD"}}},
        {"a;b=1", {{"a;b", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(practice_query_pairs(c.text), c.pairs);
    }
    EXPECT_EQ(query_map("a=1&a=2&b=x+y"), (QueryMap{{"a", "2"}, {"b", "x y"}}));
}

TEST(PracticeForms, NumberRuleTakesDigitsWithOnePlusWithinTheWidth) {
    struct Case {
        std::string_view text;
        std::uint64_t max;
        std::optional<std::uint64_t> value;
    };
    const Case cases[] = {
        {"7", UINT64_MAX, 7},
        {"+7", UINT64_MAX, 7},
        {"007", UINT64_MAX, 7},
        {"", UINT64_MAX, std::nullopt},
        {"+", UINT64_MAX, std::nullopt},
        {"-3", UINT64_MAX, std::nullopt},
        {"7ms", UINT64_MAX, std::nullopt},
        {" 7", UINT64_MAX, std::nullopt},
        {"++7", UINT64_MAX, std::nullopt},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, std::nullopt},
        {"65535", 65'535, 65'535},
        {"65536", 65'535, std::nullopt},
        {"4294967296", 4'294'967'295ULL, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_unsigned(c.text, c.max), c.value);
    }
}

TEST(PracticeForms, BasicCredentialsAreStrict) {
    const auto header = [](std::string value) { return core::http::Headers{{"authorization", std::move(value)}}; };
    const auto b64 = [](std::string_view s) { return core::text::base64_encode(s); };
    struct Case {
        std::string value;
        std::optional<std::pair<std::string, std::string>> creds;
    };
    const Case cases[] = {
        {"Basic " + b64("user:pass"), std::pair<std::string, std::string>{"user", "pass"}},
        {"Basic   " + b64("user:pass") + "  ", std::pair<std::string, std::string>{"user", "pass"}},
        {"Basic " + b64("u:p:q"), std::pair<std::string, std::string>{"u", "p:q"}},
        {"basic " + b64("user:pass"), std::nullopt},
        {"BASIC " + b64("user:pass"), std::nullopt},
        {"Basic " + b64("nocolon"), std::nullopt},
        {"Basic dXNlcjpwYXNzMQ", std::nullopt},  // padding missing
        {"Basic " + b64("\xFF:x"), std::nullopt},
        {"Basic " + b64("user:pass") + "\x01", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto got = basic_credentials(header(c.value));
        ASSERT_EQ(got.has_value(), c.creds.has_value());
        if (got) {
            EXPECT_EQ(got->user, c.creds->first);
            EXPECT_EQ(got->password, c.creds->second);
        }
    }
    EXPECT_FALSE(basic_credentials({}));
    // Only the first Authorization header counts.
    EXPECT_FALSE(basic_credentials({{"authorization", "Bearer x"}, {"authorization", "Basic " + b64("a:b")}}));
}

TEST(PracticeForms, SchemeCredentialsIgnoreCaseAndBearerKeepsItsTokenUntrimmed) {
    EXPECT_EQ(authorization_credentials({{"authorization", "dIgEsT  a=1 "}}, "Digest"), "a=1");
    EXPECT_FALSE(authorization_credentials({{"authorization", "Digest"}}, "Digest"));
    EXPECT_FALSE(authorization_credentials({{"authorization", "NTLM x\x7f"}}, "NTLM"));
    EXPECT_EQ(bearer_token({{"authorization", "Bearer  tok "}}), " tok ");
    EXPECT_EQ(bearer_token({{"authorization", "Bearer "}}), "");
    EXPECT_FALSE(bearer_token({{"authorization", "bearer tok"}}));
}

// A token is visible ASCII and tabs; a header value the server writes may hold any byte but the
// controls other than tab. Each end of each run, and the first byte past it.
TEST(PracticeForms, TheCharactersATokenAndAHeaderValueMayHold) {
    struct Case {
        std::string_view text;
        bool token;
        bool header_value;
    };
    const Case cases[] = {
        {"a\tb", true, true},    {"a b", true, true},     {"!~", true, true},
        {"a\x1f", false, false}, {"a\x08", false, false}, {"a\x0a", false, false},
        {"a\x7f", false, false}, {"a\x80", false, true},  {"a\xff", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        const std::string token(c.text);
        EXPECT_EQ(bearer_token({{"authorization", "Bearer " + token}}).has_value(), c.token);
        EXPECT_EQ(header_value_ok(c.text), c.header_value);
    }
}

TEST(PracticeForms, UnreservedCharactersStayAndEveryOtherByteIsEscaped) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"}, {"a b", "a%20b"},       {"+/?#&=", "%2B%2F%3F%23%26%3D"},
        {"\xc3\xa9", "%C3%A9"},       {"\x7f\x01", "%7F%01"}, {"", ""},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode_unreserved(text), encoded);
}

}  // namespace
}  // namespace tavrel::testkit
