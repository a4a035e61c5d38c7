#include "formats/openapi/text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

#include "core/json/text_reader.hpp"

namespace tavrel::formats::openapi {
namespace {

Json text_json(std::string_view t) { return *json::parse_json(t); }

std::string whole_text(NumericBound::Whole w) {
    const bool negative = w < 0;
    std::string digits;
    do {
        const int d = static_cast<int>(w % 10);
        digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -d : d)));
        w /= 10;
    } while (w != 0);
    return negative ? "-" + digits : digits;
}

std::string bound_text(const NumericBound& b) {
    const auto* w = std::get_if<NumericBound::Whole>(&b.value);
    return (w ? "whole " + whole_text(*w) : fmt::format("double {}", std::get<double>(b.value))) +
           (b.exclusive ? " exclusive" : " inclusive");
}

TEST(OpenApiText, Identifiers) {
    const std::pair<const char*, const char*> camel[] = {
        {"pet_id", "petId"},          {"Pet-ID", "petId"},        {"X-Request-ID", "xRequestId"},
        {"HTTPServer", "httpServer"}, {"petId", "petId"},         {"--", ""},
        {"v2Api", "v2Api"},           {"ÉtatCivil", "étatCivil"},
    };
    for (auto [in, want] : camel) EXPECT_EQ(camel_identifier(in), want) << in;
    const std::pair<const char*, const char*> singular[] = {
        {"pets", "pet"},      {"categories", "category"}, {"CATEGORIES", "CATEGORY"},
        {"status", "status"}, {"address", "address"},     {"axis", "axis"},
        {"ies", "ie"},        {"user", "user"},           {"ties", "ty"},
    };
    for (auto [in, want] : singular) EXPECT_EQ(singular_noun(in), want) << in;
}

TEST(OpenApiText, UrlsAndEscapes) {
    EXPECT_EQ(normalize_base_url("  //api.test/v1///  "), "https://api.test/v1");
    EXPECT_EQ(normalize_base_url("/"), "");
    EXPECT_EQ(
        server_url(text_json(
            R"({"url":"https://{host}:{port}/{x}","variables":{"host":{"default":"h"},"port":{"default":8443}}})")),
        "https://h:8443/{x}");
    EXPECT_EQ(escape_keeping_placeholders("a b/{{c d}}é"), "a%20b%2F{{c d}}%C3%A9");
    EXPECT_EQ(escape_keeping_placeholders("{{open"), "%7B%7Bopen");
    EXPECT_EQ(percent_decode("abc"), std::nullopt);
    EXPECT_EQ(percent_decode("%7Bid%7D%zz"), "{id}%zz");
    EXPECT_EQ(percent_decode("%FF"), std::nullopt);
    EXPECT_EQ(media_type_essence(" Application/JSON ; charset=utf-8"), "application/json");
    EXPECT_TRUE(is_xml_media_type("application/atom+xml"));
    EXPECT_FALSE(is_xml_media_type("xml"));
    EXPECT_TRUE(is_xml_media_type("+xml"));
}

TEST(OpenApiText, ValueTexts) {
    EXPECT_EQ(value_text(text_json("null")), "");
    EXPECT_EQ(value_text(text_json(R"("a b")")), "a b");
    EXPECT_EQ(value_text(text_json(R"([1,"x",[2,3]])")), "1,x,2,3");
    EXPECT_EQ(value_text(text_json(R"({"b":1,"a":2})")), R"({"b":1,"a":2})");
    Json s = text_json(R"("{\"a\":1}")");
    EXPECT_EQ(sample_body_text(&s), "{\n  \"a\": 1\n}");
    Json plain = text_json(R"("{not json")");
    EXPECT_EQ(sample_body_text(&plain), R"("{not json")");
    EXPECT_EQ(sample_body_text(nullptr), "");
    EXPECT_EQ(collapse_spaces(" \t a \n\u00A0 b  "), "a b");
}

TEST(OpenApiText, CompactSizeIsTheWrittenLength) {
    const Json values[] = {
        text_json(R"({"a":[1,-20,3.25,1e300,true,false,null],"b":{},"c":[]})"),
        Json("quote \" back \\ tab \t nl \n cr \r bs \b ff \f nul \u0001 del \x7f"),
        Json("caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac"),
        Json("broken \xc3 and \xff\xfe bytes"),
        Json::object(
            {{"k\ney", Json::array({std::uint64_t{18446744073709551615u}, std::int64_t{-9223372036854775807 - 1}})}}),
        Json(0),
        // Numbers on either side of each added digit.
        Json::array({9, 10, 99, 100, 999, 1000, -9, -10, -99, -100}),
        Json::array({std::uint64_t{9999999999999999999u}, std::uint64_t{10000000000000000000u},
                     std::int64_t{-999999999999999999}, std::int64_t{-1000000000000000000}}),
        Json(-0.0),
        Json(""),
        Json::array(),
        Json::object(),
    };
    for (const auto& v : values)
        EXPECT_EQ(compact_json_size(v), v.dump(-1, ' ', false, Json::error_handler_t::replace).size())
            << v.dump(-1, ' ', true, Json::error_handler_t::replace);
}

TEST(OpenApiText, SchemaFunctions) {
    EXPECT_EQ(schema_type(text_json(R"({"type":["null","string"]})")), "string");
    EXPECT_EQ(schema_type(text_json(R"({"type":["null"]})")), "null");
    EXPECT_EQ(schema_type(text_json(R"({"additionalProperties":true})")), "object");
    EXPECT_EQ(schema_type(text_json(R"({"format":"int64"})")), "integer");
    EXPECT_EQ(schema_type(text_json("{}")), std::nullopt);
    EXPECT_EQ(*schema_example(text_json(R"({"example":null,"examples":[3],"default":4})")), 3);
    EXPECT_EQ(*schema_example(text_json(R"({"enum":[null,"b"]})")), "b");
    EXPECT_EQ(schema_example(text_json(R"({"enum":[null]})")), nullptr);

    // The bound as "whole <digits>" or "double <number>", then "exclusive" or "inclusive"; "" for none.
    struct B {
        const char* schema;
        bool lower;
        const char* bound;
    };
    const B bounds[] = {
        {R"({"minimum":1,"exclusiveMinimum":true})", true, "whole 1 exclusive"},
        {R"({"minimum":1,"exclusiveMinimum":3})", true, "whole 3 exclusive"},
        {R"({"maximum":10,"exclusiveMaximum":12})", false, "whole 10 inclusive"},
        {R"({"minimum":5,"exclusiveMinimum":5})", true, "whole 5 exclusive"},
        {R"({"minimum":"5"})", true, ""},
        {R"({"minimum":2.5})", true, "double 2.5 inclusive"},
        {R"({"minimum":5.0,"exclusiveMinimum":5})", true, "whole 5 exclusive"},
        {R"({"minimum":3,"exclusiveMinimum":2.5})", true, "whole 3 inclusive"},
        {R"({"minimum":2.5,"exclusiveMinimum":3})", true, "whole 3 exclusive"},
        {R"({"maximum":3,"exclusiveMaximum":3.0})", false, "double 3 exclusive"},
        {R"({"maximum":3,"exclusiveMaximum":2.999})", false, "double 2.999 exclusive"},
        // Whole numbers a double cannot hold are kept and compared exactly: as doubles both of
        // these bounds read 2^53, and the exclusive one would win.
        {R"({"minimum":9007199254740993,"exclusiveMinimum":9007199254740992})", true,
         "whole 9007199254740993 inclusive"},
        {R"({"maximum":9007199254740993,"exclusiveMaximum":9007199254740994})", false,
         "whole 9007199254740993 inclusive"},
        {R"({"minimum":9007199254740993,"exclusiveMinimum":9007199254740993})", true,
         "whole 9007199254740993 exclusive"},
        {R"({"minimum":9007199254740993,"exclusiveMinimum":9007199254740992.0})", true,
         "whole 9007199254740993 inclusive"},
        {R"({"maximum":18446744073709551615})", false, "whole 18446744073709551615 inclusive"},
        {R"({"minimum":-9223372036854775808,"exclusiveMinimum":true})", true, "whole -9223372036854775808 exclusive"},
    };
    for (const auto& b : bounds) {
        SCOPED_TRACE(b.schema);
        auto r = b.lower ? numeric_bound(text_json(b.schema), "minimum", "exclusiveMinimum", true)
                         : numeric_bound(text_json(b.schema), "maximum", "exclusiveMaximum", false);
        EXPECT_EQ(r ? bound_text(*r) : std::string(), b.bound);
    }
    Json above = text_json(R"({"minimum":1,"exclusiveMinimum":true})");
    EXPECT_EQ(*sample_by_type("integer", &above, "n"), 2);
    // Under a maximum: 0 while the maximum allows it, else the highest value below it.
    for (const auto& [schema, type, sample] : std::vector<std::tuple<const char*, const char*, Json>>{
             {R"({"maximum":0})", "integer", 0},
             {R"({"exclusiveMaximum":0})", "integer", -1},
             {R"({"maximum":0,"exclusiveMaximum":true})", "number", -1.0},
             {R"({"exclusiveMaximum":0.5})", "integer", 0},
             {R"({"maximum":-3})", "integer", -3},
             {R"({"exclusiveMaximum":-3})", "integer", -4},
         }) {
        Json s = text_json(schema);
        EXPECT_EQ(*sample_by_type(type, &s, "n"), sample) << schema;
    }
    // Between two bounds the sample is one the schema takes: the least value the minimum allows
    // while the maximum allows it too, else (a number above an exclusive minimum) the middle.
    for (const auto& [schema, type, sample] : std::vector<std::tuple<const char*, const char*, Json>>{
             {R"({"exclusiveMinimum":0,"exclusiveMaximum":1})", "number", 0.5},
             {R"({"exclusiveMinimum":0,"exclusiveMaximum":1.0000001})", "number", 1.0},
             {R"({"exclusiveMinimum":0,"maximum":1})", "number", 1.0},
             {R"({"exclusiveMinimum":0,"maximum":0.999})", "number", 0.4995},
             {R"({"minimum":0,"exclusiveMinimum":true,"maximum":1,"exclusiveMaximum":true})", "number", 0.5},
             {R"({"minimum":2,"maximum":2})", "number", 2.0},
             {R"({"minimum":2,"exclusiveMaximum":3})", "number", 2.0},
             {R"({"exclusiveMinimum":-1,"exclusiveMaximum":0})", "number", -0.5},
             {R"({"exclusiveMinimum":0,"exclusiveMaximum":2})", "integer", 1},
             {R"({"exclusiveMinimum":0,"maximum":1})", "integer", 1},
             {R"({"exclusiveMinimum":0.5,"exclusiveMaximum":1.5})", "integer", 1},
             {R"({"minimum":0.5,"maximum":1})", "integer", 1},
             {R"({"minimum":-2.5,"exclusiveMaximum":-1})", "integer", -2},
         }) {
        Json s = text_json(schema);
        EXPECT_EQ(*sample_by_type(type, &s, "n"), sample) << schema;
    }
    // Past 2^53 one more rounds back onto a bound written as a double: the sample is then the next
    // number a double holds, in the 3.0 (boolean) and 3.1 (numeric) forms alike, for integers and
    // numbers, beside the bound as a maximum too. A bound written as a whole number is kept exactly
    // (the next table). The sample is written as the text a validator reads.
    struct Far {
        const char* schema;
        const char* type;
        const char* sample;
    };
    const Far far[] = {
        {R"({"exclusiveMinimum":0.5})", "number", "1.5"},
        {R"({"exclusiveMinimum":0.5})", "integer", "1"},
        {R"({"exclusiveMinimum":9007199254740991})", "integer", "9007199254740992"},
        {R"({"exclusiveMinimum":9007199254740992})", "integer", "9007199254740993"},
        {R"({"exclusiveMinimum":9007199254740991})", "number", "9.007199254740992e+15"},
        {R"({"exclusiveMinimum":9007199254740992.0})", "number", "9.007199254740994e+15"},
        {R"({"minimum":1e17,"exclusiveMinimum":true})", "integer", "100000000000000016"},
        {R"({"minimum":1e17,"exclusiveMinimum":true})", "number", "1.0000000000000002e+17"},
        {R"({"exclusiveMinimum":1e17})", "integer", "100000000000000016"},
        {R"({"exclusiveMinimum":1e17})", "number", "1.0000000000000002e+17"},
        {R"({"exclusiveMinimum":1e17,"maximum":1e18})", "integer", "100000000000000016"},
        {R"({"exclusiveMinimum":-1e17})", "integer", "-99999999999999984"},
        {R"({"minimum":1e300,"exclusiveMinimum":true})", "number", "1.0000000000000002e+300"},
        {R"({"exclusiveMaximum":-9007199254740991})", "integer", "-9007199254740992"},
        {R"({"exclusiveMaximum":-9007199254740992})", "integer", "-9007199254740993"},
        {R"({"exclusiveMaximum":-9007199254740992.0})", "integer", "-9007199254740994"},
        {R"({"maximum":-1e17,"exclusiveMaximum":true})", "number", "-1.0000000000000002e+17"},
        {R"({"exclusiveMaximum":-1e17})", "integer", "-100000000000000016"},
        // Past a 64-bit integer: the whole number the bound gives, unsigned while it fits.
        {R"({"minimum":1e19})", "integer", "10000000000000000000"},
        {R"({"exclusiveMinimum":1e19})", "integer", "10000000000000002048"},
        {R"({"minimum":1e20})", "integer", "1e+20"},
        {R"({"maximum":-1e19})", "integer", "-1e+19"},
    };
    for (const auto& c : far) {
        SCOPED_TRACE(std::string(c.schema) + " " + c.type);
        Json s = text_json(c.schema);
        const auto sample = sample_by_type(c.type, &s, "n");
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->dump(), c.sample);
        const double value = sample->get<double>();
        if (std::string_view(c.type) != "integer") EXPECT_TRUE(sample->is_number_float());
        else if (value >= -9.2e18 && value < 1.8e19) EXPECT_TRUE(sample->is_number_integer());
        else EXPECT_EQ(value, std::floor(value));
    }
    Json lim = text_json(R"({"maxLength":3})");
    EXPECT_EQ(*sample_by_type("string", &lim, "description"), "des");
}

// A bound written as a whole number is kept exactly, where a double holds only every other whole
// number past 2^53 and none but a few near 2^63: the sample is the last value the schema allows
// (the bound, or the one next to an exclusive bound) and never the first it refuses, in the 3.0
// (boolean) and 3.1 (numeric) forms alike. Two bounds that leave one value give that value.
TEST(OpenApiText, WholeBoundsAreKeptExactly) {
    struct Case {
        const char* schema;
        const char* type;
        const char* sample;
    };
    const Case cases[] = {
        // 2^53 + 1.
        {R"({"minimum":9007199254740993})", "integer", "9007199254740993"},
        {R"({"exclusiveMinimum":9007199254740993})", "integer", "9007199254740994"},
        {R"({"minimum":9007199254740993,"exclusiveMinimum":true})", "integer", "9007199254740994"},
        {R"({"exclusiveMinimum":9007199254740992})", "integer", "9007199254740993"},
        {R"({"minimum":9007199254740992,"exclusiveMinimum":true})", "integer", "9007199254740993"},
        {R"({"minimum":9007199254740993,"maximum":9007199254740993})", "integer", "9007199254740993"},
        {R"({"exclusiveMinimum":9007199254740992,"exclusiveMaximum":9007199254740994})", "integer", "9007199254740993"},
        {R"({"minimum":9007199254740992,"exclusiveMinimum":true,"maximum":9007199254740994,)"
         R"("exclusiveMaximum":true})",
         "integer", "9007199254740993"},
        {R"({"maximum":-9007199254740993})", "integer", "-9007199254740993"},
        {R"({"exclusiveMaximum":-9007199254740993})", "integer", "-9007199254740994"},
        {R"({"maximum":-9007199254740993,"exclusiveMaximum":true})", "integer", "-9007199254740994"},
        {R"({"exclusiveMaximum":-9007199254740992})", "integer", "-9007199254740993"},
        {R"({"maximum":-9007199254740992,"exclusiveMaximum":true})", "integer", "-9007199254740993"},
        // A number sample is the same whole number, written as an integer where a double would
        // change it.
        {R"({"minimum":9007199254740993})", "number", "9007199254740993"},
        {R"({"exclusiveMinimum":9007199254740992})", "number", "9007199254740993"},
        {R"({"minimum":9007199254740992,"exclusiveMinimum":true})", "number", "9007199254740993"},
        {R"({"minimum":9007199254740993,"maximum":9007199254740993})", "number", "9007199254740993"},
        {R"({"exclusiveMaximum":-9007199254740992})", "number", "-9007199254740993"},
        {R"({"exclusiveMinimum":9007199254740993})", "number", "9.007199254740994e+15"},
        {R"({"minimum":9007199254740993,"exclusiveMaximum":9007199254740993.5})", "number", "9007199254740993"},
        // Near the largest signed 64-bit integer, and past it while an unsigned one holds it.
        {R"({"minimum":9223372036854775806})", "integer", "9223372036854775806"},
        {R"({"exclusiveMinimum":9223372036854775806})", "integer", "9223372036854775807"},
        {R"({"minimum":9223372036854775806,"exclusiveMinimum":true})", "integer", "9223372036854775807"},
        {R"({"minimum":9223372036854775807,"maximum":9223372036854775807})", "integer", "9223372036854775807"},
        {R"({"exclusiveMinimum":9223372036854775806,"exclusiveMaximum":9223372036854775808})", "integer",
         "9223372036854775807"},
        {R"({"exclusiveMinimum":9223372036854775807})", "integer", "9223372036854775808"},
        {R"({"minimum":9223372036854775807,"exclusiveMinimum":true})", "integer", "9223372036854775808"},
        {R"({"minimum":18446744073709551615})", "integer", "18446744073709551615"},
        // Near the smallest signed 64-bit integer.
        {R"({"minimum":-9223372036854775807})", "integer", "-9223372036854775807"},
        {R"({"exclusiveMinimum":-9223372036854775808})", "integer", "-9223372036854775807"},
        {R"({"minimum":-9223372036854775808,"exclusiveMinimum":true})", "integer", "-9223372036854775807"},
        {R"({"maximum":-9223372036854775808})", "integer", "-9223372036854775808"},
        {R"({"exclusiveMaximum":-9223372036854775807})", "integer", "-9223372036854775808"},
        {R"({"maximum":-9223372036854775807,"exclusiveMaximum":true})", "integer", "-9223372036854775808"},
        {R"({"minimum":-9223372036854775808,"maximum":-9223372036854775808})", "integer", "-9223372036854775808"},
        {R"({"maximum":-9223372036854775807})", "integer", "-9223372036854775807"},
        // No 64-bit integer is left: the nearest double on the allowed side, a whole number.
        {R"({"exclusiveMinimum":18446744073709551615})", "integer", "1.8446744073709552e+19"},
        {R"({"exclusiveMaximum":-9223372036854775808})", "integer", "-9.223372036854778e+18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.schema) + " " + c.type);
        Json s = text_json(c.schema);
        const auto sample = sample_by_type(c.type, &s, "n");
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->dump(), c.sample);
    }
}

}  // namespace
}  // namespace tavrel::formats::openapi
