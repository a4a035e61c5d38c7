#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/record/options.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "testsupport/json.hpp"

namespace tavrel::core::record {
namespace tracked_test {

using testsupport::parse;

struct Leaf {
    std::string condition;
    std::uint64_t interval = 1000;
    static constexpr std::string_view record_name = "Leaf";
    static constexpr auto fields() {
        return std::tuple{field("condition", &Leaf::condition), field("interval", &Leaf::interval)};
    }
    bool operator==(const Leaf&) const = default;
};

struct Row {
    std::string key;
    std::string value;
    static constexpr std::string_view record_name = "Row";
    static constexpr auto fields() { return std::tuple{required("key", &Row::key), field("value", &Row::value)}; }
    bool operator==(const Row&) const = default;
};

struct Middle {
    std::optional<Leaf> repeat;
    std::vector<Row> rows;
    static constexpr std::string_view record_name = "Middle";
    static constexpr auto fields() {
        return std::tuple{field("repeat", &Middle::repeat), field("rows", &Middle::rows)};
    }
    bool operator==(const Middle&) const = default;
};

struct Circle {
    std::uint32_t radius = 0;
    static constexpr std::string_view record_name = "variant Shape::Circle";
    static constexpr auto fields() { return std::tuple{required("radius", &Circle::radius)}; }
    bool operator==(const Circle&) const = default;
};
struct Dot {
    static constexpr std::string_view record_name = "variant Shape::Dot";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const Dot&) const = default;
};
struct Shape : std::variant<Circle, Dot> {
    using variant_type = std::variant<Circle, Dot>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "Shape";
    static constexpr std::array<std::string_view, 2> variant_names = {"circle", "dot"};
};

struct Top {
    std::string name;
    Middle settings;
    std::optional<Row> link;
    std::vector<Middle> examples;
    StringMap<Row> named;
    Shape shape;
    Json extra;
    static constexpr std::string_view record_name = "Top";
    static constexpr auto fields() {
        return std::tuple{required("name", &Top::name), field("settings", &Top::settings),
                          field("link", &Top::link),    field("examples", &Top::examples),
                          field("named", &Top::named),  field("shape", &Top::shape),
                          field("extra", &Top::extra)};
    }
    bool operator==(const Top&) const = default;
};

struct Node {
    std::vector<Node> children;
    static constexpr std::string_view record_name = "Node";
    static constexpr auto fields() { return std::tuple{field("children", &Node::children)}; }
};

struct PathCase {
    const char* name;
    const char* input;
    std::vector<std::string> paths;
};

TEST(TrackedRead, RecordsEveryUnknownKeyByItsPathInReadingOrder) {
    const PathCase cases[] = {
        {"none", R"({"name":"a","settings":{"repeat":{"condition":"x"}}})", {}},
        {"top", R"({"name":"a","colour":1})", {"colour"}},
        {"nested object", R"({"name":"a","settings":{"colour":1}})", {"settings.colour"}},
        {"present optional",
         R"({"name":"a","settings":{"repeat":{"condition":"x","colour":1,"shade":{"a":1}}}})",
         {"settings.repeat.?.colour", "settings.repeat.?.shade"}},
        {"null optional is not read", R"({"name":"a","settings":{"repeat":null},"link":null})", {}},
        {"optional record", R"({"name":"a","link":{"key":"k","x":0}})", {"link.?.x"}},
        {"list elements",
         R"({"name":"a","settings":{"rows":[{"key":"a"},{"key":"b","k":1},{"key":"c"},{"key":"d","k":2}]}})",
         {"settings.rows.1.k", "settings.rows.3.k"}},
        {"list of records",
         R"({"name":"a","examples":[{},{"colour":1,"rows":[{"key":"r","z":1}]}]})",
         {"examples.1.colour", "examples.1.rows.0.z"}},
        {"record in array form", R"(["a",{"colour":1}])", {"1.colour"}},
        {"array form inside",
         R"({"name":"a","settings":[{"c":1},[["k","v"],{"key":"k","w":1}]]})",
         {"settings.0.?.c", "settings.1.1.w"}},
        {"map values", R"({"name":"a","named":{"first":{"key":"k","q":1}}})", {"named.first.q"}},
        {"nothing inside a tagged record", R"({"name":"a","shape":{"type":"circle","radius":2,"colour":1}})", {}},
        {"nothing inside a free value", R"({"name":"a","extra":{"colour":1}})", {}},
        {"one entry for an unknown object", R"({"name":"a","big":{"x":{"y":1},"z":[{"w":1}]}})", {"big"}},
        {"dotted and empty keys", R"({"name":"a","a.b":1,"settings":{"":1}})", {"a.b", "settings."}},
        {"case matters", R"({"name":"a","settings":{"repeat":{"Interval":5}}})", {"settings.repeat.?.Interval"}},
        {"document order",
         R"({"zeta":1,"name":"a","alpha":2,"settings":{"m":1},"beta":3})",
         {"zeta", "alpha", "settings.m", "beta"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Warnings w;
        auto tracked = from_value_tracked<Top>(parse(c.input), w);
        ASSERT_TRUE(tracked) << tracked.error().text();
        EXPECT_EQ(w.entries(), c.paths);
        auto plain = from_value<Top>(parse(c.input));
        ASSERT_TRUE(plain);
        EXPECT_EQ(*tracked, *plain);
    }
}

TEST(TrackedRead, FailsExactlyAsThePlainReaderAndKeepsEarlierWarnings) {
    const PathCase cases[] = {
        {"missing name", R"({"colour":1})", {"colour"}},
        {"wrong case", R"({"Name":"a"})", {"Name"}},
        {"bad optional",
         R"({"name":"a","settings":{"repeat":{"colour":1,"interval":"x"}}})",
         {"settings.repeat.?.colour"}},
        {"bad row", R"({"name":"a","settings":{"rows":[{"q":1},{"value":"v"}]}})", {"settings.rows.0.q"}},
        {"null record", R"(null)", {}},
        {"list as map", R"({"name":"a","examples":{}})", {}},
        {"long array", R"(["a",{},null,[],{},{"type":"dot"},null,1])", {}},
        {"empty array", R"([])", {}},
        {"tag", R"({"name":"a","shape":{"type":"square"}})", {}},
        {"tagged body", R"({"name":"a","x":1,"shape":{"type":"circle"}})", {"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Warnings w;
        auto tracked = from_value_tracked<Top>(parse(c.input), w);
        auto plain = from_value<Top>(parse(c.input));
        ASSERT_FALSE(plain);
        ASSERT_FALSE(tracked);
        EXPECT_EQ(tracked.error().text(), plain.error().text());
        EXPECT_EQ(w.entries(), c.paths);
    }
}

TEST(TrackedRead, PathsCountFromTheStartingPath) {
    ValuePath settings{&root_path, ValuePath::Kind::key, "settings", 0};
    ValuePath repeat{&settings, ValuePath::Kind::key, "repeat", 0};
    ValuePath present{&repeat, ValuePath::Kind::optional, {}, 0};
    EXPECT_EQ(root_path.text(), ".");
    EXPECT_EQ(present.text(), "settings.repeat.?");
    Warnings w;
    auto r = from_value_tracked<Leaf>(parse(R"({"TimeoutMs":5})"), present, w);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->interval, 1000u);
    EXPECT_EQ(w.entries(), std::vector<std::string>{"settings.repeat.?.TimeoutMs"});

    // An empty key below an empty key keeps both dots.
    ValuePath blank{&root_path, ValuePath::Kind::key, "", 0};
    EXPECT_EQ(blank.text_of_key(""), ".");
    EXPECT_EQ(blank.text_of_key("x"), ".x");
    ValuePath second{&blank, ValuePath::Kind::index, {}, 12};
    EXPECT_EQ(second.text(), ".12");
}

TEST(TrackedRead, EveryUnknownKeyIsListed) {
    Json v = Json::object();
    v["name"] = "a";
    for (int i = 0; i < 1500; ++i) v["k" + std::to_string(i)] = i;
    Warnings w;
    ASSERT_TRUE(from_value_tracked<Top>(std::move(v), w));
    ASSERT_EQ(w.entries().size(), 1500u);
    EXPECT_EQ(w.entries()[0], "k0");
    EXPECT_EQ(w.entries()[1000], "k1000");
    EXPECT_EQ(w.entries().back(), "k1499");
    EXPECT_EQ(w.total(), 1500u);
}

TEST(TrackedRead, KeepsTheNestingLimit) {
    // Built in memory: the text reader would refuse it before any record reader saw it.
    Json deep = Json::object();
    for (int i = 0; i < 100; ++i) {
        Json outer = Json::object();
        outer["children"] = Json::array({std::move(deep)});
        deep = std::move(outer);
    }
    Warnings w;
    auto r = from_value_tracked<Node>(std::move(deep), w);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "recursion limit exceeded");
}

TEST(TrackedRead, ShownPathsCannotForgeLines) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain.key", "plain.key"},
        {"a\nb", "a\\nb"},
        {"a\r\tb", "a\\r\\tb"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"a\x1b[2Jb", "a\\u001b[2Jb"},
        {"a\x7f", "a\\u007f"},
        {"back\\slash", "back\\\\slash"},
        {"next\xc2\x85line", "next\\u0085line"},
        {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
        {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6"},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(shown_path(raw), shown);

    // The list keeps the key as the object holds it; only showing escapes it.
    Warnings w;
    ASSERT_TRUE(from_value_tracked<Top>(parse(R"({"name":"a","x\ny":1})"), w));
    EXPECT_EQ(w.entries(), std::vector<std::string>{"x\ny"});
}

// The primitive readers of a field's value: each takes only its own kind, an integer only within
// its width (the last value taken, the first refused), and names what it met as the plain
// readers do.
TEST(TrackedRead, PrimitiveReadersTakeOnlyTheirKind) {
    using Reader = std::function<std::string(Json)>;
    auto shown = [](auto read) -> Reader {
        return [read](Json v) -> std::string {
            Warnings w;
            auto r = read(std::move(v), root_path, w);
            EXPECT_TRUE(w.empty());
            if (!r) return r.error().text();
            return Json(*r).dump();
        };
    };
    const Reader str = shown(string_from_value_tracked), boolean = shown(bool_from_value_tracked),
                 u8 = shown(u8_from_value_tracked), u16 = shown(u16_from_value_tracked),
                 u32 = shown(u32_from_value_tracked), u64 = shown(u64_from_value_tracked),
                 f64 = shown(f64_from_value_tracked);
    const struct {
        const Reader* read;
        const char* input;
        const char* outcome;
    } cases[] = {
        {&str, R"("a\"b")", R"("a\"b")"},
        {&str, "5", "invalid type: integer `5`, expected a string"},
        {&str, "null", "invalid type: null, expected a string"},
        {&boolean, "false", "false"},
        {&boolean, "1", "invalid type: integer `1`, expected a boolean"},
        {&boolean, R"("true")", R"(invalid type: string "true", expected a boolean)"},
        {&u8, "255", "255"},
        {&u8, "256", "invalid value: integer `256`, expected u8"},
        {&u16, "65535", "65535"},
        {&u16, "65536", "invalid value: integer `65536`, expected u16"},
        {&u32, "4294967295", "4294967295"},
        {&u32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {&u32, "-1", "invalid value: integer `-1`, expected u32"},
        {&u32, "1.0", "invalid type: floating point `1.0`, expected u32"},
        {&u32, "1e3", "invalid type: floating point `1000.0`, expected u32"},
        {&u64, "18446744073709551615", "18446744073709551615"},
        {&u64, "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        {&u64, "[]", "invalid type: sequence, expected u64"},
        {&f64, "5", "5.0"},
        {&f64, "-2.5", "-2.5"},
        {&f64, R"("5")", R"(invalid type: string "5", expected f64)"},
        {&f64, "{}", "invalid type: map, expected f64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ((*c.read)(parse(c.input)), c.outcome);
    }
}

}  // namespace tracked_test
}  // namespace tavrel::core::record
