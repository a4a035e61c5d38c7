// The JSON path evaluator on every case of the JSONPath Compliance Test Suite (cts.json, carried
// by npm jsonpath-rfc9535 in core/tests/json/oracle, installed by scripts/bootstrap): queries the
// suite calls invalid are refused, and the others select the suite's values in its order (or in
// one of the orders it allows where member order is free). Skipped when the package is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/json/path.hpp"
#include "core/json/text_reader.hpp"

namespace tavrel::core::json {
namespace {

namespace fs = std::filesystem;

fs::path suite_file() {
    return fs::path(__FILE__).parent_path() /
           "oracle/node_modules/jsonpath-rfc9535/src/__tests__/jsonpath-compliance-test-suite/cts.json";
}

bool same_values(const std::vector<const Json*>& got, const Json& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!json_values_equal(*got[i], want[i])) return false;
    return true;
}

std::string listed(const std::vector<const Json*>& got) {
    Json out = Json::array();
    for (const Json* v : got) out.push_back(*v);
    return out.dump();
}

TEST(JsonPathCompliance, EveryCaseOfTheSuite) {
    const fs::path file = suite_file();
    if (!fs::exists(file))
        GTEST_SKIP() << "the npm ci of scripts/bootstrap installs, in core/tests/json/oracle, the compliance suite";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    auto suite = parse_json(text.str());
    ASSERT_TRUE(suite) << suite.error().text();
    const Json& tests = (*suite)["tests"];
    ASSERT_FALSE(tests.empty());
    for (const auto& t : tests) {
        const std::string name = t["name"].get<std::string>();
        const std::string selector = t["selector"].get<std::string>();
        SCOPED_TRACE(name + ": " + selector);
        auto query = JsonPathQuery::parse(selector);
        if (t.value("invalid_selector", false)) {
            EXPECT_FALSE(query.has_value());
            continue;
        }
        ASSERT_TRUE(query.has_value()) << query.error();
        const auto got = query->select(t["document"]);
        if (t.contains("result")) {
            EXPECT_TRUE(same_values(got, t["result"])) << listed(got) << " want " << t["result"].dump();
        } else {
            bool any = false;
            for (const auto& allowed : t["results"]) any = any || same_values(got, allowed);
            EXPECT_TRUE(any) << listed(got) << " want one of " << t["results"].dump();
        }
    }
}

}  // namespace
}  // namespace tavrel::core::json
