#include "core/record/tagged.hpp"

#include <gtest/gtest.h>

#include "core/json/text_reader.hpp"

namespace tavrel::core::record {
namespace tagged_test {

struct Dot {
    static constexpr std::string_view record_name = "variant Shape::Dot";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const Dot&) const = default;
};
struct Circle {
    std::uint32_t radius = 1;
    std::string label;
    static constexpr std::string_view record_name = "variant Shape::Circle";
    static constexpr auto fields() {
        return std::tuple{field("radius", &Circle::radius), field("label", &Circle::label, Omit::when_default)};
    }
    bool operator==(const Circle&) const = default;
};
struct Line {
    std::string from;
    std::optional<std::uint16_t> width;
    static constexpr std::string_view record_name = "variant Shape::Line";
    static constexpr std::size_t positional_min_elements = 2;
    static constexpr auto fields() { return std::tuple{required("from", &Line::from), field("width", &Line::width)}; }
    bool operator==(const Line&) const = default;
};

struct Shape : std::variant<Dot, Circle, Line> {
    using variant_type = std::variant<Dot, Circle, Line>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "kind";
    static constexpr std::string_view tagged_name = "Shape";
    static constexpr std::array<std::string_view, 3> variant_names = {"dot", "circle", "line"};
};

constexpr std::string_view kUnknown = "unknown variant `Circle`, expected one of `dot`, `circle`, `line`";

struct Case {
    std::string_view json;
    std::string_view error;  // empty: reads
};

constexpr Case kValueCases[] = {
    {R"({"kind":"circle","radius":3})", ""},
    {R"({"radius":3,"kind":"circle"})", ""},  // the tag anywhere
    {R"(["circle",3])", ""},
    {R"({"kind":"dot","radius":"not read"})", ""},  // a variant without data ignores the rest
    {R"(["dot"])", ""},
    {R"(["dot",1])", "invalid length 1, expected 0 elements in sequence"},
    {R"({})", "missing field `kind`"},
    {R"([])", "missing field `kind`"},
    {R"({"Kind":"dot"})", "missing field `kind`"},
    {R"({"kind":"Circle"})", kUnknown},
    {R"({"radius":"bad","kind":"Circle"})", kUnknown},  // the tag is judged first
    {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
    {R"({"kind":null})", "invalid type: null, expected variant identifier"},
    {R"("circle")", "invalid type: string \"circle\", expected internally tagged enum Shape"},
    {R"(null)", "invalid type: null, expected internally tagged enum Shape"},
    {R"(2.5)", "invalid type: floating point `2.5`, expected internally tagged enum Shape"},
    {R"({"kind":"circle","radius":null})", "invalid type: null, expected u32"},
    {R"({"kind":"circle","label":null})", "invalid type: null, expected a string"},
    {R"({"kind":"circle","radius":-1})", "invalid value: integer `-1`, expected u32"},
    {R"(["circle",3,"a","b"])", "invalid length 3, expected 2 elements in sequence"},
    {R"({"kind":"line"})", "missing field `from`"},
    {R"({"kind":"line","from":"a"})", ""},  // keyed: the optional width defaults
    {R"(["line"])", "invalid length 0, expected struct variant Shape::Line with 2 elements"},
    {R"(["line","a"])", "invalid length 1, expected struct variant Shape::Line with 2 elements"},
    {R"(["line",5])", "invalid type: integer `5`, expected a string"},
    {R"(["line","a",null])", ""},
    {R"(["line","a",70000])", "invalid value: integer `70000`, expected u16"},
    // A field ahead of the tag is held until the tag is known: every kind of value is held as itself.
    {R"({"radius":7,"kind":"circle"})", ""},
    {R"({"radius":true,"kind":"circle"})", "invalid type: boolean `true`, expected u32"},
    {R"({"radius":false,"kind":"circle"})", "invalid type: boolean `false`, expected u32"},
    {R"({"radius":null,"kind":"circle"})", "invalid type: null, expected u32"},
    {R"({"radius":"7","kind":"circle"})", "invalid type: string \"7\", expected u32"},
    {R"({"radius":-7,"kind":"circle"})", "invalid value: integer `-7`, expected u32"},
    {R"({"radius":7.5,"kind":"circle"})", "invalid type: floating point `7.5`, expected u32"},
    {R"({"radius":[7],"kind":"circle"})", "invalid type: sequence, expected u32"},
    {R"({"radius":{"a":7},"kind":"circle"})", "invalid type: map, expected u32"},
};

TEST(Tagged, ReadsFromValueAndTextWithTheSameMessages) {
    for (const auto& c : kValueCases) {
        SCOPED_TRACE(c.json);
        auto v = json::parse_json(c.json);
        ASSERT_TRUE(v) << v.error().text();
        auto by_value = from_value<Shape>(std::move(*v));
        auto by_text = from_text<Shape>(c.json);
        if (c.error.empty()) {
            ASSERT_TRUE(by_value) << by_value.error().text();
            ASSERT_TRUE(by_text) << by_text.error().text();
            EXPECT_EQ(*by_value, *by_text);
            continue;
        }
        ASSERT_FALSE(by_value);
        EXPECT_EQ(by_value.error().message, c.error);
        EXPECT_FALSE(by_value.error().has_pos);
        ASSERT_FALSE(by_text);
        EXPECT_EQ(by_text.error().message, c.error);
        EXPECT_TRUE(by_text.error().has_pos);
    }
}

// A tagged value read from a JSON value is held whole until its tag is known; the held value
// keeps within the reader's nesting limit (128 levels, counted from the outermost value read):
// the deepest value allowed reads, one level more is refused, at the top and one level down.
TEST(Tagged, AHeldValueKeepsWithinTheNestingLimit) {
    // A dot whose ignored "deep" key holds `levels - 1` nested lists: `levels` levels in all.
    const auto dot = [](int levels) {
        Json inner = Json::array();
        for (int i = 2; i < levels; ++i) inner = Json::array({std::move(inner)});
        Json v = Json::object();
        v["kind"] = "dot";
        if (levels >= 2) v["deep"] = std::move(inner);
        return v;
    };
    struct Case {
        const char* name;
        int levels;
        bool in_list;
        bool reads;
    };
    const Case cases[] = {
        {"the deepest at the top", 127, false, true},
        {"one more at the top", 128, false, false},
        {"the deepest in a list", 126, true, true},
        {"one more in a list", 127, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        if (c.in_list) {
            auto r = from_value<std::vector<Shape>>(Json::array({dot(c.levels)}));
            if (!r) error = r.error().message;
        } else {
            auto r = from_value<Shape>(dot(c.levels));
            if (!r) error = r.error().message;
        }
        EXPECT_EQ(error, c.reads ? "" : "recursion limit exceeded");
    }
}

TEST(Tagged, TextErrorsStandAtTheEndOfTheValue) {
    auto r = from_text<std::vector<Shape>>("[\n  {\"kind\": \"circle\",\n   \"radius\": 1.5}\n]");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid type: floating point `1.5`, expected u32 at line 3 column 17");
    auto syntax = from_text<Shape>(R"({"kind": "dot",})");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().message, "trailing comma");
}

// The same shapes, read from text as a document's node is.
struct DocShape : std::variant<Dot, Circle, Line> {
    using variant_type = std::variant<Dot, Circle, Line>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "kind";
    static constexpr std::string_view tagged_name = "Shape";
    static constexpr std::array<std::string_view, 3> variant_names = {"dot", "circle", "line"};
    static constexpr bool text_as_document = true;
};

TEST(Tagged, TextAsDocumentDescribesNullAsUnitValueOnlyInText) {
    for (const auto& c : kValueCases) {
        SCOPED_TRACE(c.json);
        auto by_text = from_text<DocShape>(c.json);
        if (c.error.empty()) {
            ASSERT_TRUE(by_text) << by_text.error().text();
            EXPECT_EQ(*by_text, *from_value<DocShape>(*json::parse_json(c.json)));
            continue;
        }
        std::string want(c.error);
        if (want.starts_with("invalid type: null")) want.replace(14, 4, "unit value");
        ASSERT_FALSE(by_text);
        EXPECT_EQ(by_text.error().message, want);
        EXPECT_TRUE(by_text.error().has_pos);
    }
    auto by_value = from_value<DocShape>(Json(nullptr));
    ASSERT_FALSE(by_value);
    EXPECT_EQ(by_value.error().message, "invalid type: null, expected internally tagged enum Shape");
}

TEST(Tagged, TextAsDocumentJudgesTheTagWhereItStands) {
    // The tag's fault is reported at the tag, before the malformed rest is read.
    auto unknown = from_text<DocShape>(R"({"kind":"Circle","radius":)");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), std::string(kUnknown) + " at line 1 column 16");
    auto twice = from_text<DocShape>(R"({"kind":"dot","kind":)");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "duplicate field `kind`");
    // The plain text reader reads the whole value first.
    auto plain = from_text<Shape>(R"({"kind":"Circle","radius":)");
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message, "EOF while parsing a value");
    // A body's fault still stands at the end of the value.
    auto body = from_text<DocShape>("{\"kind\": \"circle\",\n \"radius\": 1.5}");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text(), "invalid type: floating point `1.5`, expected u32 at line 2 column 15");
}

TEST(Tagged, ReadsTheVariantsItsValuesName) {
    auto line = from_value<Shape>(Json::parse(R"({"width": 4, "kind": "line", "from": "x"})"));
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, Shape(Line{"x", 4}));
    auto circle = from_value<Shape>(Json::parse(R"(["circle"])"));
    ASSERT_TRUE(circle);
    EXPECT_EQ(*circle, Shape(Circle{1, ""}));
    EXPECT_EQ(variant_name(*circle), "circle");
}

TEST(Tagged, WritesTheTagFirstAndReadsBackEqual) {
    const Shape shapes[] = {Dot{}, Circle{7, "c"}, Circle{}, Line{"a", std::nullopt}, Line{"b", 9}};
    for (const auto& s : shapes) {
        Json v = to_value(s);
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(v.begin().key(), "kind");
        auto back = from_value<Shape>(v);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, s);
        auto from_buf = from_buffered<Shape>(json::buffer_json(Json(v)), true);
        ASSERT_TRUE(from_buf) << from_buf.error().text();
        EXPECT_EQ(*from_buf, s);
    }
    EXPECT_EQ(to_value(Shape(Circle{7, ""})).dump(), R"({"kind":"circle","radius":7})");
    EXPECT_EQ(to_value(Shape(Dot{})).dump(), R"({"kind":"dot"})");
}

// Buffered values that did not come from JSON: keys and tags of other kinds.
using BV = json::BufferedValue;
BV str(std::string s) { return BV::make_string(std::move(s)); }
BV bytes(std::string s) {
    BV v = BV::make_string(std::move(s));
    v.kind = BV::Kind::bytes;
    return v;
}
BV uint(BV::Kind k, std::uint64_t n) {
    BV v;
    v.kind = k;
    v.u = n;
    return v;
}
BV sint(std::int64_t n) {
    BV v;
    v.kind = BV::Kind::i64;
    v.i = n;
    return v;
}
BV unit() { return BV{}; }
BV map(std::vector<BV> items) {
    BV v;
    v.kind = BV::Kind::map;
    v.items = std::move(items);
    return v;
}

TEST(Tagged, BufferedValuesNameVariantsByBytesOrPosition) {
    struct BufCase {
        const char* name;
        BV value;
        std::string_view error;
    };
    BufCase cases[] = {
        {"index", map({str("kind"), uint(BV::Kind::u64, 1), str("radius"), uint(BV::Kind::u8, 3)}), ""},
        {"bytes tag", map({bytes("kind"), bytes("circle")}), ""},
        {"field by position", map({str("kind"), str("circle"), uint(BV::Kind::u64, 0), uint(BV::Kind::u64, 3)}), ""},
        {"index too large", map({str("kind"), uint(BV::Kind::u64, 3)}),
         "invalid value: integer `3`, expected variant index 0 <= i < 3"},
        {"u16 tag", map({str("kind"), uint(BV::Kind::u16, 1)}),
         "invalid type: integer `1`, expected variant identifier"},
        {"signed tag", map({str("kind"), sint(-1)}), "invalid type: integer `-1`, expected variant identifier"},
        {"unit tag", map({str("kind"), unit()}), "invalid type: unit value, expected variant identifier"},
        {"twice", map({str("kind"), str("dot"), str("kind"), str("dot")}), "duplicate field `kind`"},
        {"bad bytes", map({str("kind"), bytes("ci\xffrcle")}),
         "unknown variant `ci\xEF\xBF\xBDrcle`, expected one of `dot`, `circle`, `line`"},
        {"unit field", map({str("kind"), str("circle"), str("label"), unit()}),
         "invalid type: unit value, expected a string"},
        {"field twice",
         map({str("kind"), str("circle"), str("radius"), uint(BV::Kind::u64, 1), str("radius"),
              uint(BV::Kind::u64, 1)}),
         "duplicate field `radius`"},
        {"unit", unit(), "invalid type: unit value, expected internally tagged enum Shape"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = from_buffered<Shape>(std::move(c.value));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->index(), 1u);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    BV ch;
    ch.kind = BV::Kind::character;
    ch.ch = U'x';
    auto r = from_buffered<Shape>(std::move(ch));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid type: string \"x\", expected internally tagged enum Shape");
}

TEST(Tagged, LeavesNoUnknownKeysOfTheBody) {
    Warnings unknown;
    auto r = from_value_tracked<Shape>(Json::parse(R"({"kind":"circle","extra":1})"), unknown);
    ASSERT_TRUE(r);
    EXPECT_TRUE(unknown.empty());
}

}  // namespace tagged_test
}  // namespace tavrel::core::record
