// JSON path queries: a table of queries over the bookstore document and small documents with
// the values they select, queries that must be refused, the friendly form used by scenario
// outputs (prefixing, the several-values flag, its messages), and comparisons of numbers.
#include <gtest/gtest.h>

#include "core/json/path.hpp"

namespace tavrel::core::json {
namespace {

const Json kStore = Json::parse(R"({"store": {
  "book": [
    {"category": "reference", "author": "Nigel Rees", "title": "Sayings of the Century", "price": 8.95},
    {"category": "fiction", "author": "Evelyn Waugh", "title": "Sword of Honour", "price": 12.99},
    {"category": "fiction", "author": "Herman Melville", "title": "Moby Dick", "isbn": "0-553-21311-3", "price": 8.99},
    {"category": "fiction", "author": "J. R. R. Tolkien", "title": "The Lord of the Rings", "isbn": "0-395-19395-8", "price": 22.99}],
  "bicycle": {"color": "red", "price": 399}}})");

Json select_all(std::string_view query, const Json& doc) {
    auto q = JsonPathQuery::parse(query);
    EXPECT_TRUE(q) << query << ": " << (q ? "" : q.error());
    Json out = Json::array();
    if (!q) return out;
    for (const Json* n : q->select(doc)) out.push_back(*n);
    return out;
}

struct Case {
    std::string_view query;
    std::string_view doc;  // empty: the bookstore
    std::string_view expected;
};

TEST(JsonPath, SelectsWhatTheStandardSays) {
    const Case cases[] = {
        {"$.store.book[*].author", "", R"(["Nigel Rees","Evelyn Waugh","Herman Melville","J. R. R. Tolkien"])"},
        {"$..author", "", R"(["Nigel Rees","Evelyn Waugh","Herman Melville","J. R. R. Tolkien"])"},
        {"$.store.*", "",
         R"([[{"category":"reference","author":"Nigel Rees","title":"Sayings of the Century","price":8.95},{"category":"fiction","author":"Evelyn Waugh","title":"Sword of Honour","price":12.99},{"category":"fiction","author":"Herman Melville","title":"Moby Dick","isbn":"0-553-21311-3","price":8.99},{"category":"fiction","author":"J. R. R. Tolkien","title":"The Lord of the Rings","isbn":"0-395-19395-8","price":22.99}],{"color":"red","price":399}])"},
        {"$.store..price", "", "[399,8.95,12.99,8.99,22.99]"},
        {"$..book[2].title", "", R"(["Moby Dick"])"},
        {"$..book[-1].title", "", R"(["The Lord of the Rings"])"},
        {"$..book[0,1].title", "", R"(["Sayings of the Century","Sword of Honour"])"},
        {"$..book[:2].title", "", R"(["Sayings of the Century","Sword of Honour"])"},
        {"$..book[?@.isbn].title", "", R"(["Moby Dick","The Lord of the Rings"])"},
        {"$..book[?@.price<10].title", "", R"(["Sayings of the Century","Moby Dick"])"},
        {"$..book[?@.price < 10 && @.category == 'fiction'].title", "", R"(["Moby Dick"])"},
        {"$..book[?!(@.price < 10) || @.author == \"Nigel Rees\"].title", "",
         R"(["Sayings of the Century","Sword of Honour","The Lord of the Rings"])"},
        {"$..book[?length(@.title) > 15].price", "", "[8.95,22.99]"},
        {"$..book[?match(@.author, 'J.*')].title", "", R"(["The Lord of the Rings"])"},
        {"$..book[?search(@.title, 'of')].price", "", "[8.95,12.99,22.99]"},
        {"$.store[?count(@.*) == 2].color", "", R"(["red"])"},
        {"$..book[?value(@..isbn) == '0-553-21311-3'].author", "", R"(["Herman Melville"])"},
        {"$.store.book[?@.price == $.store.book[0].price].title", "", R"(["Sayings of the Century"])"},
        {"$[1:5:2]", "[0,1,2,3,4,5,6]", "[1,3]"},
        {"$[5:1:-2]", "[0,1,2,3,4,5,6]", "[5,3]"},
        {"$[::-1]", "[0,1,2]", "[2,1,0]"},
        {"$[0:0]", "[0,1]", "[]"},
        {"$[1:2:0]", "[0,1,2]", "[]"},
        {"$[-9]", "[0,1]", "[]"},
        {"$['a','a']", R"({"a":1})", "[1,1]"},
        {"$[\"\\u00e9\"]", R"({"é":1})", "[1]"},
        // Each end of the ranges of hex digits and the code units beside the surrogates.
        {"$['\\u0009\\uFfaA\\uD7FF\\uE000\\uDBFF\\uDFFF\\uD800\\uDC00']",
         R"({"\u0009\uFfaA\uD7FF\uE000\uDBFF\uDFFF\uD800\uDC00":1})", "[1]"},
        {"$['\\'']", R"({"'":2})", "[2]"},
        {"$.a", "[1]", "[]"},
        {"$[0]", R"({"0":1})", "[]"},
        {"$[?@ == 1.0]", "[1, 1.5, \"1\"]", "[1]"},
        {"$[?@.a == @.b]", R"([{"a":{"x":1,"y":2},"b":{"y":2,"x":1}},{"a":[1],"b":[2]},{}])",
         R"([{"a":{"x":1,"y":2},"b":{"y":2,"x":1}},{}])"},
        {"$[?@ > 'b']", R"(["a","c",3,true])", R"(["c"])"},
        {"$[?@ <= null]", "[null, 0, false]", "[null]"},
        {"$[?@.missing != 1]", "[{}]", "[{}]"},
        {"$[?match(@, 'a.c')]", "[\"abc\", \"a\\nc\", \"xabc\"]", R"(["abc"])"},
        {"$[?search(@, '[')]", "[\"[\"]", "[]"},
        {"$..[0]", "[[1,[2]],[3]]", "[[1,[2]],1,3,2]"},
        {"$..*", R"({"a":{"b":1},"c":[2]})", R"([{"b":1},[2],1,2])"},
        {"$[?@[0] == 1]", "[[1,2],[2,1],3]", "[[1,2]]"},
        {"$ .a [ 0 ]", R"({"a":[7]})", "[7]"},
        {"$[?@[?@ > 1]]", "[[1],[2],3]", "[[2]]"},
    };
    for (const auto& c : cases) {
        const Json doc = c.doc.empty() ? kStore : Json::parse(c.doc);
        EXPECT_EQ(select_all(c.query, doc), Json::parse(c.expected)) << c.query;
    }
}

TEST(JsonPath, RefusesWhatTheStandardRefuses) {
    // The last rows: the characters beside each range of hex digits, and escapes just outside the
    // low surrogates after a high one.
    for (std::string_view bad : {"",
                                 "a",
                                 "$.",
                                 "$..",
                                 "$[",
                                 "$[01]",
                                 "$[-0]",
                                 "$[9007199254740992]",
                                 "$['a'",
                                 "$[\"\\'\"]",
                                 "$.a b",
                                 "$[?@.a == 1 == 2]",
                                 "$[?1]",
                                 "$[?'a']",
                                 "$[?length(@.*) > 1]",
                                 "$[?count(1) == 1]",
                                 "$[?match(@, 'a') == true]",
                                 "$[?length(@)]",
                                 "$[?@.* == 1]",
                                 "$[?nope(@)]",
                                 "$[?(@.a]",
                                 "$ ",
                                 "$['\u0001']",
                                 "$[1.0]",
                                 "$[? @.a || ]",
                                 "$[?@.x == {}]",
                                 "$[?]",
                                 "$[?== 1]",
                                 "$[?# == 1]",
                                 "$['\\u00:0']",
                                 "$['\\u00`0']",
                                 "$['\\u00g0']",
                                 "$['\\u00@0']",
                                 "$['\\u00G0']",
                                 "$['\\uD800\\uDBFF']",
                                 "$['\\uD800\\uE000']"}) {
        EXPECT_FALSE(JsonPathQuery::parse(bad)) << bad;
    }
    std::string deep = "$";
    for (int i = 0; i < 200; ++i) deep += "[?";
    EXPECT_FALSE(JsonPathQuery::parse(deep));
}

TEST(JsonPath, FriendlyPathsGetADollarAndKnowWhenTheySelectSeveral) {
    const Json doc = Json::parse(R"({"items": [{"id": 1}, {"id": 2}], "a.b": 3})");
    struct Friendly {
        std::string_view text;
        std::string_view full;
        bool several;
        std::optional<Json> value;
    };
    const Friendly cases[] = {
        {" items[0].id ", "$.items[0].id", false, Json(1)},
        {".items[1].id", "$.items[1].id", false, Json(2)},
        {"['a.b']", "$['a.b']", false, Json(3)},
        {"$.items[*].id", "$.items[*].id", true, Json::parse("[1,2]")},
        {"$..id", "$..id", true, Json::parse("[1,2]")},
        {"$.items[0:1].id", "$.items[0:1].id", true, Json::parse("[1]")},
        {"$.items[?@.id > 5]", "$.items[?@.id > 5]", true, Json::array()},
        {"$['x,y']", "$['x,y']", false, std::nullopt},
        {"$.nothing", "$.nothing", false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = parse_json_path(c.text);
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(p->text, c.full);
        EXPECT_EQ(p->several, c.several) << c.text;
        EXPECT_EQ(select_json_path(*p, doc), c.value) << c.text;
    }
    EXPECT_EQ(parse_json_path("  ").error(), "give a JSON path, e.g. $.id");
    const auto bad = parse_json_path("items[");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("'items[' is not a JSON path (")) << bad.error();
    EXPECT_TRUE(bad.error().ends_with("); use one like $.items[0].id")) << bad.error();
}

TEST(JsonPath, NumbersCompareByValueAcrossTheirForms) {
    EXPECT_TRUE(json_values_equal(Json(1), Json(1.0)));
    EXPECT_TRUE(
        json_values_equal(Json(std::uint64_t{18446744073709551615u}), Json(std::uint64_t{18446744073709551615u})));
    EXPECT_FALSE(json_values_equal(Json(-1), Json(std::uint64_t{18446744073709551615u})));
    EXPECT_TRUE(json_values_equal(Json::parse(R"({"a":1,"b":[2.0]})"), Json::parse(R"({"b":[2],"a":1.0})")));
    EXPECT_FALSE(json_values_equal(Json::parse("[1,2]"), Json::parse("[2,1]")));
    EXPECT_FALSE(json_values_equal(Json("1"), Json(1)));

    // Large objects (members looked up by hash): any order, one differing or missing member.
    Json big = Json::object(), reversed = Json::object();
    for (int i = 0; i < 40; ++i) big["k" + std::to_string(i)] = i;
    for (int i = 39; i >= 0; --i) reversed["k" + std::to_string(i)] = static_cast<double>(i);
    EXPECT_TRUE(json_values_equal(big, reversed));
    Json changed = reversed;
    changed["k7"] = 8;
    EXPECT_FALSE(json_values_equal(big, changed));
    Json renamed = reversed;
    renamed.erase("k7");
    renamed["k40"] = 7;
    EXPECT_FALSE(json_values_equal(big, renamed));
}

}  // namespace
}  // namespace tavrel::core::json
