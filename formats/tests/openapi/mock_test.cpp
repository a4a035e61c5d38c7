#include "formats/openapi/mock.hpp"

#include <gtest/gtest.h>

#include "formats/openapi/import.hpp"
#include "formats/tests/openapi/fixtures.hpp"

namespace tavrel::formats::openapi {
namespace {

MockOperation only_operation(std::string_view yaml, std::vector<std::string>* warnings = nullptr) {
    auto doc = parse_api_document(yaml);
    EXPECT_TRUE(doc);
    OpenApiImportContext ctx(*doc, doc->contains("swagger"));
    auto ops = openapi_mock_operations(ctx);
    if (warnings) *warnings = ops.warnings;
    EXPECT_EQ(ops.operations.size(), 1u);
    return ops.operations.empty() ? MockOperation{} : ops.operations[0];
}

TEST(OpenApiMock, StatusOfTheFirstSuccess) {
    const std::pair<const char*, int> cases[] = {
        {"{'201': {}, '200': {}}", 200},   {"{'+201': {}}", 201}, {"{'2XX': {}}", 200},
        {"{'404': {}, default: {}}", 200}, {"{'404': {}}", 200},  {"{'299': {}, '300': {}}", 299},
        {"{'199': {}, '201': {}}", 201},   {"{'300': {}}", 200},
    };
    for (const auto& [responses, status] : cases) {
        auto op = only_operation(std::string("openapi: 3.0.0\npaths: {/a: {get: {responses: ") + responses + "}}}");
        EXPECT_EQ(op.status, status) << responses;
    }
}

TEST(OpenApiMock, BodiesAndContentTypes) {
    auto no_content = only_operation(R"(
openapi: 3.0.0
paths: {/a: {delete: {responses: {'204': {content: {application/json: {example: {a: 1}}}}}}}})");
    EXPECT_EQ(no_content.status, 204);
    EXPECT_EQ(no_content.body, "");
    EXPECT_EQ(no_content.content_type, std::nullopt);

    auto star = only_operation(R"(
openapi: 3.0.0
paths: {'pets/{petId}/toys/{}': {get: {summary: Toys, responses: {'200': {content: {'*/*': {schema: {type: object, properties: {n: {type: integer}, w: {type: string, writeOnly: true}, r: {type: string, readOnly: true, example: ro}}}}}}}}}})");
    EXPECT_EQ(star.path, "/pets/:petId/toys/{}");
    EXPECT_EQ(star.name, "Toys");
    EXPECT_EQ(star.content_type, "application/json");
    EXPECT_EQ(star.body, "{\n  \"n\": 0,\n  \"r\": \"ro\"\n}");

    std::vector<std::string> warnings;
    auto octet = only_operation(R"(
openapi: 3.0.0
paths: {/f: {get: {responses: {'200': {content: {application/octet-stream: {example: raw bytes}}}}}}})",
                                &warnings);
    EXPECT_EQ(octet.body, "raw bytes");
    EXPECT_EQ(octet.content_type, "application/octet-stream");
    EXPECT_EQ(warnings,
              std::vector<std::string>{"GET /f: response type \"application/octet-stream\" was mocked as text"});

    auto xml = only_operation(R"(
openapi: 3.0.0
paths: {/x: {get: {responses: {'200': {content: {application/xml: {schema: {type: object, properties: {a: {type: string}}}}}}}}}})");
    EXPECT_EQ(xml.content_type, "application/xml");
    EXPECT_EQ(xml.body, "");

    auto swagger = only_operation(R"(
swagger: '2.0'
produces: [application/xml, application/json]
paths: {/s: {get: {responses: {'200': {schema: {type: array, items: {type: string, example: s}}}}}}})");
    EXPECT_EQ(swagger.content_type, "application/json");
    EXPECT_EQ(swagger.body, "[\n  \"s\"\n]");
}

TEST(OpenApiMock, RoutesFromDescriptionsAndRequests) {
    auto routes = mock_routes_from_openapi(
        "openapi: 3.0.0\npaths: {/a: {post: {responses: {'201': {content: {application/json: {example: {id: 1}}}}}}}}");
    ASSERT_TRUE(routes);
    ASSERT_EQ(routes->routes.size(), 1u);
    EXPECT_EQ(routes->routes[0].method, "POST");
    EXPECT_EQ(routes->routes[0].status, 201);
    EXPECT_EQ(routes->routes[0].headers,
              (std::vector<workspace::KeyValue>{{"Content-Type", "application/json", true, ""}}));
    EXPECT_EQ(mock_routes_from_openapi("a: 1").error(), "Not an OpenAPI/Swagger document");

    std::vector<workspace::Request> reqs(4);
    reqs[0].url = "{{baseUrl}}/pets?limit=1";
    reqs[1].url = "https://api.test/pets";
    reqs[2].url = "https://api.test/pets";
    reqs[2].method = "POST";
    reqs[3].kind = workspace::RequestKind::websocket;
    reqs[3].url = "wss://api.test/live";
    auto made = mock_routes_from_requests(reqs);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0].path, "/pets");
    EXPECT_EQ(made[0].method, "GET");
    EXPECT_EQ(made[1].method, "POST");
}

TEST(OpenApiMock, EveryExampleDescriptionMocks) {
    TAVREL_NEED_EXAMPLES();
    for (const char* f : {"3.0/json/petstore.json", "2.0/json/petstore.json", "3.1/json/petstore.json",
                          "3.0/json/response-examples.json", "3.0/json/schema-circular.json"}) {
        auto routes = mock_routes_from_openapi(testing::read_file(testing::examples_dir() / f));
        ASSERT_TRUE(routes) << f;
        EXPECT_FALSE(routes->routes.empty()) << f;
    }
}

}  // namespace
}  // namespace tavrel::formats::openapi
