// The practice GraphQL server: its lexer, parser and executor as tables of documents and answers,
// "/graphql" and "/graphql-auth" through curl, and graphql-js (the MCP area's test peers) reading
// the introspection, executing the same documents over the same records and parsing the same texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testkit/graphql/executor.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using namespace graphql;
using testing::fetch;
using testing::PracticePeer;
using testing::run;
using testing::shell_quote;

std::string where(const GqlError& e) {
    return e.location ? fmt::format("{} @{}:{}", e.message, e.location->line, e.location->column) : e.message;
}

// The tokens as "kind:value@line:column" joined by blanks, or the error with its place.
std::string tokens_of(std::string_view text) {
    auto tokens = gql_tokenize(text);
    if (!tokens) return where(tokens.error());
    std::string out;
    for (const auto& t : *tokens) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case GqlTokenKind::punctuator: out += std::string(1, t.punctuator); break;
            case GqlTokenKind::spread: out += "..."; break;
            case GqlTokenKind::name: out += "name:" + t.text; break;
            case GqlTokenKind::string: out += "string:" + t.text; break;
            case GqlTokenKind::int_value: out += fmt::format("int:{}", t.int_value); break;
            case GqlTokenKind::float_value: out += "float:" + plain_float(t.float_value); break;
            case GqlTokenKind::eof: out += "eof"; break;
        }
        out += fmt::format("@{}:{}", t.location.line, t.location.column);
    }
    return out;
}

TEST(GraphqlLexer, TokensAndErrors) {
    struct Case {
        std::string text;
        std::string_view want;
    };
    const Case cases[] = {
        {"", "eof@1:1"},
        {"{ a", "{@1:1 name:a@1:3 eof@1:4"},
        {"{ a\n", "{@1:1 name:a@1:3 eof@2:1"},
        {"{\r\n  x}", "{@1:1 name:x@2:3 }@2:4 eof@2:5"},
        {"\ra", "name:a@1:2 eof@1:3"},
        {"\"\xC3\xA9\" b", "string:\xC3\xA9@1:1 name:b@1:5 eof@1:6"},
        {"# only a comment\n,,\xEF\xBB\xBF", "eof@2:4"},
        {"{ } %", "Syntax Error: Unexpected character \"%\". @1:5"},
        // Each punctuator is a token of its own; a character outside them is refused.
        {"!$&():=@[]{|}...",
         "!@1:1 $@1:2 &@1:3 (@1:4 )@1:5 :@1:6 =@1:7 @@1:8 [@1:9 ]@1:10 {@1:11 |@1:12 }@1:13 ...@1:14 eof@1:17"},
        {"{ a } &", "{@1:1 name:a@1:3 }@1:5 &@1:7 eof@1:8"},
        {"a | b", "name:a@1:1 |@1:3 name:b@1:5 eof@1:6"},
        {"{ } *", "Syntax Error: Unexpected character \"*\". @1:5"},
        {"{ } ;", "Syntax Error: Unexpected character \";\". @1:5"},
        {"{ } ~", "Syntax Error: Unexpected character \"~\". @1:5"},
        {"1e3 -.5 -inf -NaN nan 9223372036854775808",
         "float:1000@1:1 float:-0.5@1:5 float:-inf@1:9 float:NaN@1:14 name:nan@1:19 float:9223372036854775808@1:23 "
         "eof@1:42"},
        {"1e400 -1e400 1e-400 0." + std::string(400, '0') + "1 1. 1e", "Syntax Error: Invalid number \"1e\". @1:428"},
        {"1e400 -1e400 1e-400 0." + std::string(400, '0') + "1 1.",
         "float:inf@1:1 float:-inf@1:7 float:0@1:14 float:0@1:21 float:1@1:425 eof@1:427"},
        {"-9223372036854775808 +1", "Syntax Error: Unexpected character \"+\". @1:22"},
        {"12abc", "Syntax Error: Invalid number \"12abc\". @1:1"},
        {"x 1.2.3", "Syntax Error: Invalid number \"1.2.3\". @1:3"},
        {"0x10", "Syntax Error: Invalid number \"0x10\". @1:1"},
        {"..", "Syntax Error: Unexpected character \".\". @1:1"},
        {"\xC3\xA9", "Syntax Error: Unexpected character \"\xC3\xA9\". @1:1"},
        {R"("a\qb" "\u00e9" "\uZZZZ" "\ud83d\ude00" "\"\\")",
         "string:aqb@1:1 string:\xC3\xA9@1:8 string:\xEF\xBF\xBD@1:17 string:\xEF\xBF\xBD\xEF\xBF\xBD@1:26 "
         "string:\"\\@1:41 eof@1:47"},
        // Each escape with a letter of its own.
        {R"("\b\f\n\r\t\/")", "string:\b\f\n\r\t/@1:1 eof@1:15"},
        {"  \"broken\nstring\"", "Syntax Error: Unterminated string. @1:3"},
        {"\"abc\\", "Syntax Error: Unterminated string. @1:1"},
        {"\"\"\"\n    hello\n      world\n\"\"\" x", "string:hello\n      world@1:1 name:x@4:5 eof@4:6"},
        {R"("""a \""" b""")", "string:a \"\"\" b@1:1 eof@1:15"},
        {"\"\"\"open", "Syntax Error: Unterminated string. @1:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tokens_of(c.text), c.want);
    }
}

std::string parse_error(std::string_view text) {
    auto tokens = gql_tokenize(text);
    if (!tokens) return where(tokens.error());
    auto doc = gql_parse_document(*tokens);
    return doc ? "ok" : where(doc.error());
}

TEST(GraphqlParser, AcceptsAndRefuses) {
    struct Case {
        std::string text;
        std::string_view want;
    };
    const Case cases[] = {
        {"", "Must provide an operation."},
        {"# nothing", "Must provide an operation."},
        {"fragment F on User { id }", "Must provide an operation."},
        {"query Q() { a }", "ok"},
        {"{ a() }", "ok"},
        {"{ a @skip(if: true) @unknownDirective }", "ok"},
        {"query ($v: [Int!]! = [1, 2] @d) @op { ... @x { a } ... on T @y { b } ...F @z }", "ok"},
        {"{}", "Syntax Error: Unexpected \"}\". @1:2"},
        {"{ a {} }", "Syntax Error: Unexpected \"}\". @1:6"},
        {"{ hello", "Syntax Error: Unexpected <EOF>. @1:8"},
        {"query ($v: Int!!) { a }", "Syntax Error: Unexpected \"!\". @1:16"},
        {"query ($v Int) { a }", "Syntax Error: Unexpected Name \"Int\". @1:11"},
        {"query (v: Int) { a }", "Syntax Error: Unexpected Name \"v\". @1:8"},
        {"{ a(x: ...) }", "Syntax Error: Unexpected \"...\". @1:8"},
        {"{ a(x: 1.5 y: \"s\" z: 7) { ... } }", "Syntax Error: Unexpected \"}\". @1:31"},
        {"{ a(1: 2) }", "Syntax Error: Unexpected Int \"1\". @1:5"},
        {"{ a(x: {1: 2}) }", "Syntax Error: Unexpected Int \"1\". @1:9"},
        {"{ a } 2.5", "Syntax Error: Unexpected Float \"2.5\". @1:7"},
        {"{ a } \"s\"", "Syntax Error: Unexpected String \"s\". @1:7"},
        {"fragment F User { a } { a }", "Syntax Error: Unexpected Name \"User\". @1:12"},
        {"{ a } oops { b }", "Syntax Error: Unexpected Name \"oops\". @1:7"},
        // Nesting stops at the 101st level, whatever nests: selection sets, values, list types.
        {std::string(100, '{') + "a" + std::string(100, '}'), "Syntax Error: Unexpected \"{\". @1:2"},
        {"{" + std::string(99, 'a') + "}", "ok"},
        {"{ a(x: " + std::string(99, '[') + std::string(99, ']') + ") }", "ok"},
        {"{ a(x: " + std::string(100, '[') + std::string(100, ']') + ") }",
         "Syntax Error: Document is nested too deeply. @1:107"},
        {"query ($v: " + std::string(100, '[') + "Int" + std::string(100, ']') + ") { a }", "ok"},
        {"query ($v: " + std::string(101, '[') + "Int" + std::string(101, ']') + ") { a }",
         "Syntax Error: Document is nested too deeply. @1:112"},
        {"{ a(x: " + std::string(1'000'000, '[') + ") }", "Syntax Error: Document is nested too deeply. @1:107"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(parse_error(c.text), c.want);
    }

    // Selection sets in depth: 100 open, the 101st refused at its brace.
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "{a";
    EXPECT_EQ(parse_error(deep + std::string(100, '}')), "ok");
    EXPECT_EQ(parse_error(deep + "{a"), "Syntax Error: Document is nested too deeply. @1:201");
}

TEST(GraphqlParser, DocumentShape) {
    auto tokens = gql_tokenize(
        "query Q($a: [ Int ! ] !, $b: String = \"x\") { al: f(x: RED, y: \"RED\", x: $a, o: {k: 1, k: 2.5}) { g } "
        "...S ... on User { h } }\n"
        "fragment S on User { one } fragment S on Post { two }");
    ASSERT_TRUE(tokens);
    auto doc = gql_parse_document(*tokens);
    ASSERT_TRUE(doc) << doc.error().message;
    ASSERT_EQ(doc->operations.size(), 1u);
    const auto& op = doc->operations[0];
    EXPECT_EQ(op.operation_type, "query");
    EXPECT_EQ(op.name, "Q");
    ASSERT_EQ(op.variable_definitions.size(), 2u);
    EXPECT_EQ(op.variable_definitions[0].type_text, "[Int!]!");
    EXPECT_EQ(op.variable_definitions[1].default_value->constant, "x");
    ASSERT_EQ(op.selection_set.size(), 3u);
    const auto& field = std::get<GqlField>(op.selection_set[0].value);
    EXPECT_EQ(field.alias, "al");
    EXPECT_EQ(field.name, "f");
    EXPECT_EQ(field.location, (GqlLocation{1, 46}));
    ASSERT_EQ(field.arguments.size(), 4u);
    EXPECT_EQ(field.arguments[0].value.constant, field.arguments[1].value.constant);
    EXPECT_EQ(field.arguments[2].name, "x");
    EXPECT_EQ(field.arguments[2].value.variable, "a");
    EXPECT_EQ(field.arguments[3].value.object.size(), 2u);
    EXPECT_EQ(std::get<GqlFragmentSpread>(op.selection_set[1].value).fragment_name, "S");
    EXPECT_EQ(std::get<GqlInlineFragment>(op.selection_set[2].value).type_condition, "User");
    ASSERT_EQ(doc->fragments.size(), 1u);
    EXPECT_EQ(doc->fragments.at("S").type_condition, "Post");
}

std::string answer(std::string_view query, const Json& variables = Json::object(),
                   std::optional<std::string> operation = std::nullopt, bool legacy = false) {
    auto r = gql_execute(query, variables, std::move(operation), legacy);
    Json out;
    if (r) out["data"] = *r;
    else out["errors"] = r.error();
    return out.dump();
}

TEST(GraphqlExecutor, AnswersAndErrors) {
    struct Case {
        std::string query;
        Json variables;
        std::optional<std::string> operation;
        std::string_view want;
    };
    const Json none = Json::object();
    const Case cases[] = {
        {"{ hello }", none, {}, R"({"data":{"hello":"Hello, world!"}})"},
        {R"({ a: hello(name: "Ann") b: hello(name: null) c: hello(name: 5) d: hello(foo: "x") })",
         none,
         {},
         R"({"data":{"a":"Hello, Ann!","b":"Hello, world!","c":"Hello, world!","d":"Hello, world!"}})"},
        {R"({ a: user(id: 1) { name email } b: user(id: "2") { email role } c: user(id: "3") { name } d: user(id: 1.5) { id } })",
         none,
         {},
         R"({"data":{"a":{"name":"Nora Quillby","email":"nora@quillby.dev"},"b":{"email":null,"role":"MEMBER"},"c":null,"d":null}})"},
        {"{ user(id: 1) { posts { title } } }",
         none,
         {},
         R"({"data":{"user":{"posts":[{"title":"Notes on the Analytical Engine"},{"title":"On Bernoulli numbers"}]}}})"},
        {R"({ a: users(first: 1) { id } b: users(first: 0) { id } c: users(first: -1) { id } d: users(first: 2.5) { id } e: users(first: "1") { id } })",
         none,
         {},
         R"({"data":{"a":[{"id":"1"}],"b":[],"c":[{"id":"1"},{"id":"2"}],"d":[{"id":"1"},{"id":"2"}],"e":[{"id":"1"},{"id":"2"}]}})"},
        {"{ greeting __typename }", none, {}, R"({"data":{"greeting":"Hi!","__typename":"Query"}})"},
        {R"(mutation { echo(text: "hi") __typename { x } })",
         none,
         {},
         R"({"data":{"echo":"hi","__typename":"Mutation"}})"},
        {"{ user { name } }",
         none,
         {},
         R"({"errors":[{"message":"Argument \"id\" of required type \"ID!\" was not provided.","locations":[{"line":1,"column":3}]}]})"},
        {"mutation { echo(text: 3) }",
         none,
         {},
         R"({"errors":[{"message":"Argument \"text\" of required type \"String!\" was not provided.","locations":[{"line":1,"column":12}]}]})"},
        {"mutation { hello }",
         none,
         {},
         R"({"errors":[{"message":"Cannot query field \"hello\" on type \"Mutation\".","locations":[{"line":1,"column":12}]}]})"},
        {"{ user(id: 1) { age } }",
         none,
         {},
         R"({"errors":[{"message":"Cannot query field \"age\" on type \"User\".","locations":[{"line":1,"column":17}]}]})"},
        {"{ hello { length } }",
         none,
         {},
         R"({"errors":[{"message":"Field \"hello\" must not have a selection since it has no subfields.","locations":[{"line":1,"column":3}]}]})"},
        {R"({ user(id: "1") })",
         none,
         {},
         R"({"errors":[{"message":"Field \"user\" must have a selection of subfields.","locations":[{"line":1,"column":3}]}]})"},
        {"query A { hello } query B { greeting }",
         none,
         {},
         R"({"errors":[{"message":"Must provide operation name if query contains multiple operations."}]})"},
        {"query A { hello } query B { greeting }", none, "B", R"({"data":{"greeting":"Hi!"}})"},
        {"{ hello }", none, "A", R"({"errors":[{"message":"Unknown operation named \"A\"."}]})"},
        {"query ($n: String!, $m: Int!) { hello(name: $n) }",
         none,
         {},
         R"({"errors":[{"message":"Variable \"$n\" of required type \"String!\" was not provided."},{"message":"Variable \"$m\" of required type \"Int!\" was not provided."}]})"},
        {"query ($n: String!) { hello(name: $n) }",
         Json{{"n", nullptr}},
         {},
         R"({"errors":[{"message":"Variable \"$n\" of required type \"String!\" was not provided."}]})"},
        {R"(query ($n: String! = "x") { hello(name: $n) })",
         Json{{"n", nullptr}},
         {},
         R"({"data":{"hello":"Hello, x!"}})"},
        {"query ($n: Int) { hello(name: $n) }", Json{{"n", "team"}}, {}, R"({"data":{"hello":"Hello, team!"}})"},
        {"query Q($id: ID!) { user(id: $id) { name } }",
         Json{{"id", 2}},
         {},
         R"({"data":{"user":{"name":"Ivo Marchek"}}})"},
        {"{ hello(name: $undeclared) }", none, {}, R"({"data":{"hello":"Hello, world!"}})"},
        {R"({ hello hello(name: "x") })", none, {}, R"({"data":{"hello":"Hello, x!"}})"},
        {"{ hello @skip(if: true) }", none, {}, R"({"data":{"hello":"Hello, world!"}})"},
        {"{ ... on User { id } hello ... on Query { greeting } ... { __typename } }",
         none,
         {},
         R"({"data":{"hello":"Hello, world!","greeting":"Hi!","__typename":"Query"}})"},
        {"{ users { ...U } } fragment U on User { name ... on Post { title } posts { ...P } } fragment P on Post { t: "
         "title }",
         none,
         {},
         R"({"data":{"users":[{"name":"Nora Quillby","posts":[{"t":"Notes on the Analytical Engine"},{"t":"On Bernoulli numbers"}]},{"name":"Ivo Marchek","posts":[{"t":"Computing Machinery and Intelligence"}]}]}})"},
        {"fragment A on Query { hello ...A } { ...A }",
         none,
         {},
         R"({"errors":[{"message":"Cannot spread fragment \"A\" within itself.","locations":[{"line":1,"column":29}]}]})"},
        {"{ users { ...Missing } }",
         none,
         {},
         R"({"errors":[{"message":"Unknown fragment \"Missing\".","locations":[{"line":1,"column":11}]}]})"},
        {"subscription { anything }",
         none,
         {},
         R"({"errors":[{"message":"Subscriptions are not supported by this test server."}]})"},
        {"{ hello user(id: 1) { age } }",
         none,
         {},
         R"({"errors":[{"message":"Cannot query field \"age\" on type \"User\".","locations":[{"line":1,"column":23}]}]})"},
        {"{ }",
         none,
         {},
         R"({"errors":[{"message":"Syntax Error: Unexpected \"}\".","locations":[{"line":1,"column":3}]}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(answer(c.query, c.variables, c.operation), c.want);
    }
}

TEST(GraphqlExecutor, Introspection) {
    struct Case {
        std::string_view query;
        bool legacy;
        std::string_view want;
    };
    const Case cases[] = {
        {"{ __schema { queryType { name } mutationType { name } subscriptionType { name } } }", false,
         R"({"data":{"__schema":{"queryType":{"name":"Query"},"mutationType":{"name":"Mutation"},"subscriptionType":null}}})"},
        {"{ __schema { types { name } } t: __type(name: \"__Type\") { name } n: __type(name: 5) { name } }", false,
         R"({"data":{"__schema":{"types":[{"name":"Query"},{"name":"Mutation"},{"name":"User"},{"name":"Post"},{"name":"Role"},{"name":"ID"},{"name":"String"},{"name":"Int"},{"name":"Boolean"}]},"t":null,"n":null}})"},
        {R"({ __type(name: "Query") { a: fields { name } b: fields(includeDeprecated: true) { name isDeprecated deprecationReason } } })",
         false,
         R"({"data":{"__type":{"a":[{"name":"hello"},{"name":"user"},{"name":"users"}],"b":[{"name":"hello","isDeprecated":false,"deprecationReason":null},{"name":"user","isDeprecated":false,"deprecationReason":null},{"name":"users","isDeprecated":false,"deprecationReason":null},{"name":"greeting","isDeprecated":true,"deprecationReason":"Use `hello`."}]}}})"},
        {R"({ __type(name: "Role") { a: enumValues { name } b: enumValues(includeDeprecated: true) { name } } })",
         false,
         R"({"data":{"__type":{"a":[{"name":"ADMIN"},{"name":"MEMBER"}],"b":[{"name":"ADMIN"},{"name":"MEMBER"},{"name":"GUEST"}]}}})"},
        // Any argument named includeDeprecated that is true keeps them, a later false one too.
        {R"({ __type(name: "Role") { enumValues(includeDeprecated: true, includeDeprecated: false) { name } } })",
         false, R"({"data":{"__type":{"enumValues":[{"name":"ADMIN"},{"name":"MEMBER"},{"name":"GUEST"}]}}})"},
        {R"({ __type(name: "Query") { fields { name args { name defaultValue } } } })", false,
         R"({"data":{"__type":{"fields":[{"name":"hello","args":[{"name":"name","defaultValue":"\"world\""}]},{"name":"user","args":[{"name":"id","defaultValue":null}]},{"name":"users","args":[{"name":"first","defaultValue":null}]}]}}})"},
        {R"({ __type(name: "User") { fields { name type { kind name ofType { kind name } } } } })", false,
         R"({"data":{"__type":{"fields":[{"name":"id","type":{"kind":"NON_NULL","name":null,"ofType":{"kind":"SCALAR","name":"ID"}}},{"name":"name","type":{"kind":"NON_NULL","name":null,"ofType":{"kind":"SCALAR","name":"String"}}},{"name":"email","type":{"kind":"SCALAR","name":"String","ofType":null}},{"name":"role","type":{"kind":"NON_NULL","name":null,"ofType":{"kind":"ENUM","name":"Role"}}},{"name":"posts","type":{"kind":"NON_NULL","name":null,"ofType":{"kind":"LIST","name":null}}}]}}})"},
        {R"({ __type(name: "User") { fields { type { fields { name } } } } })", false,
         R"({"errors":[{"message":"Cannot query field \"fields\" on type \"__Type\".","locations":[{"line":1,"column":42}]}]})"},
        {R"({ s: __type(name: "String") { kind fields { name } interfaces { name } } u: __type(name: "User") { interfaces { name } } })",
         false, R"({"data":{"s":{"kind":"SCALAR","fields":null,"interfaces":null},"u":{"interfaces":[]}}})"},
        {"{ __schema { description directives { name isRepeatable } } }", false,
         R"({"data":{"__schema":{"description":"A tiny schema for testing GraphQL requests.","directives":[{"name":"include","isRepeatable":false},{"name":"skip","isRepeatable":false},{"name":"deprecated","isRepeatable":false},{"name":"specifiedBy","isRepeatable":false}]}}})"},
        {"{ __schema { description } }", true,
         R"({"errors":[{"message":"Cannot query field \"description\" on type \"__Schema\".","locations":[{"line":1,"column":14}]}]})"},
        {"{ __schema { directives { name } } }", true,
         R"({"data":{"__schema":{"directives":[{"name":"include"},{"name":"skip"},{"name":"deprecated"}]}}})"},
        {R"({ __type(name: "ID") { specifiedByURL } })", false, R"({"data":{"__type":{"specifiedByURL":null}}})"},
        {R"({ __type(name: "ID") { specifiedByURL } })", true,
         R"({"errors":[{"message":"Cannot query field \"specifiedByURL\" on type \"__Type\".","locations":[{"line":1,"column":24}]}]})"},
        {"{ __schema { directives { name isRepeatable } } }", true,
         R"({"errors":[{"message":"Cannot query field \"isRepeatable\" on type \"__Directive\".","locations":[{"line":1,"column":32}]}]})"},
        {"{ __schema { directives { name locations args { name type { kind } } } } }", false, R"({"data":{"__schema":{"directives":[{"name":"include","locations":["FIELD","FRAGMENT_SPREAD","INLINE_FRAGMENT"],"args":[{"name":"if","type":{"kind":"NON_NULL"}}]},{"name":"skip","locations":["FIELD","FRAGMENT_SPREAD","INLINE_FRAGMENT"],"args":[{"name":"if","type":{"kind":"NON_NULL"}}]},{"name":"deprecated","locations":["FIELD_DEFINITION","ARGUMENT_DEFINITION","INPUT_FIELD_DEFINITION","ENUM_VALUE"],"args":[{"name":"reason","type":{"kind":"SCALAR"}}]},{"name":"specifiedBy","locations":["SCALAR"],"args":[{"name":"url","type":{"kind":"NON_NULL"}}]}]}}})"},
        {"{ __schema { types { ... on __Type { name } } } }", false,
         R"({"data":{"__schema":{"types":[{"name":"Query"},{"name":"Mutation"},{"name":"User"},{"name":"Post"},{"name":"Role"},{"name":"ID"},{"name":"String"},{"name":"Int"},{"name":"Boolean"}]}}})"},
        {"mutation { __schema { description } }", false,
         R"({"errors":[{"message":"Cannot query field \"__schema\" on type \"Mutation\".","locations":[{"line":1,"column":12}]}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(answer(c.query, Json::object(), std::nullopt, c.legacy), c.want);
    }
}

// Documents that would make the executor recurse or work without end end with one error.
TEST(GraphqlExecutor, DeepAndEndlessDocumentsEndWithOneError) {
    // A chain of fragments, each spreading the next: 100 deep runs, 101 is refused at the spread.
    const auto chain = [](int n) {
        std::string doc = "{ ...F0 }";
        for (int i = 0; i < n; ++i) doc += fmt::format(" fragment F{} on Query {{ ...F{} }}", i, i + 1);
        return doc + fmt::format(" fragment F{} on Query {{ hello }}", n);
    };
    EXPECT_EQ(answer(chain(99)), R"({"data":{"hello":"Hello, world!"}})");
    const auto refused = answer(chain(100));
    EXPECT_NE(
        refused.find(R"({"message":"Syntax Error: Document is nested too deeply.","locations":[{"line":1,"column":)"),
        std::string::npos)
        << refused;
    EXPECT_EQ(Json::parse(refused)["errors"].size(), 1u);
    // Inline fragments inside each fragment count too: 60 fragments of two levels each are 120.
    const auto wrapped = [](int n) {
        std::string doc = "{ ...W0 }";
        for (int i = 0; i < n; ++i) doc += fmt::format(" fragment W{} on Query {{ ... {{ ...W{} }} }}", i, i + 1);
        return doc + fmt::format(" fragment W{} on Query {{ greeting }}", n);
    };
    EXPECT_EQ(answer(wrapped(49)), R"({"data":{"greeting":"Hi!"}})");
    EXPECT_NE(answer(wrapped(60)).find("Syntax Error: Document is nested too deeply."), std::string::npos);

    // Fragments spread two by two: 2^40 fields if nothing stopped them.
    std::string bomb = "{ ...B0 }";
    for (int i = 0; i < 40; ++i) bomb += fmt::format(" fragment B{} on Query {{ ...B{} ...B{} }}", i, i + 1, i + 1);
    bomb += " fragment B40 on Query { hello }";
    EXPECT_EQ(answer(bomb), R"({"errors":[{"message":"Query is too complex."}]})");
    // The same over a list, with unknown fragments that would each add an error.
    std::string listed = "{ users { ...L0 } }";
    for (int i = 0; i < 30; ++i)
        listed += fmt::format(" fragment L{} on User {{ ...L{} ...L{} ...Gone }}", i, i + 1, i + 1);
    listed += " fragment L30 on User { id }";
    EXPECT_EQ(answer(listed), R"({"errors":[{"message":"Query is too complex."}]})");
    // A large but honest document still runs.
    std::string wide = "{";
    for (int i = 0; i < 3000; ++i) wide += fmt::format(" a{}: users {{ id }}", i);
    EXPECT_TRUE(gql_execute(wide + " }", Json::object(), std::nullopt, false).has_value());
}

// --- "/graphql" and "/graphql-auth" through curl ---

testing::Reply post(const PracticePeer& peer, const std::string& path, const std::string& body,
                    const std::string& extra = "") {
    return fetch(peer, "-X POST --data-binary " + shell_quote(body) + " " + extra, peer.url(path));
}

TEST(GraphqlEndpoint, ReadsRequestsAndAnswersWithStatus) {
    PracticePeer peer;
    struct Case {
        std::string method;  // "GET" takes `body` as the query string
        std::string body;
        int status;
        std::string want;
    };
    const std::string no_query = R"({"errors":[{"message":"Must provide query string."}]})";
    const std::string invalid = R"({"errors":[{"message":"Variables are invalid JSON."}]})";
    const std::string not_object = R"({"errors":[{"message":"Variables must be an object."}]})";
    const Case cases[] = {
        {"POST", R"({"query": "{ hello }"})", 200, R"({"data":{"hello":"Hello, world!"}})"},
        {"GET", "?query=%7B%20hello%20%7D", 200, R"({"data":{"hello":"Hello, world!"}})"},
        {"GET", "?query=a&query=%7B%20hello%20%7D", 200, R"({"data":{"hello":"Hello, world!"}})"},
        // A GET takes each of the three from the query string.
        {"GET",
         "?query=query%20Q(%24id%3A%20ID!)%20%7B%20user(id%3A%20%24id)%20%7B%20name%20%7D%20%7D&variables=%7B%22id%22%"
         "3A%222%22%7D",
         200, R"({"data":{"user":{"name":"Ivo Marchek"}}})"},
        {"GET", "?query=query%20A%20%7B%20hello%20%7D%20query%20B%20%7B%20greeting%20%7D&operationName=B", 200,
         R"({"data":{"greeting":"Hi!"}})"},
        {"GET", "", 400, no_query},
        {"POST", "", 400, no_query},
        {"POST", "[]", 400, no_query},
        {"POST", R"({"query": 5})", 400, no_query},
        {"POST", "{\"query\": \"{ hello }\"", 400, no_query},
        {"POST", R"({"query": "query Q($id: ID!) { user(id: $id) { name } }", "variables": "{\"id\": \"2\"}"})", 200,
         R"({"data":{"user":{"name":"Ivo Marchek"}}})"},
        {"POST", R"({"query": "{ hello }", "variables": "   "})", 200, R"({"data":{"hello":"Hello, world!"}})"},
        // White space in the Unicode sense around the text: no-break spaces.
        {"POST",
         R"({"query": "query Q($id: ID!) { user(id: $id) { name } }", "variables": "\u00a0{\"id\": \"2\"}\u00a0"})",
         200, R"({"data":{"user":{"name":"Ivo Marchek"}}})"},
        {"POST", R"({"query": "{ hello }", "variables": "[1]"})", 400, invalid},
        {"POST", R"({"query": "{ hello }", "variables": "{"})", 400, invalid},
        {"POST", R"({"query": "{ hello }", "variables": [1]})", 400, not_object},
        {"POST", R"({"query": "{ hello }", "variables": true})", 400, not_object},
        {"POST", R"({"query": "{ hello }", "variables": null, "operationName": ""})", 200,
         R"({"data":{"hello":"Hello, world!"}})"},
        {"POST", R"({"query": "query A { hello } query B { greeting }", "operationName": "B"})", 200,
         R"({"data":{"greeting":"Hi!"}})"},
        {"POST", R"({"query": ""})", 400, R"({"errors":[{"message":"Must provide an operation."}]})"},
        {"GET", "?query=%7B%20__schema%20%7B%20description%20%7D%20%7D&legacy=TRUE", 200,
         R"({"data":{"__schema":{"description":"A tiny schema for testing GraphQL requests."}}})"},
        {"GET", "?query=%7B%20__schema%20%7B%20description%20%7D%20%7D&legacy=1", 400,
         R"({"errors":[{"message":"Cannot query field \"description\" on type \"__Schema\".","locations":[{"line":1,"column":14}]}]})"},
        {"POST?legacy=true", R"({"query": "{ __schema { description } }"})", 400,
         R"({"errors":[{"message":"Cannot query field \"description\" on type \"__Schema\".","locations":[{"line":1,"column":14}]}]})"},
        {"POST?legacy=yes", R"({"query": "{ __schema { description } }"})", 200,
         R"({"data":{"__schema":{"description":"A tiny schema for testing GraphQL requests."}}})"},
        // The project's JSON reader bounds the body's nesting.
        {"POST", R"({"query": "{ hello }", "variables": )" + std::string(200, '[') + std::string(200, ']') + "}", 400,
         no_query},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body.substr(0, 80));
        testing::Reply r;
        if (c.method == "GET") {
            r = fetch(peer, "", peer.url("/graphql" + c.body));
        } else {
            const auto q = c.method.find('?');
            r = post(peer, "/graphql" + (q == std::string::npos ? "" : c.method.substr(q)), c.body);
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("content-type"), "application/json");
        EXPECT_EQ(r.body, c.want);
    }
    // A HEAD reads the query string as a GET does.
    EXPECT_EQ(fetch(peer, "-I", peer.url("/graphql?query=%7B%20hello%20%7D")).status, 200);
    EXPECT_EQ(fetch(peer, "-I", peer.url("/graphql")).status, 400);
    // Over h2c the same; a body beyond the 2 MiB that routes read is refused before it is parsed.
    const auto h2 =
        fetch(peer, "--http2-prior-knowledge -X POST --data-binary " + shell_quote(R"({"query":"{ greeting }"})"),
              peer.url("/graphql"));
    EXPECT_EQ(h2.version, "HTTP/2");
    EXPECT_EQ(h2.body, R"({"data":{"greeting":"Hi!"}})");
    const auto big = peer.dir() / "big.json";
    std::ofstream(big) << R"({"query":"{ hello }","pad":")" << std::string(2'200'000, 'x') << R"("})";
    EXPECT_EQ(fetch(peer, "-X POST --data-binary @" + shell_quote(big.string()), peer.url("/graphql")).status, 413);
    // A GET's body is read too, on both paths (on the guarded one before its token is looked at).
    for (const auto* path : {"/graphql?query=%7B%20hello%20%7D", "/graphql-auth?query=%7B%20hello%20%7D"})
        EXPECT_EQ(fetch(peer, "-X GET --data-binary @" + shell_quote(big.string()), peer.url(path)).status, 413)
            << path;
    EXPECT_EQ(
        fetch(peer, "-X GET --data-binary " + shell_quote("ignored"), peer.url("/graphql?query=%7B%20hello%20%7D"))
            .body,
        R"({"data":{"hello":"Hello, world!"}})");
    const auto not_allowed = fetch(peer, "-X DELETE", peer.url("/graphql"));
    EXPECT_EQ(not_allowed.status, 405);
    EXPECT_EQ(not_allowed.header("allow"), "GET,HEAD,POST");
    EXPECT_EQ(fetch(peer, "-X PUT", peer.url("/graphql-auth")).header("allow"), "GET,HEAD,POST");
}

TEST(GraphqlEndpoint, AuthTakesThePracticeTokenAndIssuedAccessTokens) {
    PracticePeer peer;
    const auto token =
        Json::parse(post(peer, "/oauth/token", "grant_type=client_credentials", "-u demo-tenant:lamp-hollow").body);
    const std::string access = token["access_token"];
    // A refresh token is no access token.
    const std::string refresh = token["refresh_token"];
    const std::string hello = R"({"query": "{ hello }"})";
    const std::string refused = R"({"errors":[{"message":"Not authenticated"}]})";
    struct Case {
        std::string header;
        int status;
    };
    const Case cases[] = {
        {"", 401},
        {"-H 'Authorization: bearer quill-lantern'", 401},
        {"-H 'Authorization: Basic ZGVtbzpkZW1v'", 401},
        {"-H 'Authorization: Bearer unknown-token'", 401},
        {"-H 'Authorization: Bearer " + refresh + "'", 401},
        {"-H 'Authorization: Bearer  quill-lantern'", 401},
        {"-H 'Authorization: Bearer quill-lantern'", 200},
        {"-H 'Authorization: Bearer " + access + "'", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const auto r = post(peer, "/graphql-auth", hello, c.header);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 401) {
            EXPECT_EQ(r.body, refused);
            EXPECT_EQ(r.header("www-authenticate"), "Bearer");
        } else {
            EXPECT_EQ(r.body, R"({"data":{"hello":"Hello, world!"}})");
        }
    }
    // Accepted, a bad query still gets the executor's errors; GET reads the URL as "/graphql" does.
    const auto bad =
        post(peer, "/graphql-auth", R"({"query": "{ nope }"})", "-H 'Authorization: Bearer quill-lantern'");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(
        bad.body,
        R"({"errors":[{"message":"Cannot query field \"nope\" on type \"Query\".","locations":[{"line":1,"column":3}]}]})");
    const auto get = fetch(peer, "-H 'Authorization: Bearer quill-lantern'",
                           peer.url("/graphql-auth?query=%7B%20greeting%20%7D&legacy=true"));
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, R"({"data":{"greeting":"Hi!"}})");
}

TEST(GraphqlSse, StreamsTicksThenCompletes) {
    PracticePeer peer;
    const auto sse = [&peer](const std::string& body) { return post(peer, "/graphql-sse", body, "-N"); };
    const std::string final_block = "event: complete\ndata:\n\n";
    const auto next = [](std::uint64_t n) {
        return fmt::format("event: next\ndata: {{\"data\":{{\"tick\":{}}}}}\n\n", n);
    };

    const std::string body = R"({"query":"subscription { tick }","extra":[1]})";
    const auto r = sse(body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/event-stream");
    EXPECT_EQ(r.header("cache-control"), "no-cache");
    EXPECT_EQ(r.body, "event: next\ndata: {\"data\":{\"tick\":1},\"extensions\":{\"received\":" + body + "}}\n\n" +
                          next(2) + next(3) + final_block);
    EXPECT_EQ(final_block.size(), 23u);

    const auto five = sse(R"({"query":"subscription { tick }","variables":{"count":5,"intervalMs":0}})");
    EXPECT_EQ(five.body.substr(five.body.find("\n\n") + 2), next(2) + next(3) + next(4) + next(5) + final_block);
    // Not counts: three ticks. A list body streams with the defaults and is what it received.
    for (const auto* count : {"-1", "2.5", "\"5\"", "5.0"}) {
        SCOPED_TRACE(count);
        const auto three = sse(fmt::format(R"({{"variables":{{"count":{},"intervalMs":0}}}})", count));
        EXPECT_EQ(three.body.substr(three.body.find("\n\n") + 2), next(2) + next(3) + final_block);
    }
    EXPECT_TRUE(sse("[1,2]").body.starts_with(
        "event: next\ndata: {\"data\":{\"tick\":1},\"extensions\":{\"received\":[1,2]}}\n\nevent: next\n"));

    struct Refused {
        std::string body;
        std::string message;
    };
    const Refused refused[] = {
        {"", "Body is not JSON"},
        {"{\"query\":", "Body is not JSON"},
        {R"({"query":"subscription { kaboomerang }"})", R"(Cannot query field \"boom\" on type \"Subscription\".)"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        const auto e = sse(c.body);
        EXPECT_EQ(e.status, 400);
        EXPECT_EQ(e.body, R"({"errors":[{"message":")" + c.message + R"("}]})");
    }
    EXPECT_EQ(fetch(peer, "", peer.url("/graphql-sse")).header("allow"), "POST");
}

// The npm graphql-sse client (the engine area's test peers) in distinct-connections mode: one
// POST per subscription, plain and over TLS with the test CA.
TEST(GraphqlSse, NpmClientInDistinctConnectionsMode) {
    const auto modules = std::filesystem::path(testing::peers_dir()) / "../../../engine/tests/peers/node_modules";
    if (!std::filesystem::exists(modules / "graphql-sse/package.json") || run("node --version").status != 0)
        GTEST_SKIP() << "node or npm graphql-sse missing";
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        PracticePeer peer(tls);
        const std::string ca = tls ? "NODE_EXTRA_CA_CERTS=" + shell_quote(peer.ca_path()) + " " : "";
        const auto out = run(ca + "timeout 60 node " + testing::peers_dir() + "/graphql_sse_node.cjs " +
                             shell_quote(std::filesystem::canonical(modules).string()) + " " +
                             shell_quote(peer.url("/graphql-sse")) + " 2>&1")
                             .text;
        EXPECT_EQ(out,
                  "finite 1,2,3 complete\n"
                  "endless 1,2 stopped\n"
                  "side by side 1,2 complete | 1,2,3,4 complete\n"
                  "refused  error Server responded with 400: Bad Request\n");
    }
}

// "count" 0 streams without end until the client leaves, and the server goes on serving.
TEST(GraphqlSse, EndlessStreamsStopWithTheirClient) {
    PracticePeer peer;
    const std::string endless = R"({"variables":{"count":0,"intervalMs":0}})";
    const auto cut = run(peer.curl() + "-N -X POST --data-binary " + shell_quote(endless) + " " +
                         shell_quote(peer.url("/graphql-sse")) + " 2>/dev/null | head -c 100000 | wc -c");
    EXPECT_EQ(cut.text, "100000\n");
    EXPECT_EQ(post(peer, "/graphql", R"({"query":"{ hello }"})").body, R"({"data":{"hello":"Hello, world!"}})");
}

// --- graphql-js as the peer ---

std::string graphql_module(const std::string& name) {
    const auto dir =
        std::filesystem::path(testing::peers_dir()) / "../../../engine/tests/peers-mcp/node_modules" / name;
    return std::filesystem::exists(dir / "package.json") ? std::filesystem::canonical(dir).string() : std::string();
}

std::string graphql_js(const std::string& args) {
    return run("timeout 60 node " + testing::peers_dir() + "/graphql_peer.cjs " + args + " 2>&1").text;
}

const char* const expected_sdl = R"("""A tiny schema for testing GraphQL requests."""
schema {
  query: Query
  mutation: Mutation
}

"""The root of all queries."""
type Query {
  """Greets someone."""
  hello(
    """Who to greet."""
    name: String = "world"
  ): String!

  """A user by id (`1` or `2`)."""
  user(id: ID!): User

  """All users."""
  users(
    """Return at most this many."""
    first: Int
  ): [User!]!
  greeting: String @deprecated(reason: "Use `hello`.")
}

type Mutation {
  """Returns the text."""
  echo(text: String!): String!
}

"""Someone with posts."""
type User {
  id: ID!
  name: String!

  """Not everyone shares it."""
  email: String
  role: Role!
  posts: [Post!]!
}

type Post {
  id: ID!
  title: String!
}

"""What a user may do."""
enum Role {
  ADMIN
  MEMBER
  GUEST @deprecated(reason: "No guests any more.")
})";

TEST(GraphqlPeers, GraphqlJsBuildsTheSchemaFromTheIntrospection) {
    const auto v16 = graphql_module("graphql"), v15 = graphql_module("graphql15");
    if (v16.empty() || v15.empty() || run("node --version").status != 0) GTEST_SKIP() << "node or npm graphql missing";
    PracticePeer peer;
    EXPECT_EQ(graphql_js("schema " + shell_quote(v16) + " " + shell_quote(peer.url("/graphql")) + " full"),
              expected_sdl);
    // Without the schema description the schema block goes, the rest stays.
    const std::string plain = std::string(expected_sdl).substr(std::string(expected_sdl).find("\"\"\"The root"));
    EXPECT_EQ(graphql_js("schema " + shell_quote(v16) + " " + shell_quote(peer.url("/graphql"))), plain);
    // Legacy mode serves graphql-js 15's query and refuses the newer fields.
    EXPECT_EQ(graphql_js("schema " + shell_quote(v15) + " " + shell_quote(peer.url("/graphql?legacy=true"))),
              plain + "\n");
    const auto newer =
        graphql_js("schema " + shell_quote(v16) + " " + shell_quote(peer.url("/graphql?legacy=1")) + " full");
    EXPECT_TRUE(newer.starts_with("status 400 ")) << newer;
    EXPECT_NE(newer.find("Cannot query field \\\"description\\\" on type \\\"__Schema\\\"."), std::string::npos)
        << newer;
}

TEST(GraphqlPeers, GraphqlJsExecutesTheSameDocumentsAlike) {
    const auto v16 = graphql_module("graphql");
    if (v16.empty() || run("node --version").status != 0) GTEST_SKIP() << "node or npm graphql missing";
    PracticePeer peer;
    const Json cases = Json::parse(R"([
        {"query": "{ hello a: hello(name: \"Ann\") greeting __typename }"},
        {"query": "{ users { __typename id name email role posts { id title __typename } } }"},
        {"query": "{ users(first: 1) { name } none: users(first: 0) { id } }"},
        {"query": "query Q($id: ID!) { user(id: $id) { ...U } } fragment U on User { name posts { ... on Post { t: title } } }", "variables": {"id": "2"}},
        {"query": "query ($n: String = \"def\") { hello(name: $n) }"},
        {"query": "mutation M { echo(text: \"hi\") __typename }"},
        {"query": "{ user(id: \"3\") { name } u: user(id: \"1\") { ... on User { email } } }"},
        {"query": "{ __type(name: \"Role\") { kind name enumValues(includeDeprecated: true) { name isDeprecated deprecationReason } } }"},
        {"query": "{ __type(name: \"Query\") { fields(includeDeprecated: true) { name args { name defaultValue type { kind name ofType { kind name } } } } } }"},
        {"query": "{ __schema { queryType { name } mutationType { name } subscriptionType { name } directives { name locations isRepeatable args { name } } } }"},
        {"query": "query A { hello } query B { greeting }", "operationName": "A"}
    ])");
    const auto file = peer.dir() / "cases.json";
    std::ofstream(file) << cases.dump();
    const auto out = graphql_js("execute " + shell_quote(v16) + " " + shell_quote(peer.url("/graphql")) + " " +
                                shell_quote(file.string()));
    std::string want;
    for (std::size_t i = 0; i < cases.size(); ++i) want += "same\n";
    EXPECT_EQ(out, want);
}

TEST(GraphqlPeers, GraphqlJsPlacesSyntaxErrorsAlike) {
    const auto v16 = graphql_module("graphql");
    if (v16.empty() || run("node --version").status != 0) GTEST_SKIP() << "node or npm graphql missing";
    PracticePeer peer;
    const Json texts = Json::array({
        "{ hello",
        "{}",
        "{ a {} }",
        "{ a }}",
        "query Q($x Int) { a }",
        "query ($v: Int!!) { a }",
        "{ a(x: ) }",
        "{ a } %",
        "fragment F User { a }",
        "{ a(1: 2) }",
        "{ ...on }",
        "query { a(x: [1, {k: $v}]) @d(e: 1) { ...F @g } }\nfragment F on T { b }",
        "{ a(s: \"\\u00e9\\n\", b: \"\"\"\n  block \\\"\"\" \n\"\"\", f: -1.5e3, n: null, e: RED) }",
        "\xEF\xBB\xBF{ a }",
        "{\r\n a\r\n b(x: 1) c }",
        "# c\n{ \xC3\xA9 }",
    });
    const auto file = peer.dir() / "texts.json";
    std::ofstream(file) << texts.dump();
    const auto out = graphql_js("parse " + shell_quote(v16) + " " + shell_quote(peer.url("/graphql")) + " " +
                                shell_quote(file.string()));
    std::istringstream lines(out);
    std::string line;
    std::size_t n = 0;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(n < texts.size() ? texts[n].get<std::string>() : line);
        const auto blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        EXPECT_EQ(line.substr(0, blank), line.substr(blank + 1));
        ++n;
    }
    EXPECT_EQ(n, texts.size()) << out;
}

}  // namespace
}  // namespace tavrel::testkit
