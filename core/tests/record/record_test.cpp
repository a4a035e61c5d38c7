#include "core/record/record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "core/json/text_reader.hpp"
#include "core/record/options.hpp"
#include "testsupport/json.hpp"

namespace tavrel::core::record {
namespace {

enum class Color : std::uint8_t { red, green, blue };
constexpr std::array<std::string_view, 3> enum_names(Color) { return {"red", "green", "blue"}; }
enum class Switch : std::uint8_t { on, off };
constexpr std::array<std::string_view, 2> enum_names(Switch) { return {"on", "off"}; }
enum class Solo : std::uint8_t { only };
constexpr std::array<std::string_view, 1> enum_names(Solo) { return {"only"}; }

struct Row {
    std::string key;
    std::string value;
    bool enabled = true;
    static constexpr std::string_view record_name = "Row";
    static constexpr auto fields() {
        return std::tuple{field("key", &Row::key), field("value", &Row::value),
                          field("enabled", &Row::enabled, Omit::when_default)};
    }
    bool operator==(const Row&) const = default;
};

// One field of every kind the engine knows.
struct Sample {
    std::string name;
    std::uint32_t count = 7;
    std::int32_t delta = 0;
    std::uint64_t big = 0;
    std::uint64_t size = 0;
    double ratio = 1.5;
    bool flag = false;
    Color color = Color::red;
    Switch sw = Switch::on;
    Solo solo = Solo::only;
    std::optional<std::string> note;
    std::vector<Row> rows;
    Json extra;
    std::uint16_t status = 200;

    static constexpr std::string_view record_name = "Sample";
    static constexpr auto fields() {
        return std::tuple{required("name", &Sample::name),
                          field("count", &Sample::count),
                          field("delta", &Sample::delta, Omit::when_default),
                          field("big", &Sample::big, Omit::when_default),
                          field<UsizeCodec>("size", &Sample::size, Omit::when_default),
                          field("ratio", &Sample::ratio),
                          field("flag", &Sample::flag, Omit::when_default),
                          field("color", &Sample::color),
                          field("sw", &Sample::sw, Omit::when_default),
                          field("solo", &Sample::solo, Omit::when_default),
                          field("note", &Sample::note, Omit::when_default),
                          field_if("rows", &Sample::rows, [](const Sample& s) { return !s.rows.empty(); }),
                          field("extra", &Sample::extra, Omit::when_default),
                          field("status", &Sample::status, Omit::when_default)};
    }
    bool operator==(const Sample&) const = default;
};

struct Pair {
    std::string first;
    std::uint32_t second = 0;
    static constexpr std::string_view record_name = "Pair";
    static constexpr auto fields() {
        return std::tuple{required("first", &Pair::first), required("second", &Pair::second)};
    }
    bool operator==(const Pair&) const = default;
};

struct One {
    std::string only;
    static constexpr std::string_view record_name = "One";
    static constexpr auto fields() { return std::tuple{required("only", &One::only)}; }
};

// A recursive record, to show that depth is bounded.
struct Node {
    std::vector<Node> children;
    static constexpr std::string_view record_name = "Node";
    static constexpr auto fields() { return std::tuple{field("children", &Node::children)}; }
};

using testsupport::parse;

std::string value_error(std::string_view text) {
    auto r = from_value<Sample>(parse(text));
    return r ? std::string("<ok>") : r.error().text();
}

struct Case {
    std::string input;
    std::string error;
};

TEST(RecordFromValue, TypeRulesGiveTheExactMessages) {
    const Case cases[] = {
        {R"({})", "missing field `name`"},
        {R"({"count":1})", "missing field `name`"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"name":5})", "invalid type: integer `5`, expected a string"},
        {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name":"a","count":3.0})", "invalid type: floating point `3.0`, expected u32"},
        {R"({"name":"a","count":"3"})", "invalid type: string \"3\", expected u32"},
        {R"({"name":"a","count":true})", "invalid type: boolean `true`, expected u32"},
        {R"({"name":"a","count":[]})", "invalid type: sequence, expected u32"},
        {R"({"name":"a","count":{}})", "invalid type: map, expected u32"},
        {R"({"name":"a","big":-5})", "invalid value: integer `-5`, expected u64"},
        {R"({"name":"a","big":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {R"({"name":"a","size":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"name":"a","delta":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"name":"a","delta":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"name":"a","delta":1.0})", "invalid type: floating point `1.0`, expected i32"},
        {R"({"name":"a","status":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"name":"a","ratio":"1"})", "invalid type: string \"1\", expected f64"},
        {R"({"name":"a","flag":0})", "invalid type: integer `0`, expected a boolean"},
        {R"({"name":"a","color":"Red"})", "unknown variant `Red`, expected one of `red`, `green`, `blue`"},
        {R"({"name":"a","sw":"dim"})", "unknown variant `dim`, expected `on` or `off`"},
        {R"({"name":"a","solo":"two"})", "unknown variant `two`, expected `only`"},
        {R"({"name":"a","color":{"green":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"name":"a","color":{}})", "invalid value: map, expected map with a single key"},
        {R"({"name":"a","color":{"red":null,"blue":null}})", "invalid value: map, expected map with a single key"},
        {R"({"name":"a","color":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"name":"a","rows":{}})", "invalid type: map, expected a sequence"},
        {R"({"name":"a","rows":[5]})", "invalid type: integer `5`, expected struct Row"},
        {R"({"name":"a","rows":[{"enabled":"no"}]})", "invalid type: string \"no\", expected a boolean"},
        {R"({"name":"a","rows":[["a","b",true,4]]})", "invalid length 4, expected fewer elements in array"},
        {R"("abc")", "invalid type: string \"abc\", expected struct Sample"},
        {R"([])", "invalid length 0, expected struct Sample with 14 elements"},
        {R"([1])", "invalid type: integer `1`, expected a string"},
        {R"(["a",1,0,0,0,1.5,false,"red","on","only",null,[],null,200,"x"])",
         "invalid length 15, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(value_error(c.input), c.error);
    }
}

// A reader that asks for plain floats (the rpc parameters) gets them wherever it describes a value,
// the value of an enumeration's single key included.
TEST(RecordFromValue, PlainFloatsDescribeEveryOffendingValue) {
    const Case cases[] = {
        {R"({"name":"a","count":1e-7})", "invalid type: floating point `0.0000001`, expected u32"},
        {R"({"name":"a","color":{"green":1e-7}})", "invalid type: floating point `0.0000001`, expected unit"},
        {R"({"name":"a","color":{"green":1e2}})", "invalid type: floating point `100.0`, expected unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ReadCtx ctx;
        ctx.plain_floats = true;
        auto r = from_value<Sample>(parse(c.input), &ctx);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(value_error(R"({"name":"a","color":{"green":1e-7}})"),
              "invalid type: floating point `1e-7`, expected unit");
}

TEST(RecordFromValue, AppliesDefaultsAndSkipsUnknownKeys) {
    auto r = from_value<Sample>(parse(R"({"id":{"deep":[1,2]},"name":"n","folder":null})"));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    Sample expected;
    expected.name = "n";
    EXPECT_EQ(*r, expected);

    auto p = from_value<Sample>(parse(R"(["n", 9])"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->count, 9u);
    EXPECT_EQ(p->ratio, 1.5);

    auto e = from_value<Sample>(parse(R"({"name":"n","color":{"blue":null},"note":null,"ratio":2})"));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->color, Color::blue);
    EXPECT_FALSE(e->note.has_value());
    EXPECT_EQ(e->ratio, 2.0);
}

TEST(RecordFromValue, PositionalFormNamesTheFirstMissingField) {
    EXPECT_EQ(from_value<Pair>(parse(R"(["a"])")).error().text(),
              "invalid length 1, expected struct Pair with 2 elements");
    EXPECT_EQ(from_value<Pair>(parse(R"({"second":1})")).error().text(), "missing field `first`");
    EXPECT_EQ(from_value<One>(parse(R"([])")).error().text(), "invalid length 0, expected struct One with 1 element");
}

TEST(RecordFromValue, DeepNestingFailsInsteadOfOverflowing) {
    Json v = Json::object();
    Json* cur = &v;
    for (int i = 0; i < 5000; ++i) {
        (*cur)["children"] = Json::array({Json::object()});
        cur = &(*cur)["children"][0];
    }
    // Moved in: a copy of the nest is itself a recursion as deep as the nest.
    auto r = from_value<Node>(std::move(v));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "recursion limit exceeded");
}

TEST(RecordToValue, WritesDeclarationOrderAndOmitsDefaults) {
    auto r = from_value<Sample>(
        parse(R"({"status":404,"flag":true,"name":"n","rows":[{"value":"v","key":"k","enabled":false}]})"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(
        to_value(*r).dump(),
        R"({"name":"n","count":7,"ratio":1.5,"flag":true,"color":"red","rows":[{"key":"k","value":"v","enabled":false}],"status":404})");
    Sample nan;
    nan.ratio = std::nan("");
    nan.note = "x";
    EXPECT_EQ(to_value(nan).dump(), R"({"name":"","count":7,"ratio":null,"color":"red","note":"x"})");
    // What is written reads back equal.
    auto back = from_value<Sample>(to_value(*r));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, *r);
}

std::string text_error(std::string_view text) {
    auto r = from_text<Sample>(text);
    return r ? std::string("<ok>") : r.error().text();
}

TEST(RecordFromText, ErrorsCarryThePositionWhereReadingStopped) {
    const Case cases[] = {
        {R"({})", "missing field `name` at line 1 column 2"},
        {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {R"({"name":"a","count":3.0})", "invalid type: floating point `3.0`, expected u32 at line 1 column 23"},
        {R"({"name":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
        {R"({"name":"a","color":"Red"})",
         "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 25"},
        {R"(["a",1,0,0,0,1.5,false,"red","on","only",null,[],null,200,"x"])",
         "trailing characters at line 1 column 59"},
        {R"(["a",1,0,0,0,1.5,false,"red","on","only",null,[],null,200,])", "trailing comma at line 1 column 59"},
        // A NUL byte where the list should close is a character too, not the end of the text.
        {R"(["a",1,0,0,0,1.5,false,"red","on","only",null,[],null,200)" + std::string(1, '\0'),
         "trailing characters at line 1 column 58"},
        // and so it is in a value skipped under an unknown key.
        {R"({"name":"a","x":)" + std::string(1, '\0'), "expected value at line 1 column 17"},
        {R"({"name":"a","x":[1)" + std::string(1, '\0'), "expected `,` or `]` at line 1 column 19"},
        {R"({"name":"a","x":{)" + std::string(1, '\0'), "key must be a string at line 1 column 18"},
        {R"([])", "invalid length 0, expected struct Sample with 14 elements at line 1 column 2"},
        {R"({"name":"a","x":[1,]})", "trailing comma at line 1 column 20"},
        {R"({"name":"a"} x)", "trailing characters at line 1 column 14"},
        {R"({"name":"a","note":nul})", "expected ident at line 1 column 23"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(text_error(c.input), c.error);
    }
}

// Records and lists read from text nest 127 levels; the 128th is refused where it opens.
TEST(RecordFromText, NestsUpTo127Levels) {
    auto nest = [](int n, std::string_view inner) {
        std::string t;
        for (int i = 0; i < n; ++i) t += R"({"children":[)";
        t += inner;
        for (int i = 0; i < n; ++i) t += "]}";
        return t;
    };
    EXPECT_TRUE(from_text<Node>(nest(63, "{}")).has_value());
    const std::string too_deep = nest(63, R"({"children":[]})");
    auto r = from_text<Node>(too_deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "recursion limit exceeded at line 1 column " + std::to_string(64 * 13));
}

TEST(RecordFromText, ReadsWhatTheValueReaderReads) {
    const std::string text =
        R"({"x":{"y":[1,{"z":null}]},"rows":[["k","v"],{"key":"a","enabled":false}],"name":"n","color":{"green":null}})";
    auto t = from_text<Sample>(text);
    auto v = from_value<Sample>(parse(text));
    ASSERT_TRUE(t.has_value()) << t.error().text();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*t, *v);
    EXPECT_EQ(t->color, Color::green);
    ASSERT_EQ(t->rows.size(), 2u);
    EXPECT_FALSE(t->rows[1].enabled);
}

TEST(OptionReaders, NullAndNumbersFromText) {
    EXPECT_EQ(option_string_from_json_text(" null ").value(), std::nullopt);
    EXPECT_EQ(option_string_from_json_text("\"a\"").value(), std::optional<std::string>("a"));
    EXPECT_EQ(option_string_from_json_text("nul").error().text(), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(option_string_from_json_text("nope").error().text(), "expected ident at line 1 column 2");
    EXPECT_EQ(option_u32_from_json_text("4294967296").error().text(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(option_f64_from_json_text("3").value(), std::optional<double>(3.0));
    EXPECT_EQ(option_f32_from_json_text("0.1").value(), std::optional<float>(0.1f));
    EXPECT_EQ(option_u64_from_json_text("true").error().text(),
              "invalid type: boolean `true`, expected u64 at line 1 column 4");
    EXPECT_EQ(option_usize_from_value(Json(-1)).error().text(), "invalid value: integer `-1`, expected usize");
    EXPECT_EQ(option_i32_from_value(Json(nullptr)).value(), std::nullopt);
    EXPECT_EQ(usize_option_list_from_value(Json::object()).error().text(), "invalid type: map, expected a sequence");
    EXPECT_EQ(json_value_list_from_value(parse("[1,\"a\"]")).value().size(), 2u);
    EXPECT_FALSE(option_json_from_value(Json(nullptr)).has_value());
}

json::BufferedValue buffered(std::string_view text) { return json::buffer_json(parse(text)); }

// Each reader of a record takes the same 127 levels of nesting and refuses the 128th.
TEST(RecordReaders, NestUpToTheSameDepthAndNoDeeper) {
    auto nest = [](int n, std::string_view inner) {
        std::string t;
        for (int i = 0; i < n; ++i) t += R"({"children":[)";
        t += inner;
        for (int i = 0; i < n; ++i) t += "]}";
        return t;
    };
    const std::string last = nest(63, "{}");
    const std::string too_deep = nest(63, R"({"children":[]})");
    struct Reader {
        std::string_view name;
        std::function<ReadResult<Node>(const std::string&)> read;
    };
    const Reader readers[] = {
        {"value", [](const std::string& t) { return from_value<Node>(parse(t)); }},
        {"text", [](const std::string& t) { return from_text<Node>(t); }},
        {"buffered", [](const std::string& t) { return from_buffered<Node>(buffered(t)); }},
    };
    for (const auto& r : readers) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(r.read(last).has_value());
        auto refused = r.read(too_deep);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().text().starts_with("recursion limit exceeded")) << refused.error().text();
    }
}

TEST(RecordFromBuffered, DescribesBufferedKindsAndDuplicateKeys) {
    EXPECT_EQ(from_buffered<Sample>(buffered(R"({"name":null})")).error().text(),
              "invalid type: unit value, expected a string");
    EXPECT_EQ(from_buffered<Sample>(buffered(R"({"name":null})"), true).error().text(),
              "invalid type: null, expected a string");
    EXPECT_EQ(from_buffered<Sample>(buffered(R"({"name":"a","count":-5})")).error().text(),
              "invalid value: integer `-5`, expected u32");
    EXPECT_EQ(from_buffered<Sample>(buffered(R"({"name":"a","count":5.0})")).error().text(),
              "invalid type: floating point `5.0`, expected u32");
    EXPECT_EQ(from_buffered<Pair>(buffered(R"(["a",1,2])")).error().text(),
              "invalid length 3, expected 2 elements in sequence");

    // A buffered map can hold a key twice.
    json::BufferedValue map = buffered(R"({"name":"a"})");
    map.items.push_back(json::BufferedValue::make_string("name"));
    map.items.push_back(json::BufferedValue::make_string("b"));
    EXPECT_EQ(from_buffered<Sample>(map).error().text(), "duplicate field `name`");

    // Byte strings read as strings only when they are UTF-8.
    json::BufferedValue bytes = buffered(R"({"name":"a"})");
    bytes.items[1].kind = json::BufferedValue::Kind::bytes;
    bytes.items[1].str = "\xff";
    EXPECT_EQ(from_buffered<Sample>(bytes).error().text(), "invalid value: byte array, expected a string");
    bytes.items[1].str = "\xc3\xa9";
    EXPECT_EQ(from_buffered<Sample>(bytes).value().name, "\xc3\xa9");

    // Unit enumerations: a map whose entry is an empty map, or a variant index.
    auto e = from_buffered<Sample>(buffered(R"({"name":"a","color":{"blue":{}}})"));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->color, Color::blue);
    json::BufferedValue idx = buffered(R"({"name":"a","color":{"x":null}})");
    auto& key = idx.items[3].items[0];
    key.kind = json::BufferedValue::Kind::u8;
    key.u = 2;
    EXPECT_EQ(from_buffered<Sample>(idx).value().color, Color::blue);
    key.u = 9;
    EXPECT_EQ(from_buffered<Sample>(idx).error().text(),
              "invalid value: integer `9`, expected variant index 0 <= i < 3");
}

TEST(StringListFromBuffered, TakesASequenceOfStringsOnly) {
    const struct {
        const char* input;
        const char* outcome;  // the strings joined by "|", or the error
    } cases[] = {
        {R"([])", ""},
        {R"(["b","a","b"])", "b|a|b"},
        {R"(["",""])", "|"},
        {R"({"a":"b"})", "invalid type: map, expected a sequence"},
        {R"("a")", "invalid type: string \"a\", expected a sequence"},
        {R"(null)", "invalid type: unit value, expected a sequence"},
        {R"(["a",5])", "invalid type: integer `5`, expected a string"},
        {R"(["a",null])", "invalid type: unit value, expected a string"},
        {R"([["a"]])", "invalid type: sequence, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = string_list_from_buffered(buffered(c.input));
        std::string got;
        if (r) {
            for (std::size_t i = 0; i < r->size(); ++i) got += (i ? "|" : "") + (*r)[i];
        } else {
            got = r.error().text();
        }
        EXPECT_EQ(got, c.outcome);
    }
    // Byte strings are strings when they are UTF-8, and refused when they are not.
    json::BufferedValue bytes = buffered(R"(["x"])");
    bytes.items[0].kind = json::BufferedValue::Kind::bytes;
    bytes.items[0].str = "\xc3\xa9";
    EXPECT_EQ(string_list_from_buffered(bytes).value(), std::vector<std::string>{"\xc3\xa9"});
    bytes.items[0].str = "\xff";
    EXPECT_EQ(string_list_from_buffered(bytes).error().text(), "invalid value: byte array, expected a string");
}

TEST(BufferJson, KeepsOrderAndNumberForms) {
    auto b = buffered(R"({"b":5,"a":-5,"c":5.0})");
    ASSERT_EQ(b.kind, json::BufferedValue::Kind::map);
    EXPECT_EQ(b.items[0].str, "b");
    EXPECT_EQ(b.items[1].kind, json::BufferedValue::Kind::u64);
    EXPECT_EQ(b.items[3].kind, json::BufferedValue::Kind::i64);
    EXPECT_EQ(b.items[5].kind, json::BufferedValue::Kind::f64);
}

}  // namespace
}  // namespace tavrel::core::record

namespace tavrel::core::record {
namespace {

TEST(UnitEnumFromText, CountsEntriesBeforeLookingAtNames) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"name":"a","color":{"nope":null,"red":null}})",
         "invalid value: map, expected map with a single key at line 1 column 44"},
        {R"({"name":"a","color":{}})", "invalid value: map, expected map with a single key at line 1 column 22"},
        {R"({"name":"a","color":{"nope":null}})",
         "unknown variant `nope`, expected one of `red`, `green`, `blue` at line 1 column 33"},
        {R"({"name":"a","color":{"red":1}})", "invalid type: integer `1`, expected unit at line 1 column 29"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = from_text<Sample>(c.text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(from_text<Sample>(R"({"name":"a","color":{"blue":null}})").value().color, Color::blue);
}

// A class that stands for a unit enumeration: every reader takes its names through the class's
// own matcher (here with a message of its own), and the writer gives the name.
enum class ToneValue : std::uint8_t { soft, loud };
struct Tone : EnumBox<ToneValue> {
    static constexpr Value soft = Value::soft;
    static constexpr Value loud = Value::loud;

    using EnumBox::EnumBox;

    static ReadResult<std::size_t> match_variant(std::string_view name) {
        if (name == "soft") return 0;
        if (name == "loud") return 1;
        return json::read_error("no tone `" + std::string(name) + "`");
    }
};
constexpr std::array<std::string_view, 2> enum_names(Tone) { return {"soft", "loud"}; }

struct Voice {
    Tone tone;
    std::optional<Tone> echo;

    static constexpr std::string_view record_name = "Voice";
    static constexpr auto fields() {
        return std::tuple{required("tone", &Voice::tone), field("echo", &Voice::echo, Omit::when_default)};
    }
    bool operator==(const Voice&) const = default;
};

TEST(VariantClass, ReadersUseTheClassMatcher) {
    static_assert(UnitEnum<Tone> && VariantClass<Tone> && !VariantClass<Color>);
    const struct {
        std::string text;
        std::string value_error;  // from a JSON value and from buffered content
        std::string text_error;   // from JSON text
    } refused[] = {
        {R"({"tone":"Loud"})", "no tone `Loud`", "no tone `Loud` at line 1 column 14"},
        {R"({"tone":{"hush":null}})", "no tone `hush`", "no tone `hush` at line 1 column 21"},
        {R"({"tone":"soft","echo":"red"})", "no tone `red`", "no tone `red` at line 1 column 27"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(from_value<Voice>(parse(c.text)).error().text(), c.value_error);
        EXPECT_EQ(from_buffered<Voice>(buffered(c.text)).error().text(), c.value_error);
        EXPECT_EQ(from_text<Voice>(c.text).error().text(), c.text_error);
    }

    const Voice loud{Tone::loud, Tone::soft};
    for (const std::string text : {R"({"tone":"loud","echo":"soft"})", R"({"tone":{"loud":null},"echo":"soft"})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(from_value<Voice>(parse(text)).value(), loud);
        EXPECT_EQ(from_buffered<Voice>(buffered(text)).value(), loud);
        EXPECT_EQ(from_text<Voice>(text).value(), loud);
    }
    EXPECT_EQ(to_value(loud), parse(R"({"tone":"loud","echo":"soft"})"));
    EXPECT_EQ(to_value(Voice{}), parse(R"({"tone":"soft"})"));
    EXPECT_EQ(enum_from_name<Tone>("loud"), Tone{Tone::loud});
    EXPECT_EQ(enum_from_name<Tone>("Loud"), std::nullopt);
    EXPECT_EQ(enum_name(Tone{Tone::loud}), "loud");
}

// A class around an enumeration without a matcher of its own: its names are compared in order,
// exactly, by every reader, and an unknown one gets the common message.
enum class PaceValue : std::uint8_t { slow, fast };
struct Pace : EnumBox<PaceValue> {
    static constexpr Value slow = Value::slow;
    static constexpr Value fast = Value::fast;

    using EnumBox::EnumBox;
};
constexpr std::array<std::string_view, 2> enum_names(Pace) { return {"slow", "fast"}; }

TEST(EnumClass, ReadsNamesInOrderWithoutAMatcher) {
    static_assert(UnitEnum<Pace> && EnumClass<Pace> && !VariantClass<Pace> && !EnumClass<Color>);
    for (const std::string text : {R"("fast")", R"({"fast":null})"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(from_value<Pace>(parse(text)).value(), Pace::fast);
        EXPECT_EQ(from_buffered<Pace>(buffered(text)).value(), Pace::fast);
        EXPECT_EQ(from_text<Pace>(text).value(), Pace::fast);
    }
    const std::string unknown = "unknown variant `Fast`, expected `slow` or `fast`";
    EXPECT_EQ(from_value<Pace>(Json("Fast")).error().text(), unknown);
    EXPECT_EQ(from_text<Pace>(R"("Fast")").error().text(), unknown + " at line 1 column 6");
    EXPECT_EQ(to_value(Pace{Pace::fast}), Json("fast"));
    EXPECT_EQ(enum_from_name<Pace>("fast"), Pace{Pace::fast});
    EXPECT_EQ(enum_from_name<Pace>("Fast"), std::nullopt);
}

}  // namespace
}  // namespace tavrel::core::record
