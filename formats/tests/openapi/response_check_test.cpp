#include "formats/openapi/response_check.hpp"

#include <gtest/gtest.h>

#include "formats/openapi/import.hpp"

namespace tavrel::formats::openapi {
namespace {

const char* yaml = R"(
openapi: 3.1.0
components:
  schemas:
    Pet:
      type: object
      required: [id, name]
      properties:
        id: {type: integer}
        name: {type: string}
        tag: {type: [string, 'null']}
        kind: {enum: [cat, dog]}
paths:
  /pets/{id}:
    get:
      responses:
        '200': {content: {application/json: {schema: {$ref: '#/components/schemas/Pet'}}}}
        4XX: {description: client error}
  /list:
    get:
      responses:
        '200': {content: {application/json: {schema: {type: array, items: {type: integer}}}}}
)";

// Each schema names itself twice: every level doubles the work of the one above.
const char* self_doubling_yaml = R"(
openapi: 3.0.3
components:
  schemas:
    Twice:
      allOf: [{$ref: '#/components/schemas/Twice'}, {$ref: '#/components/schemas/Twice'}]
      anyOf: [{$ref: '#/components/schemas/Twice'}, {$ref: '#/components/schemas/Twice'}]
paths:
  /twice:
    get:
      responses:
        '200': {content: {application/json: {schema: {$ref: '#/components/schemas/Twice'}}}}
)";

TEST(ResponseCheck, StatusesAndBodies) {
    Json doc = *parse_api_document(yaml);
    EXPECT_EQ(spec_check_response(doc, "GET", 200, std::nullopt, ""), std::nullopt);
    EXPECT_EQ(spec_check_response(doc, "POST /pets/{id}", 200, std::nullopt, ""), std::nullopt);

    struct C {
        int status;
        const char* body;
        std::vector<std::string> problems;
    };
    const C cases[] = {
        {200, R"({"id":1,"name":"Rex","tag":null,"kind":"dog"})", {}},
        {404, "", {}},
        {500, "", {"Status 500 is not documented (documented: 200, 4XX)"}},
        {200, "", {"The body is empty, but the spec documents one"}},
        {200,
         R"({"id":"1","kind":"cow"})",
         {"$: the required property \"name\" is missing", "$.id: expected integer, got string",
          "$.kind: \"cow\" is not one of the allowed values"}},
        {200, "not json", {"The body is not JSON: expected ident at line 1 column 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = spec_check_response(doc, "GET /pets/{id}", static_cast<std::uint16_t>(c.status), "application/json",
                                     c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->label, "GET /pets/{id} → " + std::to_string(c.status));
        EXPECT_EQ(r->problems, c.problems);
    }
    std::string many = "[";
    for (int i = 0; i < 15; ++i) many += std::string(i ? "," : "") + "\"x\"";
    many += "]";
    auto r = spec_check_response(doc, "GET /list", 200, "application/json; charset=utf-8", many);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->problems.size(), max_body_problems + 1);
    EXPECT_EQ(r->problems.back(), "… and 5 more");

    // A value 64 levels below the top is checked; one 65 levels below is not.
    for (const int levels : {64, 65}) {
        Json schema = {{"type", "integer"}};
        std::string body = "\"x\"";
        for (int i = 0; i < levels; ++i) {
            schema = {{"type", "array"}, {"items", schema}};
            body = "[" + body + "]";
        }
        Json deep = {
            {"openapi", "3.0.0"},
            {"paths",
             {{"/d",
               {{"get", {{"responses", {{"200", {{"content", {{"application/json", {{"schema", schema}}}}}}}}}}}}}}}};
        auto checked = spec_check_response(deep, "GET /d", 200, "application/json", body);
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->problems.size(), levels == 64 ? 1u : 0u) << levels;
    }
}

// A check takes at most max_check_steps schema steps: the array schema and its n items take
// 1 + n, so n = max - 1 is checked whole and n = max is not.
TEST(ResponseCheck, StopsAtItsStepBudget) {
    Json doc = *parse_api_document(yaml);
    const std::string stopped =
        "The body check stopped after 1000000 schema steps; the rest of the body was not checked";
    ASSERT_EQ(max_check_steps, 1'000'000u);
    for (const auto n : {max_check_steps - 1, max_check_steps}) {
        SCOPED_TRACE(n);
        std::string body = "[0";
        body.reserve(2 * n + 1);
        for (std::uint64_t i = 1; i < n; ++i) body += ",0";
        body += "]";
        auto r = spec_check_response(doc, "GET /list", 200, "application/json", body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->problems, n < max_check_steps ? std::vector<std::string>{} : std::vector<std::string>{stopped});
    }

    // Without the budget this check would take about 4^64 steps.
    Json twice = *parse_api_document(self_doubling_yaml);
    auto r = spec_check_response(twice, "GET /twice", 200, "application/json", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->problems, std::vector<std::string>{stopped});
}

}  // namespace
}  // namespace tavrel::formats::openapi

#include <fstream>

#include "core/json/text_reader.hpp"
#include "formats/tests/command_output.hpp"
#include "formats/tests/openapi/fixtures.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::formats::openapi {
namespace {

// ajv (draft 2020-12, the dialect of OpenAPI 3.1) and the checker agree on which bodies fit the
// schemas, for the keywords the checker reads: types (with null in a type list), enum, required,
// properties, items, allOf, anyOf and $ref.
TEST(ResponseCheck, AgreesWithAjv) {
    const std::string node = testsupport::find_program("node");
    if (node.empty()) GTEST_SKIP() << "node is not installed";
    if (!std::filesystem::exists(testing::peers_dir() / "node_modules/ajv/dist/2020.js"))
        GTEST_SKIP() << "the npm ci of scripts/bootstrap installs, in formats/tests/peers, ajv";
    const std::string document = R"({"openapi":"3.1.0","components":{"schemas":{
        "Pet":{"type":"object","required":["id","name"],"properties":{
            "id":{"type":"integer"},"name":{"type":"string"},"tag":{"type":["string","null"]},
            "kind":{"enum":["cat","dog",1.5,{"a":1,"b":[2]}]},"owner":{"$ref":"#/components/schemas/Owner"},
            "scores":{"type":"array","items":{"type":"number"}}}},
        "Owner":{"allOf":[{"type":"object","required":["email"]},{"properties":{"email":{"type":"string"}}}]},
        "Either":{"anyOf":[{"type":"string"},{"type":"array","items":{"$ref":"#/components/schemas/Pet"}}]}}},
      "paths":{"/pet":{"get":{"responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"$ref":"#/components/schemas/Pet"}}}}}}},
               "/either":{"get":{"responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"$ref":"#/components/schemas/Either"}}}}}}}}})";
    const std::pair<const char*, const char*> bodies[] = {
        {"/pet", R"({"id":1,"name":"Rex"})"},
        {"/pet", R"({"id":1.0,"name":"Rex"})"},
        {"/pet", R"({"id":1.5,"name":"Rex"})"},
        {"/pet", R"({"id":1})"},
        {"/pet", R"({"id":1,"name":"Rex","tag":null,"kind":1.5})"},
        {"/pet", R"({"id":1,"name":"Rex","tag":3})"},
        {"/pet", R"({"id":1,"name":"Rex","kind":"cow"})"},
        {"/pet", R"({"id":1,"name":"Rex","kind":{"b":[2],"a":1}})"},
        {"/pet", R"({"id":1,"name":"Rex","kind":{"b":[2.0],"a":1.0}})"},
        {"/pet", R"({"id":1,"name":"Rex","kind":{"b":[2]}})"},
        {"/pet", R"({"id":1,"name":"Rex","owner":{"email":"a@b.c"}})"},
        {"/pet", R"({"id":1,"name":"Rex","owner":{}})"},
        {"/pet", R"({"id":1,"name":"Rex","owner":{"email":7}})"},
        {"/pet", R"({"id":1,"name":"Rex","scores":[1,2.5,-3e2]})"},
        {"/pet", R"({"id":1,"name":"Rex","scores":[1,"2"]})"},
        {"/pet", R"([{"id":1,"name":"Rex"}])"},
        {"/pet", "null"},
        {"/either", R"("text")"},
        {"/either", R"([{"id":2,"name":"Tom"}])"},
        {"/either", R"([{"id":2}])"},
        {"/either", "12"},
    };
    testsupport::TempDir dir;
    Json cases = Json::array();
    for (auto [path, body] : bodies) cases.push_back({{"path", path}, {"body", *json::parse_json(body)}});
    std::ofstream(dir.path / "doc.json") << document;
    std::ofstream(dir.path / "cases.json") << cases.dump();
    std::ofstream(dir.path / "ajv.cjs")
        << "const Ajv = require(process.argv[2] + '/node_modules/ajv/dist/2020.js').default;\n"
           "const fs = require('fs');\n"
           "const doc = JSON.parse(fs.readFileSync(process.argv[3], 'utf8'));\n"
           "const cases = JSON.parse(fs.readFileSync(process.argv[4], 'utf8'));\n"
           "const ajv = new Ajv({strict: false});\n"
           "ajv.addSchema({...doc, $id: 'https://doc.test/d'});\n"
           "console.log(JSON.stringify(cases.map(c => ajv.validate({$ref: 'https://doc.test/d#/paths/' +\n"
           "  c.path.replace(/\\//g, '~1') + '/get/responses/200/content/application~1json/schema'}, c.body))));\n";
    const auto out = formats::testing::command_output("'" + node + "' '" + (dir.path / "ajv.cjs").string() + "' '" +
                                                      std::filesystem::absolute(testing::peers_dir()).string() + "' '" +
                                                      (dir.path / "doc.json").string() + "' '" +
                                                      (dir.path / "cases.json").string() + "' 2>&1");
    ASSERT_EQ(out.status, 0) << out.text;
    auto verdicts = json::parse_json(out.text);
    ASSERT_TRUE(verdicts) << out.text;
    ASSERT_EQ(verdicts->size(), std::size(bodies));
    Json doc = *json::parse_json(document);
    for (std::size_t i = 0; i < std::size(bodies); ++i) {
        auto [path, body] = bodies[i];
        auto check = spec_check_response(doc, std::string("GET ") + path, 200, "application/json", body);
        ASSERT_TRUE(check);
        EXPECT_EQ(check->problems.empty(), (*verdicts)[i].get<bool>()) << path << " " << body;
    }
}

}  // namespace
}  // namespace tavrel::formats::openapi
