// The GraphQL scanner that picks a document's operation kind, against the graphql package's own
// parser on the same documents: for every operation graphql finds, asking by its name gives its
// kind; asking without a name gives the only operation's kind, or none when there are several.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json/text_reader.hpp"
#include "formats/tests/command_output.hpp"
#include "formats/tests/openapi/fixtures.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/render/graphql_operation.hpp"

namespace tavrel::formats::graphql_oracle_test {

using workspace::render::graphql_operation_kind;
using workspace::render::GraphqlOperationKind;

std::optional<std::string> kind_text(std::optional<GraphqlOperationKind> k) {
    if (!k) return std::nullopt;
    switch (*k) {
        case GraphqlOperationKind::query: return "query";
        case GraphqlOperationKind::mutation: return "mutation";
        case GraphqlOperationKind::subscription: return "subscription";
    }
    return std::nullopt;
}

TEST(GraphqlOperationOracle, KindsAndNamesAgreeWithTheGraphqlParser) {
    const std::string node = testsupport::find_program("node");
    const auto peers = openapi::testing::peers_dir();
    if (node.empty() || !std::filesystem::exists(peers / "node_modules/graphql"))
        GTEST_SKIP() << "the npm ci of scripts/bootstrap installs, in formats/tests/peers, the graphql package";

    const std::vector<std::string> documents = {
        "{ a }",
        "query { a }",
        "query Q { a }",
        "mutation M($x: Int = 1) { set(x: $x) { ok } }",
        "subscription S { ticks { at } }",
        "query A { a } mutation B { b } subscription C { c }",
        "fragment F on T { x } query Q { ...F }",
        "fragment F on T { x } subscription S { ...F }",
        "# mutation Hidden { x }\nsubscription S { x }",
        "query Q($s: String = \"} mutation X {\") { a(s: $s) }",
        "query Q { a(s: \"\"\"block } \"quoted\" mutation Y { \"\"\") }",
        "query Q @live { a @include(if: true) { b } }",
        "\xEF\xBB\xBF query Q { a }",
        "query Q { a } , # trailing comment",
        "subscription S ( $v : [ Int ! ] ! ) { x ( y : $v ) }",
        "query Q { a(s: \"Ünïcode } mutation Z { \") }",
        "query Q { a { b { c { d { e } } } } } mutation M { m }",
        "mutation { a } ",
        "query Q(\n  $a: Int\n  # comment with }\n) { a }",
    };
    testsupport::TempDir dir;
    const auto input = dir.path / "documents.json";
    std::ofstream(input) << Json(documents).dump();
    const auto out = testing::command_output("cd '" + peers.string() + "' && '" + node +
                                             "' graphql_operations.mjs < '" + input.string() + "'");
    ASSERT_EQ(out.status, 0) << out.text.substr(0, 500);
    auto oracle = json::parse_json(out.text);
    ASSERT_TRUE(oracle && oracle->is_array() && oracle->size() == documents.size()) << out.text.substr(0, 500);

    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto& doc = documents[i];
        const Json& ops = (*oracle)[i];
        ASSERT_TRUE(ops.is_array()) << "graphql refuses document " << i << ": " << doc;
        for (const auto& op : ops) {
            if (!op[1].is_string()) continue;
            const std::string name = op[1].get<std::string>();
            EXPECT_EQ(kind_text(graphql_operation_kind(doc, name)), op[0].get<std::string>())
                << "operation " << name << " of: " << doc;
        }
        const auto only = graphql_operation_kind(doc, std::nullopt);
        if (ops.size() == 1) EXPECT_EQ(kind_text(only), ops[0][0].get<std::string>()) << doc;
        else EXPECT_EQ(only, std::nullopt) << doc;
        EXPECT_EQ(graphql_operation_kind(doc, "NoSuchOperation"), std::nullopt) << doc;
    }
}

}  // namespace tavrel::formats::graphql_oracle_test
