// Reading records from YAML through the record engine: what each node reads as, the error texts
// with their paths and positions, aliases, and the limits on nesting and on alias expansion.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/json/buffered.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/tests/yaml/sample_records.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::workspace::yaml {
namespace {

using testing::SampleRequest;

// A record holding any value, to read whole subtrees.
struct Bag {
    Json value;
    static constexpr std::string_view record_name = "Bag";
    static constexpr auto fields() { return std::tuple{rec::field("value", &Bag::value)}; }
};

SampleRequest read_ok(std::string_view text) {
    auto r = from_yaml_text<SampleRequest>(text);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : SampleRequest{};
}

std::string read_error(std::string_view text) {
    auto r = from_yaml_text<SampleRequest>(text);
    return r ? std::string("<read>") : r.error().text();
}

struct ErrorCase {
    std::string_view yaml;
    std::string_view error;
};

// clang-format off
constexpr ErrorCase kErrors[] = {
    // The root: an empty text has no position, a file of comments is placed at its end.
    {"", "missing field `name`"},
    {"# nothing here\n", "missing field `name` at line 2 column 1"},
    {"- a\n", "invalid type: sequence, expected struct Request"},
    {"abc", "invalid type: string \"abc\", expected struct Request"},
    {"~", "invalid type: unit value, expected struct Request"},
    {"name: a\nname: b\n", "duplicate field `name`"},
    {"url: x\n", "missing field `name`"},
    {"Name: x\n", "missing field `name`"},
    // Numbers must be plain, unsigned and in range.
    {"name: a\nseq: '5'\n", "seq: invalid type: string \"5\", expected u32 at line 2 column 6"},
    {"name: a\nseq: -1\n", "seq: invalid type: integer `-1`, expected u32 at line 2 column 6"},
    {"name: a\nseq: 1.5\n", "seq: invalid type: floating point `1.5`, expected u32 at line 2 column 6"},
    {"name: a\nseq: 2.0\n", "seq: invalid type: floating point `2.0`, expected u32 at line 2 column 6"},
    {"name: a\nseq: 007\n", "seq: invalid type: string \"007\", expected u32 at line 2 column 6"},
    {"name: a\nseq: 4294967296\n", "seq: invalid value: integer `4294967296`, expected u32 at line 2 column 6"},
    {"name: a\nseq: 18446744073709551616\n",
     "seq: invalid type: integer `18446744073709551616`, expected u32 at line 2 column 6"},
    {"name: a\nseq: 1234567890123456789012345678901234567890\n",
     "seq: invalid type: integer `1234567890123456789012345678901234567890`, expected u32 at line 2 column 6"},
    {"name: a\nseq: 0xffffffffffffffffffffffffffffffff\n",
     "seq: invalid type: integer `340282366920938463463374607431768211455`, expected u32 at line 2 column 6"},
    {"name: a\nseq:\n", "seq: invalid type: unit value, expected u32 at line 2 column 5"},
    {"name: a\nseq: 'a\"b'\n", "seq: invalid type: string \"a\\\"b\", expected u32 at line 2 column 6"},
    {"name: a\nexamples:\n- name: e\n  status: 70000\n",
     "examples[0].status: invalid value: integer `70000`, expected u16 at line 4 column 11"},
    {"name: a\nratio: abc\n", "ratio: invalid type: string \"abc\", expected f64 at line 2 column 8"},
    // Booleans: the six plain words only.
    {"name: a\nsettings:\n  followRedirects: 'true'\n",
     "settings.followRedirects: invalid type: string \"true\", expected a boolean at line 3 column 20"},
    {"name: a\nsettings:\n  followRedirects: yes\n",
     "settings.followRedirects: invalid type: string \"yes\", expected a boolean at line 3 column 20"},
    {"name: a\nsettings:\n  timeoutMs: true\n",
     "settings.timeoutMs: invalid type: boolean `true`, expected u64 at line 3 column 14"},
    // Records and lists: an empty value is fine, a null or another kind is not.
    {"name: a\nsettings: ~\n", "settings: invalid type: unit value, expected struct RequestSettings at line 2 column 11"},
    {"name: a\nsettings: []\n", "settings: invalid type: sequence, expected struct RequestSettings at line 2 column 11"},
    {"name: a\nheaders: ~\n", "headers: invalid type: unit value, expected a sequence at line 2 column 10"},
    {"name: a\nheaders: null\n", "headers: invalid type: unit value, expected a sequence at line 2 column 10"},
    {"name: a\nheaders: {}\n", "headers: invalid type: map, expected a sequence at line 2 column 10"},
    {"name: a\nheaders: 5\n", "headers: invalid type: integer `5`, expected a sequence at line 2 column 10"},
    {"name: a\nheaders: \"\"\n", "headers: invalid type: string \"\", expected a sequence at line 2 column 10"},
    {"name: a\nheaders:\n- key: A\n  value: [1]\n",
     "headers[0].value: invalid type: sequence, expected a string at line 4 column 10"},
    {"name: a\nheaders:\n- key: A\n- ~\n",
     "headers[1]: invalid type: unit value, expected struct KeyValue at line 4 column 3"},
    {"name: a\ntags: [a, [b]]\n", "tags[1]: invalid type: sequence, expected a string at line 2 column 11"},
    // Missing and duplicate keys point at the start of their mapping.
    {"name: a\nscripts:\n  preRequest: x\n  preRequest: x\n",
     "scripts: duplicate field `preRequest` at line 3 column 3"},
    {"name: a\nexamples:\n- status: 201\n", "examples[0]: missing field `name` at line 3 column 3"},
    {"name: a\nexamples:\n- name: e\n-\n", "examples[1]: missing field `name` at line 4 column 2"},
    {"name: a\nopenapi: {}\n", "openapi: missing field `operation` at line 2 column 10"},
    // Keys: collections are refused where they stand, under the mapping's path.
    {"name: a\nscripts:\n  {x: 1}: 2\n", "scripts: invalid type: map, expected field identifier at line 3 column 3"},
    {"name: a\nscripts:\n  [x]: 2\n", "scripts: invalid type: sequence, expected field identifier at line 3 column 3"},
    // Enumeration values.
    {"name: a\nkind: GRPC\n",
     "kind: unknown variant `GRPC`, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `mqtt`, "
     "`grpc`, `socketio`, `mcp` at line 2 column 7"},
    {"name: a\nkind:\n",
     "kind: unknown variant ``, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `mqtt`, "
     "`grpc`, `socketio`, `mcp` at line 2 column 6"},
    {"name: a\nkind: !grpc grpc\n", "kind: invalid value: string \"grpc\", expected null at line 2 column 7"},
    {"name: a\nkind: !grpc ''\n", "kind: invalid value: string \"\", expected null at line 2 column 7"},
    {"name: a\nkind: !nope x\n",
     "kind: unknown variant `nope`, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `mqtt`, "
     "`grpc`, `socketio`, `mcp` at line 2 column 7"},
    {"name: a\nkind: {a: 1}\n", "kind: invalid type: map, expected a YAML tag starting with '!' at line 2 column 7"},
    {"name: a\nkind: !grpc {}\n", "kind: invalid type: map, expected unit at line 2 column 7"},
    {"name: a\nsettings:\n  httpVersion: '~'\n",
     "settings.httpVersion: unknown variant `~`, expected one of `auto`, `http1`, `http2`, `http3` at line 3 column 16"},
    // A text that is not a null word keeps the value present, under the null tag too; it is then
    // read as written (the tag says nothing to the readers of numbers, names or texts).
    {"name: a\nsettings:\n  httpVersion: !!null x\n",
     "settings.httpVersion: unknown variant `x`, expected one of `auto`, `http1`, `http2`, `http3` at line 3 column "
     "16"},
    {"name: a\nsettings:\n  timeoutMs: !!null 5x\n",
     "settings.timeoutMs: invalid type: string \"5x\", expected u64 at line 3 column 14"},
    // Any other tag keeps an optional value present, over a null word or an empty text too.
    {"name: a\nsettings:\n  timeoutMs: !!null\n",
     "settings.timeoutMs: invalid type: unit value, expected u64 at line 3 column 14"},
    {"name: a\nsettings:\n  timeoutMs: !!str ~\n",
     "settings.timeoutMs: invalid type: unit value, expected u64 at line 3 column 14"},
    {"name: a\nsettings:\n  timeoutMs: !!int null\n",
     "settings.timeoutMs: invalid type: unit value, expected u64 at line 3 column 14"},
    {"name: a\nsettings:\n  timeoutMs: !x ~\n",
     "settings.timeoutMs: invalid type: unit value, expected u64 at line 3 column 14"},
    {"name: a\nopenapi: !!str null\n",
     "openapi: invalid type: unit value, expected struct OpenApiOperation at line 2 column 10"},
    // Aliases: errors inside carry the alias's path and the anchored node's position.
    {"x: &h\n  - key: 5\n    value: [1]\nname: a\nheaders: *h\n",
     "headers[0].value: invalid type: sequence, expected a string at line 3 column 12"},
    {"name: *nope\n", "unknown anchor at line 1 column 7"},
    // The document as a whole.
    {"name: a\n  b: c\n", "mapping values are not allowed in this context at line 2 column 4"},
    {"name: a\nx: [y\n",
     "did not find expected ',' or ']' at line 3 column 1, while parsing a flow sequence at line 2 column 4"},
    {"name: a\n---\nname: b\n", "deserializing from YAML containing more than one document is not supported"},
    {"name: a\n---\n: : :\n", "deserializing from YAML containing more than one document is not supported"},
    {"\xff", "invalid leading UTF-8 octet"},
    {"name: a\n\xff", "invalid leading UTF-8 octet at position 8"},
};
// clang-format on

TEST(YamlSource, ErrorsNameThePathAndThePosition) {
    for (const auto& c : kErrors) {
        SCOPED_TRACE(c.yaml);
        EXPECT_EQ(read_error(c.yaml), c.error);
    }
}

TEST(YamlSource, ARecordOfOnlyItsRequiredKeyTakesEveryDefault) {
    SampleRequest want;
    want.name = "a";
    EXPECT_EQ(read_ok("name: a\n"), want);
    EXPECT_EQ(read_ok("{name: a, settings: , headers: [], scripts: {}, openapi: ~}"), want);
    EXPECT_EQ(read_ok("name: a\nsettings:\nheaders:\nscripts:\nopenapi: null\nexamples:\n"), want);
}

TEST(YamlSource, EnumerationValuesAreNamesOrTags) {
    constexpr std::pair<std::string_view, RequestKind> kCases[] = {
        {"grpc", RequestKind::grpc},       {"'grpc'", RequestKind::grpc},   {"\"grpc\"", RequestKind::grpc},
        {"!grpc", RequestKind::grpc},      {"!grpc ~", RequestKind::grpc},  {"!grpc null", RequestKind::grpc},
        {"|-\n  mqtt", RequestKind::mqtt}, {"!!str sse", RequestKind::sse},
    };
    for (const auto& [text, kind] : kCases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_ok("name: a\nkind: " + std::string(text) + "\n").kind, kind);
    }
}

TEST(YamlSource, NumbersAreUnsignedPlainScalarsOfAnyBase) {
    constexpr std::pair<std::string_view, std::uint32_t> kCases[] = {
        {"0", 0},       {"+7", 7},
        {"0x1F", 31},   {"0o17", 15},
        {"0b101", 5},   {"4294967295", 4294967295u},
        {"!!int 9", 9}, {"!!int |-\n  12", 12},
    };
    for (const auto& [text, n] : kCases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_ok("name: a\nseq: " + std::string(text) + "\n").seq, n);
    }
    constexpr std::pair<std::string_view, double> kFloats[] = {
        {"1.5", 1.5},     {".5", 0.5}, {"+1.", 1.0},         {"1e3", 1000.0},
        {"-2E-2", -0.02}, {"5", 5.0},  {"-.inf", -INFINITY}, {".Inf", INFINITY},
    };
    for (const auto& [text, f] : kFloats) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_ok("name: a\nratio: " + std::string(text) + "\n").ratio, f);
    }
    EXPECT_TRUE(std::isnan(read_ok("name: a\nratio: .NaN\n").ratio));
}

TEST(YamlSource, OptionalValuesAreAbsentOnlyForPlainNulls) {
    struct Case {
        std::string_view value;
        std::optional<std::uint64_t> timeout;
    };
    constexpr Case kCases[] = {{"", {}},         {"~", {}},           {"null", {}},   {"Null", {}},   {"NULL", {}},
                               {"!!null ~", {}}, {"!!null Null", {}}, {"5000", 5000}, {"!!int 7", 7}, {"!!str 7", 7}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(read_ok("name: a\nsettings:\n  timeoutMs: " + std::string(c.value) + "\n").settings.timeout_ms,
                  c.timeout);
    }
    EXPECT_EQ(read_ok("name: a\nsettings:\n  httpVersion: !http2\n").settings.http_version, HttpVersionPref::http2);
    EXPECT_EQ(read_ok("name: a\nsettings: {followRedirects: False}\n").settings.follow_redirects, false);
    EXPECT_EQ(read_ok("name: a\nnote: null\n").note, std::nullopt);
    EXPECT_EQ(read_ok("name: a\nnote: 'null'\n").note, "null");
    EXPECT_EQ(read_ok("name: a\nnote: ''\n").note, "");
    // Under a tag only the null tag over a null word is absent; any other tagged scalar is
    // present and read as written.
    EXPECT_EQ(read_ok("name: a\nnote: !!null NULL\n").note, std::nullopt);
    EXPECT_EQ(read_ok("name: a\nnote: !!null x\n").note, "x");
    EXPECT_EQ(read_ok("name: a\nnote: !!null\n").note, "");
    EXPECT_EQ(read_ok("name: a\nnote: !!str ~\n").note, "~");
    EXPECT_EQ(read_ok("name: a\nnote: !!str null\n").note, "null");
    EXPECT_EQ(read_ok("name: a\nnote: !!str\n").note, "");
    EXPECT_EQ(read_ok("name: a\nnote: !x Null\n").note, "Null");
    EXPECT_EQ(read_ok("name: a\nnote: !!str 'null'\n").note, "null");
    EXPECT_EQ(read_ok("name: a\nsettings:\n  timeoutMs: !!null 7\n").settings.timeout_ms, 7u);
}

TEST(YamlSource, TextIsAnyScalarTakenAsWritten) {
    constexpr std::pair<std::string_view, std::string_view> kCases[] = {
        {"null", "null"},
        {"~", "~"},
        {"123", "123"},
        {"1.50", "1.50"},
        {"true", "true"},
        {"", ""},
        {"''", ""},
        {"\"a\\tb\"", "a\tb"},
        {"'it''s'", "it's"},
        {"|\n  a\n  b\n", "a\nb\n"},
        {">\n  a\n  b\n", "a b\n"},
        {"!!str 5", "5"},
        {"!x y", "y"},
    };
    for (const auto& [text, want] : kCases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_ok("name: a\ndocs: " + std::string(text) + "\n").docs, want);
    }
    EXPECT_EQ(read_ok("name: a\ntags: [5, true, ~, \"\"]\n").tags, (std::vector<std::string>{"5", "true", "~", ""}));
}

TEST(YamlSource, KeysAreExactAndUnknownKeysAreSkippedWhole) {
    // Any scalar style names the same key; an alias key is followed; "<<" merges nothing.
    auto r = read_ok("'name': a\nx: &k url\n*k : http://h\nbase: &b {method: POST, seq: 3}\n<<: *b\n");
    EXPECT_EQ(r.url, "http://h");
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.seq, 0u);
    // Unknown keys may hold anything, repeat, or be numbers and nulls.
    r = read_ok("b: &b z\nname: a\nfoo: {bar: [1, {x: *b}]}\nfoo: 2\n1: x\n~: y\n'': z\nMethod: POST\n");
    EXPECT_EQ(r.method, "GET");
}

TEST(YamlSource, AliasesStandForTheAnchoredNodeEachTimeTheyAreRead) {
    auto r = read_ok(
        "x: &h [{key: A, value: B}]\ny: &w websocket\nname: a\nkind: *w\nheaders: *h\n"
        "examples: [{name: e, headers: *h}, {name: f, headers: *h}]\n");
    EXPECT_EQ(r.kind, RequestKind::websocket);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].value, "B");
    ASSERT_EQ(r.examples.size(), 2u);
    EXPECT_EQ(r.examples[1].headers, r.headers);
}

TEST(YamlSource, AnyValueTakesThePlainScalarsTypes) {
    auto r = from_yaml_text<Bag>("value: {a: 1, b: -2, c: 1.5, d: true, e: ~, f: 'x', g: [0x10, 007], h: '5', a: 9}\n");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->value, Json::parse(R"({"a":9,"b":-2,"c":1.5,"d":true,"e":null,"f":"x","g":[16,"007"],"h":"5"})"));
}

TEST(YamlSource, AnyValueIsTypedByTheCoreSchemasTagsAndHoldsOnlyJsonNumbers) {
    struct Case {
        std::string_view yaml;
        std::string_view json;   // the value read, or empty where the read fails
        std::string_view error;  // the message, after "value: " and before the position
    };
    constexpr std::string_view kOut = "JSON number out of range";
    // clang-format off
    constexpr Case kCases[] = {
        // A tag of the core schema types the scalar whatever its style.
        {"!!str 5", R"("5")", ""}, {"!!str true", R"("true")", ""}, {"!!str ~", R"("~")", ""},
        {"!!str", R"("")", ""}, {"!!int '5'", "5", ""}, {"!!int \"-5\"", "-5", ""}, {"!!int '0x10'", "16", ""},
        {"!!float '1.5'", "1.5", ""}, {"!!float 5", "5.0", ""}, {"!!bool 'true'", "true", ""},
        {"!!bool |-\n  false", "false", ""}, {"!!null ''", "null", ""}, {"!!null '~'", "null", ""},
        {"!!int 'abc'", "", "invalid value: string \"abc\", expected an integer"},
        {"!!int 1.5", "", "invalid value: string \"1.5\", expected an integer"},
        {"!!bool yes", "", "invalid value: string \"yes\", expected a boolean"},
        {"!!float x", "", "invalid value: string \"x\", expected a float"},
        {"!!null x", "", "invalid value: string \"x\", expected null"},
        // Other tags change nothing.
        {"!x 5", "5", ""}, {"!x '5'", R"("5")", ""},
        // Both sides of the 64-bit limits, unsigned and signed, in each form an integer is written.
        {"18446744073709551615", "18446744073709551615", ""}, {"18446744073709551616", "", kOut},
        {"+18446744073709551616", "", kOut}, {"99999999999999999999", "", kOut},
        {"0xffffffffffffffff", "18446744073709551615", ""}, {"0x10000000000000000", "", kOut},
        {"0o1777777777777777777777", "18446744073709551615", ""}, {"0o2000000000000000000000", "", kOut},
        {"-9223372036854775808", "-9223372036854775808", ""}, {"-9223372036854775809", "", kOut},
        {"-0x8000000000000000", "-9223372036854775808", ""}, {"-0x8000000000000001", "", kOut},
        {"!!int '18446744073709551615'", "18446744073709551615", ""}, {"!!int '18446744073709551616'", "", kOut},
        {"!!int '-9223372036854775808'", "-9223372036854775808", ""}, {"!!int '-9223372036854775809'", "", kOut},
        {"!x 18446744073709551616", "", kOut},
        // Written as text or typed as a float, the same digits are no integer.
        {"'18446744073709551616'", R"("18446744073709551616")", ""},
        {"!!str 18446744073709551616", R"("18446744073709551616")", ""},
        {"!!float 18446744073709551616", "1.8446744073709552e+19", ""},
        // Past 128 bits too decimal digits are an integer, never rounded to a float; a prefixed
        // one is an integer up to 128 bits and text past them.
        {"340282366920938463463374607431768211455", "", kOut},
        {"340282366920938463463374607431768211456", "", kOut},
        {"-170141183460469231731687303715884105728", "", kOut},
        {"-170141183460469231731687303715884105729", "", kOut},
        {"1234567890123456789012345678901234567890", "", kOut},
        {"0xffffffffffffffffffffffffffffffff", "", kOut},
        {"0x100000000000000000000000000000000", R"("0x100000000000000000000000000000000")", ""},
    };
    // clang-format on
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.yaml);
        auto r = from_yaml_text<Bag>("value: " + std::string(c.yaml) + "\n");
        if (c.json.empty()) {
            EXPECT_EQ(r ? r->value.dump() : r.error().text(), fmt::format("value: {} at line 1 column 8", c.error));
            continue;
        }
        EXPECT_EQ(r ? r->value.dump() : r.error().text(), Json::parse(c.json).dump());
    }
    // Inside collections the error names the element that failed.
    auto r = from_yaml_text<Bag>("value:\n  a: [1, 18446744073709551616]\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "value.a[1]: JSON number out of range at line 2 column 10");
}

TEST(YamlSource, RepeatedKeysOfALargeMappingKeepTheirFirstPlace) {
    // Past a few dozen keys the repeated ones are found through a hash: the answer must not change.
    std::string text = "value: {";
    Json expected = Json::object();
    for (int i = 0; i < 100; ++i) {
        text += fmt::format("k{}: {}, ", i, i);
        expected[fmt::format("k{}", i)] = i;
    }
    text += "k0: first, k99: last, k40: [1], k100: new}\n";
    expected["k0"] = "first";
    expected["k99"] = "last";
    expected["k40"] = Json::array({1});
    expected["k100"] = "new";
    auto r = from_yaml_text<Bag>(text);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->value.dump(), expected.dump());
}

TEST(YamlSource, BufferedValuesKeepKindsAndRepeatedKeys) {
    auto doc = Document::parse("{n: 5, m: -5, f: 0.5, t: x, u: ~, n: [true]}");
    ReadState state(doc);
    std::uint32_t pos = 0;
    YamlSrc src(state, pos);
    auto v = src.buffered();
    ASSERT_TRUE(v) << v.error().text();
    using K = json::BufferedValue::Kind;
    ASSERT_EQ(v->kind, K::map);
    ASSERT_EQ(v->map_size(), 6u);
    EXPECT_EQ(v->items[1].kind, K::u64);
    EXPECT_EQ(v->items[3].kind, K::i64);
    EXPECT_EQ(v->items[5].kind, K::f64);
    EXPECT_EQ(v->items[7].kind, K::string);
    EXPECT_EQ(v->items[9].kind, K::unit);
    EXPECT_EQ(v->items[11].kind, K::seq);
}

TEST(YamlSource, BufferedValuesHoldOnlySixtyFourBitIntegers) {
    struct Case {
        std::string_view yaml;
        bool body;              // gathered as the body of a tagged record, where core tags type
        std::string_view want;  // the value held, described, or the message
    };
    constexpr std::string_view kOut = "JSON number out of range";
    // clang-format off
    constexpr Case kCases[] = {
        {"18446744073709551615", false, "integer `18446744073709551615`"}, {"18446744073709551616", false, kOut},
        {"-9223372036854775808", false, "integer `-9223372036854775808`"}, {"-9223372036854775809", false, kOut},
        {"99999999999999999999", false, kOut}, {"0x10000000000000000", false, kOut},
        {"99999999999999999999", true, kOut},
        {"!!int '18446744073709551615'", true, "integer `18446744073709551615`"},
        {"!!int '18446744073709551616'", true, kOut},
        // Quoted, or typed as text or a float, the digits are no integer.
        {"'99999999999999999999'", false, "string \"99999999999999999999\""},
        {"!!str 99999999999999999999", true, "string \"99999999999999999999\""},
        {"!!float 99999999999999999999", true, "floating point `1e20`"},
        // Past 128 bits too the digits are an integer, never rounded to a float.
        {"340282366920938463463374607431768211456", false, kOut},
        {"1234567890123456789012345678901234567890", true, kOut},
        {"!!float 1234567890123456789012345678901234567890", true, "floating point `1.2345678901234568e39`"},
    };
    // clang-format on
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.yaml);
        auto doc = Document::parse(c.yaml);
        ReadState state(doc);
        std::uint32_t pos = 0;
        YamlSrc src(state, pos);
        auto v = c.body ? src.body_buffered() : src.buffered();
        EXPECT_EQ(v ? json::describe(*v) : v.error().text(), c.want);
    }
}

long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Nine anchors, each a list of nine aliases of the one before: 9^9 strings if expanded.
std::string alias_bomb(std::string_view last_key) {
    std::string s = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (char c = 'b'; c <= 'i'; ++c) {
        s += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 9; ++i) s += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
        s += "]\n";
    }
    return s + std::string(last_key) + ": *i\n";
}

TEST(YamlSource, AnAliasBombIsRefusedWithoutExpandingIt) {
    const long before = peak_rss_kb();
    auto r = from_yaml_text<Bag>(alias_bomb("value"), "bomb.yaml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "repetition limit exceeded");
    EXPECT_LT(peak_rss_kb() - before, 64 * 1024) << "the read grew the process by more than 64 MB";
    // Under a key the record does not know, the aliases are never followed.
    EXPECT_TRUE(from_yaml_text<Bag>(alias_bomb("other")));
}

// One long scalar, then a header list whose keys and values all alias it: few events, but every
// alias would hand out the whole text again.
std::string long_scalar_aliased(std::size_t scalar_bytes, int headers) {
    std::string s = "name: n\nother: &a " + std::string(scalar_bytes, 'x') + "\nheaders:\n";
    for (int i = 0; i < headers; ++i) s += "  - {key: *a, value: *a}\n";
    return s;
}

TEST(YamlSource, ALongScalarAliasedManyTimesIsRefusedWithoutCopyingIt) {
    // 800 aliases of 256 KiB would be 200 MB of text out of a file of a quarter of a MB.
    const auto text = long_scalar_aliased(256 * 1024, 400);
    const long before = peak_rss_kb();
    auto r = from_yaml_text<SampleRequest>(text, "big.yaml");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "repetition limit exceeded");
    EXPECT_LT(peak_rss_kb() - before, 64 * 1024) << "the read grew the process by more than 64 MB";
    // Within the budget aliases read as before, and a small file gets the floor's budget.
    auto few = from_yaml_text<SampleRequest>(long_scalar_aliased(256 * 1024, 4));
    ASSERT_TRUE(few) << few.error().text();
    ASSERT_EQ(few->headers.size(), 4u);
    EXPECT_EQ(few->headers[3].value.size(), 256u * 1024);
    auto small = from_yaml_text<SampleRequest>(long_scalar_aliased(1000, 60));
    ASSERT_TRUE(small) << small.error().text();
    EXPECT_EQ(small->headers.size(), 60u);
    // Under a key the record does not know, the aliases are never followed.
    std::string skipped = "other: &a " + std::string(256 * 1024, 'x') + "\nmore: [";
    for (int i = 0; i < 1000; ++i) skipped += "*a, ";
    EXPECT_TRUE(from_yaml_text<Bag>(skipped + "]\n"));
}

TEST(YamlSource, NestingIsLimitedTo128Collections) {
    auto nested = [](int n) { return "value: " + std::string(n, '[') + std::string(n, ']') + "\n"; };
    EXPECT_TRUE(from_yaml_text<Bag>(nested(127)));  // with the root mapping: 128 levels
    auto r = from_yaml_text<Bag>(nested(128));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 135");
    // Skipped values may nest deeper, up to what the parser accepts.
    EXPECT_TRUE(from_yaml_text<Bag>("other: " + std::string(500, '[') + std::string(500, ']') + "\nvalue: 1\n"));
    r = from_yaml_text<Bag>("other: " + std::string(5000, '[') + std::string(5000, ']') + "\n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column 1031");
}

TEST(YamlSource, FilesAreReadUpTo50MB) {
    const testsupport::TempDir tmp("tavrel-yaml");
    const auto& dir = tmp.path;
    const auto small = dir / "small.yaml";
    std::ofstream(small) << "name: a\nurl: http://h\n";
    auto r = load_yaml_file<SampleRequest>(small);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->url, "http://h");

    // 50 MB exactly is read; one byte more is refused.
    const auto full = dir / "full.yaml";
    {
        const std::string head = "name: a\nurl: http://h\n#";
        std::ofstream(full, std::ios::binary)
            << head << std::string(limits::max_file_bytes - head.size() - 1, 'x') << '\n';
    }
    ASSERT_EQ(std::filesystem::file_size(full), limits::max_file_bytes);
    r = load_yaml_file<SampleRequest>(full);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->url, "http://h");
    std::filesystem::remove(full);

    const auto big = dir / "big.yaml";
    std::ofstream(big).put('#');
    std::filesystem::resize_file(big, limits::max_file_bytes + 1);
    r = load_yaml_file<SampleRequest>(big);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), big.string() + ": the file is larger than 50 MB (52428800 bytes)");
    r = load_yaml_file<SampleRequest>(dir / "missing.yaml");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with((dir / "missing.yaml").string() + ": ")) << r.error().text();
}

}  // namespace
}  // namespace tavrel::workspace::yaml
