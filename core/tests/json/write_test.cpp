#include "core/json/write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tavrel::core::json {
namespace {

// What the rpc answers were written with before: write_compact gives exactly these bytes, floats apart.
std::string nlohmann_dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

void expect_same(const Json& v) { ASSERT_EQ(write_compact(v), nlohmann_dump(v)); }

std::string bytes_of(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out += static_cast<char>(b);
    return out;
}

TEST(WriteCompact, StringsMatchNlohmannAtEveryOffsetOfTheScan) {
    std::vector<std::string> cases = {
        "",
        "plain text",
        "\"quoted\"",
        "back\\slash",
        "\b\t\n\f\r",
        "\x7f",
        "caf\xc3\xa9",                            // é
        "\xe2\x82\xac",                           // €
        "\xf0\x9f\x98\x80",                       // an emoji, 4 bytes
        "line\xe2\x80\xa8separator\xe2\x80\xa9",  // U+2028, U+2029: kept as they are
        "\xef\xbf\xbd",                           // U+FFFD itself
        "\xef\xbb\xbf"
        "bom",
        "\x80",  // a lone continuation byte
        "\xff",
        "\xfe\xff",
        "\xc0\x80",  // an over-long NUL
        "\xc1\xbf",
        "\xc3",  // cut at the end
        "\xe2\x82",
        "\xf0\x9f\x98",
        "\xe2\x82"
        "A",  // cut, then a character that stands
        "\xe2\x28\xa1",
        "\xe0\x80\x80",  // over-long three bytes
        "\xe0\x9f\xbf",
        "\xed\xa0\x80",      // a surrogate
        "\xed\x9f\xbf",      // the last before the surrogates
        "\xf0\x8f\xbf\xbf",  // over-long four bytes
        "\xf4\x90\x80\x80",  // past U+10FFFF
        "\xf4\x8f\xbf\xbf",  // U+10FFFF
        "\xf5\x80\x80\x80",
        "\xf0\x9f\x98\"",  // a cut sequence before a quote
        "\xc3\\",
        "\xc3\xc3\xa9",
        "\xe2\x82\xe2\x82\xac",
    };
    for (int c = 0; c < 0x20; ++c) cases.push_back(std::string(1, static_cast<char>(c)));
    cases.push_back(std::string("nul\0inside", 10));
    for (const auto& text : cases) {
        // The special byte at each place of a 16-byte scan, and with runs after it.
        for (std::size_t lead = 0; lead <= 33; ++lead) {
            SCOPED_TRACE(testing::Message() << "case " << testing::PrintToString(text) << " after " << lead);
            expect_same(Json(std::string(lead, 'a') + text));
            expect_same(Json(std::string(lead, 'a') + text + std::string(20, 'b')));
            expect_same(Json(text + std::string(lead, 'z') + text));
        }
    }
}

TEST(WriteCompact, EveryPairOfBytesMatchesNlohmann) {
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const auto pair = bytes_of({a, b});
            SCOPED_TRACE(testing::Message() << a << " " << b);
            expect_same(Json(pair));
            expect_same(Json(std::string(15, 'x') + pair + "\xbf\x80" + std::string(17, 'y')));
        }
}

TEST(WriteCompact, RandomMixturesOfTrickyBytesMatchNlohmann) {
    // Bytes that start, continue, spoil or escape sequences, and plain ones to make runs.
    const std::string alphabet =
        bytes_of({'a',  'b',  ' ',  '"',  '\\', '\n', 0x01, 0x1f, 0x7f, 0x80, 0x8f, 0x90, 0x9f,
                  0xa0, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff});
    std::mt19937 gen(20261220);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> plain_run(0, 40);
    for (int round = 0; round < 20'000; ++round) {
        std::string text;
        const int pieces = round % 30;
        for (int i = 0; i < pieces; ++i) {
            text += alphabet[pick(gen)];
            if (i % 3 == 0) text.append(static_cast<std::size_t>(plain_run(gen)), 'q');
        }
        SCOPED_TRACE(testing::Message() << "round " << round << ": " << testing::PrintToString(text));
        expect_same(Json(text));
    }
}

TEST(WriteCompact, LongTextsMatchNlohmannAcrossTheEscapingBlocks) {
    // The writer escapes 16 KiB at a time: sequences, whole or spoilt, across that boundary.
    for (const std::string& tail : {std::string("\xf0\x9f\x98\x80"), std::string("\xe2\x82"),
                                    std::string("\xe2\x82\xac"), std::string("\"\\\n"), std::string("\xf0\x9f\x98")}) {
        for (std::size_t at = 16'380; at <= 16'390; ++at) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(tail) << " at " << at);
            expect_same(Json(std::string(at, 'r') + tail + std::string(40'000, 's') + tail));
        }
    }
    // A megabyte of small JSON records (a quote every few bytes), of control characters (the
    // longest escaped form) and of non-ASCII text.
    std::string records, controls, cyrillic;
    for (int i = 0; records.size() < 1'000'000; ++i)
        records += "{\"id\":" + std::to_string(i) + ",\"name\":\"item\",\"tags\":[\"a\",\"b\"]},";
    for (int i = 0; controls.size() < 200'000; ++i) controls += static_cast<char>(i % 0x20);
    while (cyrillic.size() < 300'000) cyrillic += "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 ";
    for (const auto* text : {&records, &controls, &cyrillic}) expect_same(Json(*text));
}

TEST(WriteCompact, ValuesOfEveryKindMatchNlohmann) {
    Json doc = Json::object();
    doc["null"] = nullptr;
    doc["yes"] = true;
    doc["no"] = false;
    doc["ints"] = {0, 1, -1, 42, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    doc["unsigned"] = {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()};
    doc["floats"] = {0.0, 0.1, -2.5, 3.14159, 100.0, 1.0 / 3};  // forms both write alike
    doc["empty"] = {{"array", Json::array()}, {"object", Json::object()}, {"string", ""}};
    doc["key \"with\" \\ escapes\n\x01\xff"] = "value";
    doc["zebra"] = 1;  // after the others: insertion order is kept
    doc["alpha"] = Json::array({Json::array({Json::array()}), Json::object({{"deep", {{"deeper", nullptr}}}})});
    doc["binary"] = Json::binary({1, 2, 3}, 7);
    expect_same(doc);
    for (const auto& item : doc) expect_same(item);
    expect_same(Json(7));
    expect_same(Json("top-level string"));
}

// Floats take their shortest digits in Ryu's layout: a whole number keeps ".0", positions from
// 1e-5 up to below 1e16 are written out, others take an exponent without "+" or leading zeros
// (nlohmann would write "1e+20" and "1e-07"); a float that is not finite is null.
TEST(WriteCompact, FloatsTakeTheShortestFormInRyusLayout) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.25, "0.25"},
        {1e20, "1e20"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},                    // the last whole power written out
        {1e16, "1e16"},                                  // the first with an exponent
        {1000000000000000.5, "1000000000000000.5"},      // sixteen whole digits and a fraction
        {10000000000000002.0, "1.0000000000000002e16"},  // seventeen take an exponent
        {9007199254740993.0, "9007199254740992.0"},
        {123456789012345680000.0, "1.2345678901234568e20"},
        {1e21, "1e21"},
        {1e300, "1e300"},
        {1e-4, "0.0001"},
        {1e-5, "0.00001"},  // the last small power written out
        {1e-6, "1e-6"},     // the first with an exponent
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {-1.7976931348623157e308, "-1.7976931348623157e308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(write_compact(Json(c.value)), c.text);
    }
    EXPECT_EQ(write_compact(Json{{"load", {1.0, 1e20}}}), R"({"load":[1.0,1e20]})");
}

// Whatever a float is written as reads back as the same float.
TEST(WriteCompact, WrittenFloatsReadBackAsTheSameValue) {
    std::mt19937_64 gen(20261229);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int round = 0; round < 200'000; ++round) {
        const auto pattern = bits(gen);
        double value = 0;
        std::memcpy(&value, &pattern, sizeof value);
        if (!std::isfinite(value)) continue;
        const auto text = write_compact(Json(value));
        const auto back = Json::parse(text);
        ASSERT_TRUE(back.is_number_float()) << text;
        ASSERT_EQ(std::memcmp(&value, &back.get_ref<const double&>(), sizeof value), 0) << text;
    }
}

TEST(WriteCompact, AppendsAfterWhatTheTextHolds) {
    std::string out = "prefix:";
    append_compact(out, Json{{"a", "b\"c"}});
    EXPECT_EQ(out, "prefix:{\"a\":\"b\\\"c\"}");
    std::string inner = "x";
    append_escaped(inner, "\t\xc3");
    EXPECT_EQ(inner, "x\\t\xef\xbf\xbd");
}

}  // namespace
}  // namespace tavrel::core::json
