// The JSON path evaluator against a reference implementation of the standard (npm
// jsonpath-rfc9535, installed in core/tests/json/oracle by scripts/bootstrap): every query of a
// table over every document of a table must be refused by both or select the same values in the
// same order. Skipped when node or the reference package is not installed. Left out of the table
// where the reference departs from the standard: it accepts length() of a query that can select
// several nodes and count() of a literal and comparisons of match() (none is well-typed), unknown functions, and index segments inside filter queries (@[0], $.a[0]) select
// nothing there; the evaluator's own table (path_test.cpp) holds those cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json/path.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::core::json {
namespace {

namespace fs = std::filesystem;

const char* const kQueries[] = {
    "$",
    "$.a",
    "$.a.b",
    "$['a']",
    "$[\"a\"]",
    "$.*",
    "$[*]",
    "$..*",
    "$..a",
    "$..[0]",
    "$[0]",
    "$[-1]",
    "$[1:]",
    "$[:-1]",
    "$[::2]",
    "$[::-1]",
    "$[-2:]",
    "$[3:1:-1]",
    "$[0,0]",
    "$[0,'a']",
    "$.a[*].b",
    "$..b",
    "$[?@.b]",
    "$[?!@.b]",
    "$[?@.b == 1]",
    "$[?@.b != 1]",
    "$[?@.b > 1]",
    "$[?@.b >= 1]",
    "$[?@.b < 'x']",
    "$[?@.b == null]",
    "$[?@.b == true]",
    "$[?@.b == @.c]",
    "$[?@ == 1]",
    "$[?@ > 0 && @ < 3]",
    "$[?@ < 0 || @ > 2]",
    "$[?!(@ == 1)]",
    "$[?length(@) == 2]",
    "$[?length(@.b) > 1]",
    "$[?count(@.*) > 1]",
    "$[?count(@..*) == 0]",
    "$[?value(@.b) == 1]",
    "$[?match(@, 'a.')]",
    "$[?search(@, 'b')]",
    "$[?match(@.b, '[a-c]+')]",
    "$[?search(@, '^a$')]",
    "$..[?@.b]",
    "$.a[?@ > 1]",
    "$[?@.*]",
    "$[?@['b'] == 2]",
    "$[?$.a]",
    "$.a[0:2]",
    "$.a[-10:10]",
    // refused by the standard
    "$[01]",
    "$[-0]",
    "$.",
    "$..",
    "$[?@.b == 1 == 2]",
    "$[?1]",
    "$[?@.* == 1]",
    "$[",
    "$['a'",
    "$[1.0]",
    "$.a b",
};

const char* const kDocs[] = {
    R"({"a": [1, 2, 3], "b": {"c": 1}})",
    R"([1, 2, 3, "ab", "abc", null, true, {"b": 1}, {"b": 2, "c": 2}, [1, 2]])",
    R"({"a": [{"b": 1}, {"b": "x"}, {"b": [1, 2]}, {"c": {"b": 3}}], "b": 2})",
    R"([{"b": null}, {"b": true, "c": true}, {"b": "abc"}, {"b": {"b": 1}}, {}])",
};

fs::path oracle_dir() { return fs::path(__FILE__).parent_path() / "oracle"; }

TEST(JsonPathOracle, AgreesWithTheReferenceEvaluator) {
    const auto dir = oracle_dir();
    if (!fs::exists(dir / "node_modules" / "jsonpath-rfc9535") || std::system("node --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "the reference evaluator is not installed (scripts/bootstrap installs it)";
    Json input = Json::array();
    for (const char* q : kQueries)
        for (const char* d : kDocs) input.push_back(Json{{"query", q}, {"doc", Json::parse(d)}});
    testsupport::TempDir tmp("tavrel-path-oracle");
    const auto in = tmp.path / "in.json", out = tmp.path / "out.json";
    std::ofstream(in) << input.dump();
    const auto cmd = "node '" + (dir / "oracle.mjs").string() + "' < '" + in.string() + "' > '" + out.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const auto answers = Json::parse(text.str());
    ASSERT_EQ(answers.size(), input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto query = input[i]["query"].get<std::string>();
        const auto& want = answers[i];
        auto q = JsonPathQuery::parse(query);
        ASSERT_EQ(q.has_value(), want["ok"].get<bool>()) << query << (q ? "" : ": " + q.error());
        if (!q) continue;
        Json got = Json::array();
        for (const Json* n : q->select(input[i]["doc"])) got.push_back(*n);
        EXPECT_TRUE(json_values_equal(got, want["values"])) << query << " over " << input[i]["doc"].dump() << "\n got "
                                                            << got.dump() << "\nwant " << want["values"].dump();
    }
}

}  // namespace
}  // namespace tavrel::core::json
