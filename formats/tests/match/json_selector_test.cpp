#include "formats/match/json_selector.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/json/text_reader.hpp"

namespace tavrel::formats::match {
namespace {

Json doc(std::string_view text) { return *json::parse_json(text); }

struct SelectCase {
    const char* path;
    const char* document;
    std::optional<std::string> want;
};

TEST(JsonSelector, SelectsNamesAndIndexes) {
    const SelectCase cases[] = {
        {"$", R"({"a":1})", R"({"a":1})"},
        {"$.user.name", R"({"user":{"name":"Ann"}})", "Ann"},
        {".user.name", R"({"user":{"name":"Ann"}})", "Ann"},
        {"user.name", R"({"user":{"name":"Ann"}})", "Ann"},
        {"user name", R"({"user name":2})", "2"},
        {"items.0", R"({"items":[1]})", std::nullopt},
        {"items[0]", R"({"items":[1]})", "1"},
        {"$.items[-1]", R"({"items":[1,2,3]})", "3"},
        {"$.items[-4]", R"({"items":[1,2,3]})", std::nullopt},
        {"$.items[3]", R"({"items":[1,2,3]})", std::nullopt},
        {"$['a b']", R"({"a b":"x"})", "x"},
        {R"($["a b"])", R"({"a b":"x"})", "x"},
        {"$[ 'a b' ]", R"({"a b":"x"})", "x"},
        {R"($['it\'s'])", R"({"it's":"y"})", "y"},
        {R"($['a\\'])", R"({"a\\\\":"w"})", "w"},  // a backslash escapes only the quote
        {"$['x]y']", R"({"x]y":"z"})", "z"},
        {"$.a[+1]", R"({"a":[0,5]})", "5"},
        {"$.a[ 1 ]", R"({"a":[0,5]})", "5"},
        {"$.a", R"({"a":null})", std::nullopt},
        {"$.b", R"({"a":null})", std::nullopt},
        {"$.a", R"({"a":"x"})", "x"},
        {"$.a", R"({"a":1.0})", "1"},
        {"$.a", R"({"a":2.5})", "2.5"},
        {"$.a", R"({"a":1e21})", "1000000000000000000000"},
        {"$.a", R"({"a":[1, {"z":1,"b":2}]})", R"([1,{"z":1,"b":2}])"},
        {"$.a.b", R"({"a":[1]})", std::nullopt},
        {"$.a[0]", R"({"a":{"0":1}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto sel = JsonSelector::parse(c.path);
        ASSERT_TRUE(sel) << sel.error();
        EXPECT_EQ(sel->select(doc(c.document)), c.want);
    }
}

TEST(JsonSelector, RefusesWhatItCannotRead) {
    const std::pair<const char*, const char*> cases[] = {
        {"$.a[1.5]", "[…] needs a number or a quoted name"},
        {"$.a[x]", "[…] needs a number or a quoted name"},
        {"$.a[]", "[…] needs a number or a quoted name"},
        {"$.a[*]", "[…] needs a number or a quoted name"},
        {"$.a[+-1]", "[…] needs a number or a quoted name"},
        {"$.a[99999999999999999999]", "[…] needs a number or a quoted name"},
        {"$.a[0", "a [ is never closed"},
        {"$['a]", "a [ is never closed"},
        {"$['a'b]", "a quoted name is not closed"},
        {"$[']", "a [ is never closed"},
        {"$.a[0]x", "expected . or ["},
        {"$a", "expected . or ["},
        {"$.", "a name is empty"},
        {"$.a.", "a name is empty"},
        {"$.a.[0]", "a name is empty"},
        {"$..a", "wildcards and .. are not supported"},
        {"$.a.*", "wildcards and .. are not supported"},
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        auto sel = JsonSelector::parse(path);
        ASSERT_FALSE(sel);
        EXPECT_EQ(sel.error(), fmt::format("'{}' is not a JSON path ({}); use one like $.items[0].id", path, reason));
    }
    for (const char* blank : {"", "   "}) {
        auto sel = JsonSelector::parse(blank);
        ASSERT_FALSE(sel);
        EXPECT_EQ(sel.error(), "give a JSON path, e.g. $.id");
    }
    EXPECT_EQ(JsonSelector::parse("$..a").error(),
              "'$..a' is not a JSON path (wildcards and .. are not supported); use one like $.items[0].id");
}

}  // namespace
}  // namespace tavrel::formats::match

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json/text_reader.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::formats::match {
namespace {

// The reference RFC 9535 evaluator (npm jsonpath-rfc9535, installed in core/tests/json/oracle)
// selects the same value as the selector on paths of the selector's language, written in their
// standard form.
TEST(JsonSelector, AgreesWithTheReferenceEvaluator) {
    namespace fs = std::filesystem;
    const auto oracle = fs::absolute(fs::path(__FILE__).parent_path() / "../../../core/tests/json/oracle");
    if (!fs::exists(oracle / "node_modules/jsonpath-rfc9535") ||
        testsupport::run_shell("node --version > /dev/null 2>&1").status != 0)
        GTEST_SKIP() << "the reference evaluator is not installed (scripts/bootstrap installs it)";
    const char* paths[] = {
        "$",
        "$.items",
        "$.items[0].id",
        "$.items[-1].id",
        "$.items[5]",
        "$.items[-9]",
        "$['a b']",
        "$[\"a b\"]",
        "$['it\\'s']",
        "$.items[1].tags[0]",
        "$.items[1]['tags'][-1]",
        "$.missing.deeper",
        "$.n",
        "$.é",
        "$['']",
        "$[0]",
        "$.items[0]['id']",
    };
    const Json doc = *json::parse_json(R"({"items":[{"id":1},{"id":"two","tags":["a","b"]},{"id":null}],
        "a b":true,"it's":1.5,"n":null,"é":{"x":[]},"":"empty"})");
    Json input = Json::array();
    for (const char* p : paths) input.push_back({{"query", p}, {"doc", doc}});
    testsupport::TempDir tmp;
    const auto in = tmp.path / "in.json", out = tmp.path / "out.json";
    std::ofstream(in) << input.dump();
    ASSERT_EQ(testsupport::run_shell("node '" + (oracle / "oracle.mjs").string() + "' < '" + in.string() + "' > '" +
                                     out.string() + "'")
                  .status,
              0);
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    const auto answers = *json::parse_json(text.str());
    for (std::size_t i = 0; i < std::size(paths); ++i) {
        SCOPED_TRACE(paths[i]);
        auto s = JsonSelector::parse(paths[i]);
        ASSERT_TRUE(s) << s.error();
        ASSERT_TRUE(answers[i]["ok"].get<bool>());
        const Json* found = s->find(doc);
        const Json& want = answers[i]["values"];
        if (want.empty()) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_EQ(want.size(), 1u);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, want[0]);
        }
    }
}

}  // namespace
}  // namespace tavrel::formats::match
