// Google API Discovery documents through the API document import: servers from rootUrl and
// servicePath, one operation per method under "/" + flatPath (else path), dotted resource paths as
// tags, and the "oauth2" and "apiKey" schemes.
#include <gtest/gtest.h>

#include <fstream>

#include "core/record/record.hpp"
#include "formats/detect/document.hpp"
#include "formats/discovery/convert.hpp"
#include "formats/openapi/import.hpp"
#include "formats/tests/run_program.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::formats::discovery {
namespace {

using workspace::ImportedItem;

constexpr std::string_view document = R"({
  "kind": "discovery#restDescription",
  "discoveryVersion": "v1",
  "name": "models",
  "version": "v1beta",
  "title": "Model API",
  "rootUrl": "https://models.example.com/",
  "servicePath": "",
  "auth": {"oauth2": {"scopes": {"https://www.example.com/auth/cloud": {"description": "All of it"}}}},
  "parameters": {"key": {"type": "string", "location": "query"}},
  "schemas": {
    "Request": {"id": "Request", "type": "object", "properties": {
      "contents": {"type": "array", "items": {"$ref": "Content"}}, "any": {"type": "any"}}},
    "Content": {"id": "Content", "type": "object", "properties": {"text": {"type": "string", "required": true}}},
    "Reply": {"id": "Reply", "type": "object", "properties": {"text": {"type": "string"}}}
  },
  "methods": {
    "ping": {"id": "models.ping", "path": "v1beta/ping", "httpMethod": "GET"}
  },
  "resources": {
    "models": {
      "methods": {
        "generate": {
          "id": "models.models.generate", "path": "v1beta/{+model}:generate",
          "flatPath": "v1beta/models/{modelsId}:generate", "httpMethod": "POST",
          "parameters": {"model": {"type": "string", "location": "path", "required": true, "pattern": "^models/[^/]+$"},
                         "alt": {"type": "string", "location": "query", "enum": ["json", "proto"]}},
          "parameterOrder": ["model"],
          "request": {"$ref": "Request"}, "response": {"$ref": "Reply"},
          "scopes": ["https://www.example.com/auth/cloud"]
        }
      },
      "resources": {
        "operations": {
          "methods": {
            "list": {"id": "models.models.operations.list", "path": "v1beta/{+name}/operations",
                     "httpMethod": "GET",
                     "parameters": {"name": {"type": "string", "location": "path", "required": true},
                                    "pageSize": {"type": "integer", "format": "int32", "location": "query"},
                                    "tags": {"type": "string", "location": "query", "repeated": true}}}
          }
        }
      }
    }
  }
})";

TEST(DiscoveryImport, ConvertsToOpenApi) {
    EXPECT_EQ(detect::detect_document_kind(document), detect::DocumentKind::api_document);
    auto parsed = openapi::parse_api_document(document);
    ASSERT_TRUE(parsed) << parsed.error();
    const Json& d = *parsed;
    EXPECT_EQ(d["openapi"], "3.0.3");
    EXPECT_EQ(d["servers"][0]["url"], "https://models.example.com/");
    EXPECT_EQ(d["paths"].size(), 3u);
    const Json& gen = d["paths"]["/v1beta/models/{modelsId}:generate"]["post"];
    EXPECT_EQ(gen["tags"], Json::array({"models"}));
    EXPECT_EQ(gen["operationId"], "models.models.generate");
    // The flat path's own parameter; "model" belongs to the other path form.
    EXPECT_EQ(gen["parameters"][0]["name"], "alt");
    EXPECT_EQ(gen["parameters"][1],
              Json::parse(R"({"name":"modelsId","in":"path","required":true,"schema":{"type":"string"}})"));
    EXPECT_EQ(gen["requestBody"]["content"]["application/json"]["schema"]["$ref"], "#/components/schemas/Request");
    const Json& list = d["paths"]["/v1beta/{name}/operations"]["get"];
    EXPECT_EQ(list["tags"], Json::array({"models.operations"}));
    EXPECT_EQ(list["parameters"][2]["schema"]["type"], "array");
    EXPECT_TRUE(d["paths"].contains("/v1beta/ping"));
    EXPECT_EQ(d["components"]["schemas"]["Request"]["properties"]["contents"]["items"]["$ref"],
              "#/components/schemas/Content");
    EXPECT_FALSE(d["components"]["schemas"]["Request"]["properties"]["any"].contains("type"));
    EXPECT_FALSE(d["components"]["schemas"]["Content"]["properties"]["text"].contains("required"));
    EXPECT_EQ(d["components"]["securitySchemes"]["apiKey"],
              Json::parse(R"({"type":"apiKey","in":"query","name":"key"})"));
    EXPECT_EQ(d["components"]["securitySchemes"]["oauth2"]["type"], "oauth2");
}

void collect(const std::vector<ImportedItem>& items, const std::string& folder, std::vector<std::string>& out) {
    for (const auto& i : items) {
        if (i.kind == ImportedItem::Kind::folder) collect(i.children, i.folder.name, out);
        else out.push_back(folder + " | " + i.request.method + " " + i.request.url);
    }
}

// Resources nest 33 deep (the top level and 32 below it); a method deeper than that is left out.
TEST(DiscoveryImport, ResourcesAreReadThirtyThreeLevelsDeep) {
    Json levels = Json::object();
    for (int k = 34; k-- > 0;) {
        Json r = Json::object();
        r["methods"] = Json{
            {"get", Json{{"id", "l" + std::to_string(k)}, {"path", "l" + std::to_string(k)}, {"httpMethod", "GET"}}}};
        if (!levels.empty()) r["resources"] = std::move(levels);
        levels = Json{{"r" + std::to_string(k), std::move(r)}};
    }
    Json doc = Json{{"discoveryVersion", "v1"}, {"rootUrl", "https://a.test/"}, {"servicePath", ""}};
    doc["resources"] = std::move(levels);
    const Json d = discovery_to_openapi(doc);
    for (int k = 0; k < 34; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(d["paths"].contains("/l" + std::to_string(k)), k <= 32);
    }
    std::string tag = "r0";
    for (int k = 1; k <= 32; ++k) tag += ".r" + std::to_string(k);
    EXPECT_EQ(d["paths"]["/l32"]["get"]["tags"], Json::array({tag}));
}

// A schema is converted 65 levels deep (the top and 64 below it); what lies deeper becomes an empty
// schema, so a hostile document stays finite.
TEST(DiscoveryImport, SchemasAreConvertedSixtyFiveLevelsDeep) {
    for (const int depth : {64, 65}) {
        SCOPED_TRACE(depth);
        Json s = Json{{"type", "string"}};
        for (int k = 0; k < depth; ++k) s = Json{{"type", "array"}, {"items", std::move(s)}};
        Json doc = Json{{"discoveryVersion", "v1"}, {"rootUrl", "https://a.test/"}, {"servicePath", ""}};
        doc["schemas"] = Json{{"Deep", std::move(s)}};
        const Json d = discovery_to_openapi(doc);
        const Json* at = &d["components"]["schemas"]["Deep"];
        for (int k = 0; k < depth; ++k) {
            ASSERT_EQ((*at)["type"], "array") << k;
            at = &(*at)["items"];
        }
        EXPECT_EQ(*at, (depth == 64 ? Json{{"type", "string"}} : Json::object()));
    }
}

TEST(DiscoveryImport, ImportsRequestsByResource) {
    auto imported = openapi::import_api_document(document);
    ASSERT_TRUE(imported) << imported.error();
    std::vector<std::string> got;
    collect(imported->items, "", got);
    const std::vector<std::string> want = {"models | POST {{baseUrl}}/v1beta/models/{{modelsId}}:generate",
                                           "models.operations | GET {{baseUrl}}/v1beta/{{v1betaName}}/operations",
                                           " | GET {{baseUrl}}/v1beta/ping"};
    EXPECT_EQ(got, want);
    const auto& oauth = std::get<workspace::OAuth2Config>(imported->auth);
    EXPECT_EQ(oauth.scope, "https://www.example.com/auth/cloud");
    EXPECT_EQ(oauth.token_url, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(imported->variables.at(0).key, "baseUrl");
    EXPECT_EQ(imported->variables.at(0).value, "https://models.example.com");

    // The catalogue's choice of the key scheme: the key goes in the query as "key".
    Json doc = *openapi::parse_api_document(document);
    openapi::openapi_security_auth(doc, "apiKey");
    auto keyed = openapi::import_openapi(doc, {});
    ASSERT_TRUE(keyed) << keyed.error();
    const auto& key = std::get<workspace::ApiKeyAuth>(keyed->auth);
    EXPECT_EQ(key.key, "key");
    EXPECT_EQ(key.location, workspace::AuthLocation::query);
}

// googleapiclient (python3-googleapi) builds each method's URL from the same document offline; the
// imported request, its variables filled, must name the same URL.
TEST(DiscoveryImport, UrlsMatchTheGoogleClient) {
    const auto here = std::filesystem::current_path();
    if (testing::run_program({"/usr/bin/python3", "-c", "import googleapiclient.discovery"}, here).status != 0)
        GTEST_SKIP() << "python3-googleapi is a test peer: scripts/bootstrap installs it";
    testsupport::TempDir dir;
    std::ofstream(dir.path / "doc.json") << document;
    const auto script = std::filesystem::absolute(std::filesystem::path(__FILE__)).parent_path().parent_path() /
                        "peers" / "discovery_urls.py";
    auto run = testing::run_program(
        {"/usr/bin/python3", script.string(), (dir.path / "doc.json").string(), "models.generate=model:models/gem-1",
         "models.operations.list=name:ops/7,pageSize:5", "ping="},
        dir.path);
    ASSERT_EQ(run.status, 0) << run.out;

    auto imported = openapi::import_api_document(document);
    ASSERT_TRUE(imported);
    std::vector<std::string> ours;
    collect(imported->items, "", ours);
    // The variables as the user fills them; the client adds "alt=json" and the key to every call.
    const std::vector<std::pair<std::string, std::string>> fill = {
        {"{{baseUrl}}", "https://models.example.com"}, {"{{modelsId}}", "gem-1"}, {"{{v1betaName}}", "ops/7"}};
    std::vector<std::string> want;
    for (auto line : ours) {
        line = line.substr(line.find(" | ") + 3);
        for (const auto& [from, to] : fill)
            if (auto at = line.find(from); at != std::string::npos) line.replace(at, from.size(), to);
        want.push_back(line);
    }
    std::vector<std::string> theirs;
    std::size_t from = 0;
    for (auto nl = run.out.find('\n'); nl != std::string::npos; nl = run.out.find('\n', from)) {
        std::string line = run.out.substr(from, nl - from);
        from = nl + 1;
        line = line.substr(0, line.find('?'));
        theirs.push_back(line);
    }
    EXPECT_EQ(theirs, want);
}

}  // namespace
}  // namespace tavrel::formats::discovery
