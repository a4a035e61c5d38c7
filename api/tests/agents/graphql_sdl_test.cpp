#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "api/agents/graphql_sdl.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::api::agents {
namespace {

Json ref(std::string_view kind, std::string_view name = {}, Json of = nullptr) {
    Json r = Json::object();
    r["kind"] = std::string(kind);
    r["name"] = name.empty() ? Json(nullptr) : Json(std::string(name));
    r["ofType"] = std::move(of);
    return r;
}
Json named(std::string_view name) { return ref("OBJECT", name); }
Json non_null(Json of) { return ref("NON_NULL", {}, std::move(of)); }
Json list(Json of) { return ref("LIST", {}, std::move(of)); }

TEST(GraphqlSdl, TheWorkedExample) {
    Json user_field = {{"name", "user"},
                       {"description", "Find a user\nby id"},
                       {"args", Json::array({{{"name", "id"}, {"type", non_null(ref("SCALAR", "ID"))}}})},
                       {"type", named("User")}};
    Json users_field = {
        {"name", "users"},
        {"args", Json::array({{{"name", "first"}, {"type", ref("SCALAR", "Int")}, {"defaultValue", "10"}}})},
        {"type", non_null(list(non_null(named("User"))))},
        {"isDeprecated", true},
        {"deprecationReason", "Use search"}};
    Json id_field = {{"name", "id"}, {"args", Json::array()}, {"type", non_null(ref("SCALAR", "ID"))}};
    Json types = Json::array({
        {{"kind", "OBJECT"}, {"name", "Query"}, {"description", "Root query"}, {"fields", {user_field, users_field}}},
        {{"kind", "OBJECT"},
         {"name", "User"},
         {"interfaces", Json::array({named("Node")})},
         {"fields", {id_field, {{"name", "role"}, {"type", ref("ENUM", "Role")}}}}},
        {{"kind", "INTERFACE"}, {"name", "Node"}, {"fields", {id_field}}},
        {{"kind", "ENUM"},
         {"name", "Role"},
         {"enumValues",
          {{{"name", "ADMIN"}}, {{"name", "GUEST"}, {"isDeprecated", true}, {"deprecationReason", nullptr}}}}},
        {{"kind", "INPUT_OBJECT"},
         {"name", "NewUser"},
         {"inputFields",
          {{{"name", "name"}, {"description", "Full name"}, {"type", non_null(ref("SCALAR", "String"))}},
           {{"name", "role"}, {"type", ref("ENUM", "Role")}, {"defaultValue", "GUEST"}}}}},
        {{"kind", "UNION"}, {"name", "SearchResult"}, {"possibleTypes", Json::array({named("User")})}},
        {{"kind", "SCALAR"}, {"name", "DateTime"}},
        {{"kind", "SCALAR"}, {"name", "String"}},
        {{"kind", "OBJECT"}, {"name", "__Type"}},
    });
    Json data = {{"__schema",
                  {{"queryType", {{"name", "Query"}}},
                   {"mutationType", nullptr},
                   {"subscriptionType", nullptr},
                   {"types", types}}}};
    EXPECT_EQ(introspection_to_sdl(data),
              "schema {\n  query: Query\n}\n\n# Root query\ntype Query {\n  # Find a user\n  # by id\n"
              "  user(id: ID!): User\n  users(first: Int = 10): [User!]! @deprecated(reason: \"Use search\")\n}\n\n"
              "type User implements Node {\n  id: ID!\n  role: Role\n}\n\ninterface Node {\n  id: ID!\n}\n\n"
              "enum Role {\n  ADMIN\n  GUEST @deprecated\n}\n\ninput NewUser {\n  # Full name\n  name: String!\n"
              "  role: Role = GUEST\n}\n\nunion SearchResult = User\n\nscalar DateTime");
}

TEST(GraphqlSdl, EdgeCases) {
    EXPECT_EQ(introspection_to_sdl(Json::object()), "");
    EXPECT_EQ(introspection_to_sdl(Json::array()), "");
    EXPECT_EQ(introspection_to_sdl(Json{{"__schema", {{"mutationType", {{"name", "M"}}}}}}),
              "schema {\n  mutation: M\n}");
    EXPECT_EQ(type_ref_text(list(non_null(list(named("T"))))), "[[T]!]");
    EXPECT_EQ(type_ref_text(Json{{"kind", "LIST"}}), "[?]");
    // An argument's name, type and default; a missing name or type reads "?", a default that
    // is no string is left out.
    const std::pair<Json, std::string> arguments[] = {
        {{{"name", "tags"}, {"type", non_null(list(non_null(ref("SCALAR", "String"))))}}, "tags: [String!]!"},
        {{{"name", "after"}}, "after: ?"},
        {{{"type", ref("SCALAR", "Int")}, {"defaultValue", "10"}}, "?: Int = 10"},
        {{{"name", "n"}, {"type", ref("SCALAR", "Int")}, {"defaultValue", 10}}, "n: Int"},
    };
    for (const auto& [argument, text] : arguments) EXPECT_EQ(input_value_text(argument), text);
    EXPECT_EQ(deprecation_suffix(Json{{"isDeprecated", true}, {"deprecationReason", ""}}),
              " @deprecated(reason: \"\")");
    EXPECT_EQ(deprecation_suffix(Json{{"isDeprecated", true}, {"deprecationReason", "say \"x\""}}),
              " @deprecated(reason: \"say \\\"x\\\"\")");
    std::string out;
    description_comment_lines(out, Json{{"description", "A\n\nB\nC\nD"}}, "  ");
    EXPECT_EQ(out, "  # A\n  # \n  # B\n");
    out.clear();
    description_comment_lines(out, Json{{"description", "   "}}, "");
    EXPECT_EQ(out, "");
    Json t = {{"__schema",
               {{"types", {{{"name", "X"}, {"description", "only words"}}, {{"kind", "UNION"}, {"name", "U"}}}}}}};
    EXPECT_EQ(introspection_to_sdl(t), "# only words\nunion U =");
}

// graphql-js builds a schema, introspects it, and checks that our SDL of the introspection is
// the same schema: buildSchema accepts it and printSchema gives what buildClientSchema gives.
TEST(GraphqlSdl, GraphqlJsReadsTheSameSchema) {
    const auto node = testsupport::find_program("node");
    if (node.empty()) GTEST_SKIP() << "node is not installed";
    const auto peers = std::filesystem::path(__FILE__).parent_path() / "peers/node_modules/graphql";
    ASSERT_TRUE(std::filesystem::exists(peers)) << "run scripts/bootstrap";
    const auto dir = testsupport::make_temp_dir("tavrel-sdl");
    const auto gql = Json(peers.string()).dump();
    std::ofstream(dir / "make.js") << "const g = require(" << gql << R"JS();
const s = g.buildSchema(`
  "Things"
  interface Node { id: ID! }
  type Query { node(id: ID!): Node, items(first: Int = 10, tags: [String!] = ["a"]): [Item!]!, old: String @deprecated(reason: "use \\"items\\"") }
  type Mutation { add(input: NewItem!): Item }
  type Subscription { added: Item }
  type Item implements Node { id: ID!, kind: Kind, when: Date }
  enum Kind { BIG SMALL @deprecated }
  input NewItem { name: String!, kind: Kind = BIG }
  union Found = Item
  scalar Date
`);
require('fs').writeFileSync(process.argv[2], JSON.stringify(g.introspectionFromSchema(s)));
)JS";
    std::ofstream(dir / "check.js") << "const g = require(" << gql << R"JS();
const fs = require('fs');
const intro = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const client = g.buildClientSchema(intro);
const plain = g.buildClientSchema(g.introspectionFromSchema(client, {descriptions: false}));
const ours = g.buildSchema(fs.readFileSync(process.argv[3], 'utf8'));
const a = g.printSchema(g.lexicographicSortSchema(plain)), b = g.printSchema(g.lexicographicSortSchema(ours));
if (a !== b) { console.log(a); console.log('----'); console.log(b); process.exit(1); }
console.log('same');
)JS";
    const auto intro = dir / "intro.json";
    ASSERT_EQ(std::system((node + " " + (dir / "make.js").string() + " " + intro.string()).c_str()), 0);
    std::ifstream in(intro);
    std::stringstream ss;
    ss << in.rdbuf();
    const auto sdl = introspection_to_sdl(Json::parse(ss.str()));
    ASSERT_FALSE(sdl.empty());
    std::ofstream(dir / "ours.graphql") << sdl;
    const auto out = dir / "check.out";
    const int rc = std::system((node + " " + (dir / "check.js").string() + " " + intro.string() + " " +
                                (dir / "ours.graphql").string() + " > " + out.string() + " 2>&1")
                                   .c_str());
    std::ifstream o(out);
    std::stringstream os;
    os << o.rdbuf();
    EXPECT_EQ(rc, 0) << os.str() << "\n" << sdl;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrel::api::agents
