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
        {200, R"({"id":"1","kind":"cow"})",
         {"$: the required property \"name\" is missing", "$.id: expected integer, got string",
          "$.kind: \"cow\" is not one of the allowed values"}},
        {200, "not json", {"The body is not JSON: expected ident at line 1 column 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = spec_check_response(doc, "GET /pets/{id}", static_cast<std::uint16_t>(c.status), "application/json", c.body);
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
}

}  // namespace
}  // namespace tavrel::formats::openapi
