// "catalog.preview" and "catalog.import" of shipped entries through the rpc entry: the kinds
// that fetch nothing (graphql, starter, link), and a compatible entry whose borrowed description
// waits in the document cache, so nothing reaches a publisher.
#include <gtest/gtest.h>

#include "api/catalog/collection.hpp"
#include "api/catalog/download.hpp"
#include "api/tests/method_fixture.hpp"
#include "core/json/text_reader.hpp"

namespace tavrel::api {
namespace {

constexpr std::string_view openai_like = R"({
  "openapi": "3.0.0",
  "info": {"title": "OpenAI API", "version": "2"},
  "servers": [{"url": "https://api.openai.com/v1"}],
  "security": [{"ApiKeyAuth": []}],
  "components": {"securitySchemes": {"ApiKeyAuth": {"type": "http", "scheme": "bearer"}}},
  "paths": {
    "/chat/completions": {"post": {"tags": ["Chat"], "operationId": "createChatCompletion", "summary": "Create a chat completion"}},
    "/models": {"get": {"tags": ["Models"], "operationId": "listModels", "summary": "List models"}},
    "/images/generations": {"post": {"tags": ["Images"], "operationId": "createImage", "summary": "Create an image"}}
  }
})";

class CatalogImport : public ::testing::Test {
protected:
    void open_workspace() { f.ok("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "W"}}); }
    methods_testing::Fixture f;
};

TEST_F(CatalogImport, ParametersEntriesAndWorkspaceAreCheckedFirst) {
    EXPECT_EQ(f.error("catalog.preview"), "invalidInput: Invalid parameters: missing field `id`");
    EXPECT_EQ(f.error("catalog.import", Json::array({"GitHub"})), "notFound: No API \"GitHub\" in the catalog");
    EXPECT_EQ(f.error("catalog.import", Json{{"id", "github"}}), "noWorkspace: No workspace is open");
    EXPECT_EQ(
        f.error("catalog.preview", Json{{"id", "cohere"}}),
        "catalogLink: Cohere's API description is published under a proprietary license that doesn't allow its use "
        "outside Cohere. Read about the Cohere API at https://docs.cohere.com/reference/about.");
    open_workspace();
    EXPECT_EQ(f.error("catalog.import", Json{{"id", "heroku"}}).substr(0, 12), "catalogLink:");
}

TEST_F(CatalogImport, GraphqlEntryMakesOneQueryRequest) {
    EXPECT_EQ(f.ok("catalog.preview", Json{{"id", "railway"}}),
              Json::parse(R"({"operations":1,"groups":[],"selected":[]})"));
    open_workspace();
    Json r = f.ok("catalog.import", Json{{"id", "railway"}});
    EXPECT_FALSE(r.contains("open"));
    const Json& s = r["summary"];
    EXPECT_EQ(s["name"], "Railway");
    EXPECT_EQ(s["requests"], 1);
    const Json folder = f.ok("folder.read", Json{{"path", s["folderPath"]}});
    EXPECT_EQ(folder["auth"]["type"], "bearer");
    EXPECT_EQ(folder["auth"]["token"], "{{railwayToken}}");
    EXPECT_EQ(folder["docs"],
              "Projects, services, deployments and variables on Railway.\n\nAPI docs: "
              "https://docs.railway.com/reference/public-api\n");
    const Json tree = f.ok("workspace.tree");
    const Json request = f.ok("request.read", Json{{"path", tree[0]["children"][0]["path"]}});
    EXPECT_EQ(request["name"], "Railway query");
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["url"], "https://backboard.railway.com/graphql/v2");
    EXPECT_EQ(request["body"]["type"], "graphql");
    EXPECT_NE(request["body"]["graphql"]["query"].get<std::string>().find("me {"), std::string::npos);
    // The new environment holds the token as a secret and became the active one.
    const Json ws = f.ok("workspace.current");
    EXPECT_EQ(ws["activeEnvironment"], s["environmentId"]);
    EXPECT_EQ(ws["environments"][0]["environment"]["variables"][0]["secret"], true);
    // Remembered in "state.json" under the workspace's id, as every choice of the active one is.
    const auto state = json::parse_json(f.slurp(f.dir / "data" / "state.json"));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ((*state)["activeEnv"], Json({{ws["meta"]["id"].get<std::string>(), s["environmentId"]}}));
}

TEST_F(CatalogImport, StarterEntryImportsItsBuiltInDescription) {
    EXPECT_EQ(f.ok("catalog.preview", Json{{"id", "telegram"}}),
              Json::parse(R"({"operations":12,"groups":[],"selected":[]})"));
    open_workspace();
    Json r =
        f.ok("catalog.import", Json{{"id", "telegram"}, {"groups", Json::array({"Chats"})}});  // groups: download only
    EXPECT_EQ(r["summary"]["requests"], 12);
    ASSERT_TRUE(r.contains("open"));
    EXPECT_EQ(f.ok("request.read", Json{{"path", r["open"]}})["openapi"]["operation"], "GET /bot{botToken}/getMe");
    const Json env = f.ok("env.list");
    ASSERT_EQ(env.size(), 1u);
    bool secret_token = false;
    for (const auto& v : env[0]["environment"]["variables"])
        if (v["key"] == "botToken") secret_token = v.value("secret", false);
    EXPECT_TRUE(secret_token);
    const Json folder = f.ok("folder.read", Json{{"path", r["summary"]["folderPath"]}});
    EXPECT_EQ(folder["openapi"].value("source", ""), "");  // kept, but from no address
    EXPECT_NE(f.slurp(f.dir / "ws" / folder["openapi"]["spec"].get<std::string>()).find("Telegram Bot API"),
              std::string::npos);
}

TEST_F(CatalogImport, CompatibleEntryBorrowsTheOpenAiDescription) {
    const auto& openai = **catalog::find_catalog_entry("openai");
    const auto url = std::get<results::CatalogDownload>(openai.source).url;
    f.api->document_cache().store(url, std::string(openai_like));

    // Cerebras offers /chat/completions and /models of it (and /completions, which this copy lacks).
    EXPECT_EQ(f.ok("catalog.preview", Json{{"id", "cerebras"}}),
              Json::parse(R"({"operations":2,"groups":[],"selected":[]})"));
    EXPECT_TRUE(f.api->document_cache().holds(url));
    open_workspace();
    Json r = f.ok("catalog.import", Json{{"id", "cerebras"}, {"groups", Json::array({"Images"})}});
    EXPECT_FALSE(f.api->document_cache().holds(url));
    const Json& s = r["summary"];
    EXPECT_EQ(s["name"], "Cerebras");
    EXPECT_EQ(s["requests"], 2);
    ASSERT_TRUE(r.contains("open"));
    EXPECT_EQ(f.ok("request.read", Json{{"path", r["open"]}})["openapi"]["operation"], "POST /chat/completions");
    const Json env = f.ok("env.list")[0]["environment"]["variables"];
    EXPECT_EQ(env[0], Json::parse(R"({"key":"baseUrl","value":"https://api.cerebras.ai/v1"})"));
    const Json folder = f.ok("folder.read", Json{{"path", s["folderPath"]}});
    EXPECT_NE(folder["docs"].get<std::string>().find(
                  "Imported from the API catalog: " + url +
                  " (license: [MIT](https://github.com/openai/openai-openapi/blob/master/LICENSE))\n"),
              std::string::npos)
        << folder["docs"];
    EXPECT_EQ(folder["openapi"]["only"]["paths"], Json::array({"/chat/completions", "/completions", "/models"}));
    // A compatible entry with nothing in the cache and no network would download; a link entry never does.
    EXPECT_EQ(f.error("catalog.preview", Json{{"id", "nope"}}), "notFound: No API \"nope\" in the catalog");
}

}  // namespace
}  // namespace tavrel::api
