#include "workspace/model/environment.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"
#include "workspace/model/variable.hpp"

namespace tavrel::workspace {
namespace environment_test {

using testsupport::parse;

struct Case {
    std::string input;
    std::string error;  // empty: must read
};

TEST(Environment, RoundTripsWithItsVariables) {
    Environment env{"dev",
                    {{"host", "localhost", true, false}, {"token", "s3cret", false, true}, {"empty", "", true, false}}};
    const Json written = env.to_value();
    EXPECT_EQ(written.dump(), R"({"name":"dev","variables":[{"key":"host","value":"localhost"},)"
                              R"({"key":"token","value":"s3cret","enabled":false,"secret":true},)"
                              R"({"key":"empty","value":""}]})");
    auto back = Environment::from_value(written);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, env);
}

TEST(Environment, WritesAnEmptyVariableListAndSkipsUnknownKeys) {
    auto env = Environment::from_value(parse(R"({"name":"dev","id":7,"variables":[{"key":"a","description":"x"}]})"));
    ASSERT_TRUE(env) << env.error().text();
    ASSERT_EQ(env->variables.size(), 1u);
    EXPECT_EQ(env->variables[0], (Variable{"a", "", true, false}));

    auto bare = Environment::from_value(parse(R"(["dev"])"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->to_value().dump(), R"({"name":"dev","variables":[]})");
}

TEST(Environment, ReadingErrors) {
    const Case cases[] = {
        {R"({"variables":[]})", "missing field `name`"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"([])", "invalid length 0, expected struct Environment with 2 elements"},
        {R"(["dev",[],1])", "invalid length 3, expected fewer elements in array"},
        {R"("dev")", "invalid type: string \"dev\", expected struct Environment"},
        {R"({"name":"dev","variables":null})", "invalid type: null, expected a sequence"},
        {R"({"name":"dev","variables":[{"value":"x","secret":true}]})", "missing field `key`"},
        {R"({"name":"dev","variables":[[]]})", "invalid length 0, expected struct Variable with 4 elements"},
        {R"({"name":"dev","variables":[{"key":"a","enabled":"yes"}]})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"({"name":"dev","variables":[["a","b",true,false,1]]})",
         "invalid length 5, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = Environment::from_value(parse(c.input));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
}

TEST(Variable, MatchesItsFourKeysOnly) {
    EXPECT_EQ(Variable::match_field("key"), 0u);
    EXPECT_EQ(Variable::match_field("secret"), 3u);
    EXPECT_EQ(Variable::match_field("description"), 4u);
    EXPECT_EQ(Variable::match_field("Key"), 4u);
}

// Catalog rows arrive as buffered content (a YAML mapping or sequence per row).
json::BufferedValue buffered(std::string_view text) { return json::buffer_json(parse(text)); }

json::BufferedValue buffered_map(std::initializer_list<std::pair<std::string, json::BufferedValue>> entries) {
    json::BufferedValue m;
    m.kind = json::BufferedValue::Kind::map;
    for (const auto& [k, v] : entries) {
        m.items.push_back(json::BufferedValue::make_string(k));
        m.items.push_back(v);
    }
    return m;
}

TEST(CatalogRows, ReadVariablesAndHeadersWithTheirDefaults) {
    auto vars = Variable::list_from_content(buffered(R"([{"key":"a"},["b","2",false,true],{"key":"c","note":1}])"));
    ASSERT_TRUE(vars) << vars.error().text();
    EXPECT_EQ(*vars, (std::vector<Variable>{{"a", "", true, false}, {"b", "2", false, true}, {"c", "", true, false}}));

    auto rows = KeyValue::list_from_content(buffered(R"([{}, [], ["X-A","1"]])"));
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(*rows, (std::vector<KeyValue>{{}, {}, {"X-A", "1", true, ""}}));
}

TEST(CatalogRows, ReadingErrors) {
    struct BufCase {
        std::string name;
        json::BufferedValue input;
        bool variables;
        std::string error;
    };
    const auto str = json::BufferedValue::make_string;
    const BufCase cases[] = {
        {"variable without key", buffered(R"([{"value":"v","secret":true}])"), true, "missing field `key`"},
        {"empty variable row", buffered(R"([[]])"), true, "invalid length 0, expected struct Variable with 4 elements"},
        {"five elements", buffered(R"([["a","b",true,"d","e"]])"), false,
         "invalid length 5, expected 4 elements in sequence"},
        {"map as list", buffered(R"({"key":"a"})"), true, "invalid type: map, expected a sequence"},
        {"scalar row", buffered(R"(["a"])"), false, "invalid type: string \"a\", expected struct KeyValue"},
        {"yes as enabled", buffered(R"([{"key":"a","enabled":"yes"}])"), true,
         "invalid type: string \"yes\", expected a boolean"},
        {"number as value", buffered(R"([{"key":"a","value":5}])"), false,
         "invalid type: integer `5`, expected a string"},
        {"repeated key",
         [&] {
             json::BufferedValue list;
             list.kind = json::BufferedValue::Kind::seq;
             list.items.push_back(buffered_map({{"key", str("a")}, {"key", str("b")}}));
             return list;
         }(),
         true, "duplicate field `key`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        if (c.variables) {
            auto r = Variable::list_from_content(c.input, true);
            got = r ? "<ok>" : r.error().text();
        } else {
            auto r = KeyValue::list_from_content(c.input, true);
            got = r ? "<ok>" : r.error().text();
        }
        EXPECT_EQ(got, c.error);
    }
}

}  // namespace environment_test
}  // namespace tavrel::workspace
