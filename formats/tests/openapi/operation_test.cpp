#include "formats/openapi/operation.hpp"

#include <gtest/gtest.h>

#include "core/record/record.hpp"
#include "formats/openapi/import.hpp"

namespace tavrel::formats::openapi {
namespace {

using workspace::BodyType;
using workspace::Request;

struct Converted {
    Json doc;
    std::unique_ptr<OpenApiImportContext> ctx;
    Request req;
};

// Converts the operation `method` of `path` of the YAML description `yaml`.
Converted convert(std::string_view yaml, std::string path, std::string method,
                  workspace::Auth document_auth = workspace::NoAuth{}) {
    Converted out;
    auto doc = parse_api_document(yaml);
    EXPECT_TRUE(doc) << (doc ? "" : doc.error());
    out.doc = std::move(*doc);
    out.ctx = std::make_unique<OpenApiImportContext>(out.doc, out.doc.contains("swagger"));
    const Json& item = out.doc["paths"][path];
    out.req = operation_to_request(*out.ctx, path, method, item, item[method], document_auth);
    return out;
}

TEST(OpenApiOperation, NamesDocsAndLink) {
    auto c = convert(R"(
openapi: 3.0.0
paths:
  /pets/{petId}:
    get: {}
    put: {summary: "  Update \t the\n pet  ", description: "  Changes it. ", deprecated: true}
    post: {summary: "   ", operationId: createPet, deprecated: "true"}
    delete: {deprecated: true}
)",
                     "/pets/{petId}", "get");
    EXPECT_EQ(c.req.name, "GET /pets/{petId}");
    EXPECT_EQ(c.req.method, "GET");
    ASSERT_TRUE(c.req.openapi);
    EXPECT_EQ(c.req.openapi->operation, "GET /pets/{petId}");
    EXPECT_FALSE(c.req.openapi->removed);
    auto put = convert(rec::to_value(c.doc).dump(), "/pets/{petId}", "put");
    EXPECT_EQ(put.req.name, "Update the pet");
    EXPECT_EQ(put.req.docs, "Deprecated.\n\nChanges it.");
    EXPECT_EQ(put.req.openapi->operation, "PUT /pets/{petId}");
    auto post = convert(c.doc.dump(), "/pets/{petId}", "post");
    EXPECT_EQ(post.req.name, "createPet");
    EXPECT_EQ(post.req.docs, "");
    EXPECT_EQ(convert(c.doc.dump(), "/pets/{petId}", "delete").req.docs, "Deprecated.");
}

TEST(OpenApiOperation, PathTemplatesBecomeVariables) {
    const std::pair<const char*, const char*> cases[] = {
        {"pets/{petId}", "{{baseUrl}}/pets/{{petId}}"},
        {"/pets/{id}", "{{baseUrl}}/pets/{{petId}}"},
        {"/users/{userId}/orders/{id}", "{{baseUrl}}/users/{{userId}}/orders/{{orderId}}"},
        {"/{id}", "{{baseUrl}}/{{id}}"},
        {"/pets/{petId}/{id}", "{{baseUrl}}/pets/{{petId}}/{{id}}"},
        {"/files/{}", "{{baseUrl}}/files/{}"},
        {"/a/{b", "{{baseUrl}}/a/{b"},
        {"/x/{id}/y/{id}", "{{baseUrl}}/x/{{xId}}/y/{{xId}}"},
        {"/p/{pet_id}", "{{baseUrl}}/p/{{petId}}"},
        {"/p/{Pet-ID}", "{{baseUrl}}/p/{{petId}}"},
        {"/categories/{uuid}", "{{baseUrl}}/categories/{{categoryUuid}}"},
        // Each generic name takes the segment before it; a name that is not generic is kept.
        {"/posts/{slug}", "{{baseUrl}}/posts/{{postSlug}}"},
        {"/tags/{name}", "{{baseUrl}}/tags/{{tagName}}"},
        {"/countries/{code}", "{{baseUrl}}/countries/{{countryCode}}"},
        {"/settings/{key}", "{{baseUrl}}/settings/{{settingKey}}"},
        {"/pets/{ref}", "{{baseUrl}}/pets/{{ref}}"},
        {"/q/{--}", "{{baseUrl}}/q/{--}"},
    };
    for (const auto& [path, url] : cases) {
        Json doc = {{"openapi", "3.0.0"}, {"paths", {{path, {{"get", Json::object()}}}}}};
        auto c = convert(doc.dump(), path, "get");
        EXPECT_EQ(c.req.url, url) << path;
    }
}

TEST(OpenApiOperation, PathValuesTheFirstOperationDecides) {
    const char* yaml = R"(
openapi: 3.0.0
paths:
  /a/{petId}:
    get:
      parameters: [{name: petId, in: path, example: 7}]
  /b/{petId}:
    get:
      parameters: [{name: petId, in: path, example: 9}]
)";
    auto doc = *parse_api_document(yaml);
    OpenApiImportContext ctx(doc, false);
    for (const char* p : {"/a/{petId}", "/b/{petId}"})
        operation_to_request(ctx, p, "get", doc["paths"][p], doc["paths"][p]["get"], workspace::NoAuth{});
    ASSERT_NE(ctx.path_values.find("petId"), nullptr);
    EXPECT_EQ(*ctx.path_values.find("petId"), "7");
}

TEST(OpenApiOperation, QueryHeaderAndCookieParameters) {
    auto c = convert(R"(
openapi: 3.0.0
paths:
  /s?fixed=1:
    parameters:
      - {name: limit, in: query, description: path item}
      - {name: limit, in: header}
    get:
      parameters:
        - {name: q, in: query, required: true, example: "a b"}
        - {name: t, in: query, required: true, example: "{{token}}"}
        - {name: limit, in: query, description: "  the operation's  ", example: 5}
        - {name: Accept, in: header}
        - {name: CONTENT-TYPE, in: header}
        - {name: authorization, in: header}
        - {name: X-Trace, in: header, required: true, example: t1}
        - {name: a, in: cookie, required: true, example: 1}
        - {name: b, in: cookie, example: two}
)",
                     "/s?fixed=1", "get");
    EXPECT_EQ(c.req.url, "{{baseUrl}}/s?fixed=1&q=a%20b&t={{token}}");
    ASSERT_EQ(c.req.disabled_params.size(), 1u);
    EXPECT_EQ(c.req.disabled_params[0], (workspace::KeyValue{"limit", "5", false, "the operation's"}));
    ASSERT_EQ(c.req.headers.size(), 3u);
    EXPECT_EQ(c.req.headers[0], (workspace::KeyValue{"limit", "", false, ""}));
    EXPECT_EQ(c.req.headers[1], (workspace::KeyValue{"X-Trace", "t1", true, ""}));
    EXPECT_EQ(c.req.headers[2], (workspace::KeyValue{"Cookie", "a=1; b=two", true, ""}));
}

// A parameter is known by its name and its location together, whatever characters either holds.
TEST(OpenApiOperation, ParametersAreKeyedByNameAndLocation) {
    auto c = convert(R"(
openapi: 3.0.0
paths:
  /s:
    parameters:
      - {name: "a\nx", in: query, example: 1}
    get:
      parameters:
        - {name: a, in: "x\nquery"}
)",
                     "/s", "get");
    ASSERT_EQ(c.req.disabled_params.size(), 1u);
    EXPECT_EQ(c.req.disabled_params[0], (workspace::KeyValue{"a\nx", "1", false, ""}));
}

TEST(OpenApiOperation, SecurityOfTheOperation) {
    const char* yaml = R"(
openapi: 3.0.0
components:
  securitySchemes:
    basic: {type: http, scheme: basic}
    key: {type: apiKey, in: header, name: X-Key}
paths:
  /none: {get: {security: []}}
  /empty: {get: {security: [{}]}}
  /inherit: {get: {}}
  /both: {get: {security: [{basic: [], key: []}]}}
  /keyed: {get: {parameters: [{name: x-key, in: header}, {name: X-Other, in: header}]}}
)";
    EXPECT_TRUE(std::holds_alternative<workspace::NoAuth>(convert(yaml, "/none", "get").req.auth));
    EXPECT_TRUE(std::holds_alternative<workspace::NoAuth>(convert(yaml, "/empty", "get").req.auth));
    EXPECT_TRUE(std::holds_alternative<workspace::InheritAuth>(convert(yaml, "/inherit", "get").req.auth));
    auto both = convert(yaml, "/both", "get");
    ASSERT_TRUE(std::holds_alternative<workspace::BasicAuth>(both.req.auth));
    EXPECT_EQ(
        both.ctx->warnings,
        std::vector<std::string>{"Security requirement basic + key combines several schemes; only one was imported"});
    // The same auth as the collection's is inherited.
    auto same = convert(yaml, "/both", "get", workspace::BasicAuth{"{{username}}", "{{password}}"});
    EXPECT_TRUE(std::holds_alternative<workspace::InheritAuth>(same.req.auth));
    // A header named like the auth's API key is left out.
    auto keyed =
        convert(yaml, "/keyed", "get", workspace::ApiKeyAuth{"X-KEY", "{{apiKey}}", workspace::AuthLocation::header});
    ASSERT_EQ(keyed.req.headers.size(), 1u);
    EXPECT_EQ(keyed.req.headers[0].key, "X-Other");
}

TEST(OpenApiOperation, BodiesOfOpenApi3) {
    struct C {
        const char* content;
        BodyType type;
        std::optional<std::string> content_type;
        const char* text;
        bool warned;
    };
    const C cases[] = {
        {R"({"application/xml":{"example":"<a/>"},"application/vnd.api+json":{"example":{"a":1}}})", BodyType::json,
         std::nullopt, "{\n  \"a\": 1\n}", false},
        {R"({"text/plain;charset=utf-8":{"example":"hi"}})", BodyType::text, "text/plain;charset=utf-8", "hi", false},
        {R"({"image/png":{"schema":{"type":"string","format":"binary"}}})", BodyType::binary, "image/png", "", false},
        {R"({"application/octet-stream":{}})", BodyType::binary, "application/octet-stream", "", false},
        {R"({"application/x-custom":{"example":"raw"}})", BodyType::text, "application/x-custom", "raw", true},
        {R"({"application/xml":{"example":"<a/>"}})", BodyType::xml, std::nullopt, "<a/>", false},
        {R"({"*/*":{"schema":{"type":"object","properties":{"n":{"type":"integer"}}}}})", BodyType::json, std::nullopt,
         "{\n  \"n\": 0\n}", false},
    };
    for (const auto& c : cases) {
        Json doc = {{"openapi", "3.0.0"},
                    {"paths", {{"/b", {{"post", {{"requestBody", {{"content", Json::parse(c.content)}}}}}}}}}};
        auto r = convert(doc.dump(), "/b", "post");
        EXPECT_EQ(r.req.body.type, c.type) << c.content;
        EXPECT_EQ(r.req.body.content_type, c.content_type) << c.content;
        EXPECT_EQ(r.req.body.text, c.text) << c.content;
        EXPECT_EQ(!r.ctx->warnings.empty(), c.warned) << c.content;
        if (c.warned)
            EXPECT_EQ(r.ctx->warnings[0],
                      "POST /b: request body type \"application/x-custom\" was imported as plain text");
    }
}

TEST(OpenApiOperation, BodiesOfSwagger2) {
    const char* yaml = R"(
swagger: "2.0"
consumes: [application/json]
paths:
  /upload:
    post:
      consumes: [application/x-www-form-urlencoded]
      parameters: [{name: f, in: formData, type: file}, {name: n, in: formData, type: string, x-example: v}]
  /form:
    post:
      parameters: [{name: a, in: formData, type: string, description: " d "}]
  /empty:
    post:
      consumes: []
      parameters: [{name: b, in: body, schema: {type: object, properties: {x: {type: string, example: y}}}}]
  /xml:
    post:
      consumes: [application/xml]
      parameters: [{name: b, in: body, schema: {type: string}}]
)";
    auto up = convert(yaml, "/upload", "post");
    ASSERT_EQ(up.req.body.type, BodyType::multipart);
    ASSERT_EQ(up.req.body.multipart.size(), 2u);
    EXPECT_TRUE(up.req.body.multipart[0].file);
    EXPECT_EQ(up.req.body.multipart[1].value, "v");
    auto form = convert(yaml, "/form", "post");
    ASSERT_EQ(form.req.body.type, BodyType::form_urlencoded);
    EXPECT_EQ(form.req.body.form[0], (workspace::KeyValue{"a", "", true, "d"}));
    auto empty = convert(yaml, "/empty", "post");  // an empty consumes of its own: no fallback
    EXPECT_EQ(empty.req.body.type, BodyType::json);
    EXPECT_EQ(empty.req.body.text, "{\n  \"x\": \"y\"\n}");
    auto xml = convert(yaml, "/xml", "post");
    EXPECT_EQ(xml.req.body.type, BodyType::xml);
    EXPECT_EQ(xml.req.body.text, "");
}

}  // namespace
}  // namespace tavrel::formats::openapi
