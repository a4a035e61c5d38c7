// The example descriptions of @readme/oas-examples and GitHub's description imported whole, in
// JSON and YAML, compared with what @apidevtools/swagger-parser and @readme/openapi-parser read
// from them.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <map>

#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "formats/openapi/import.hpp"
#include "formats/tests/command_output.hpp"
#include "formats/tests/openapi/fixtures.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/yaml/writer.hpp"

namespace tavrel::formats::openapi {
namespace {

namespace fs = std::filesystem;
using workspace::ImportedCollection;
using workspace::ImportedItem;

std::vector<fs::path> json_fixtures() {
    std::vector<fs::path> out;
    for (const char* version : {"2.0", "3.0", "3.1"})
        for (const auto& e : fs::directory_iterator(testing::examples_dir() / version / "json"))
            if (e.path().extension() == ".json") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

Json collection_value(const ImportedCollection& c) {
    Json items = Json::array();
    for (const auto& i : c.items) {
        if (i.kind == ImportedItem::Kind::folder) {
            Json children = Json::array();
            for (const auto& r : i.children) children.push_back(rec::to_value(r.request));
            items.push_back({{"folder", rec::to_value(i.folder)}, {"children", children}});
        } else {
            items.push_back(rec::to_value(i.request));
        }
    }
    return {{"name", c.name},
            {"auth", c.auth.to_value()},
            {"headers", rec::to_value(c.headers)},
            {"variables", rec::to_value(c.variables)},
            {"warnings", c.warnings},
            {"items", items}};
}

std::expected<ImportedCollection, std::string> import_file(const fs::path& p) {
    return import_api_document(testing::read_file(p));
}

// Each description imports the same from its JSON text and from the same document written as
// YAML by the workspace's YAML writer.
TEST(OpenApiFixtures, JsonAndYamlImportAlike) {
    TAVREL_NEED_EXAMPLES();
    for (const auto& json_path : json_fixtures()) {
        SCOPED_TRACE(json_path.string());
        const std::string text = testing::read_file(json_path);
        auto from_json = import_api_document(text);
        ASSERT_TRUE(from_json) << from_json.error();
        workspace::yaml::YamlWriter w;
        ASSERT_TRUE(w.json(*json::parse_json(text)));
        auto yaml = w.finish();
        ASSERT_TRUE(yaml);
        auto from_yaml = import_api_document(*yaml);
        ASSERT_TRUE(from_yaml) << from_yaml.error();
        EXPECT_TRUE(collection_value(*from_json) == collection_value(*from_yaml));
    }
}

// Every description under small budgets: the import still completes, never makes more requests
// than operations, and says how many it skipped.
TEST(OpenApiFixtures, SmallBudgetsCutShortWithoutFailing) {
    TAVREL_NEED_EXAMPLES();
    for (const auto& path : json_fixtures()) {
        SCOPED_TRACE(path.string());
        auto doc = parse_api_document(testing::read_file(path));
        ASSERT_TRUE(doc);
        const std::uint32_t total = list_openapi_tags(*doc).total;
        for (std::uint64_t budget : {1u, 64u, 1024u, 16384u}) {
            OpenApiImportContext ctx(*doc, doc->contains("swagger"));
            ctx.budget = budget;
            auto c = build_openapi_import(ctx);
            const std::uint32_t made = count_catalog_requests(c.items);
            EXPECT_LE(made, total);
            if (made < total) {
                ASSERT_FALSE(c.warnings.empty());
                EXPECT_NE(c.warnings.back().find(fmt::format("{} operations were skipped", total - made)),
                          std::string::npos)
                    << c.warnings.back();
            }
        }
    }
}

TEST(OpenApiFixtures, PetstoreOfEachVersion) {
    TAVREL_NEED_EXAMPLES();
    for (const char* version : {"2.0", "3.0", "3.1"}) {
        SCOPED_TRACE(version);
        auto c = import_file(testing::examples_dir() / version / "json/petstore.json");
        ASSERT_TRUE(c);
        EXPECT_EQ(c->name, "Swagger Petstore");
        ASSERT_EQ(c->items.size(), 3u);
        EXPECT_EQ(c->items[0].folder.name, "pet");
        const auto& find = c->items[0].children[4].request;  // GET /pet/{petId}
        EXPECT_EQ(find.url, "{{baseUrl}}/pet/{{petId}}");
        EXPECT_TRUE(std::holds_alternative<workspace::ApiKeyAuth>(find.auth));
        const auto& add = c->items[0].children[0].request;
        EXPECT_EQ(add.method, "POST");
        EXPECT_EQ(add.body.type, workspace::BodyType::json);
        auto body = json::parse_json(add.body.text);
        ASSERT_TRUE(body);
        EXPECT_EQ((*body)["name"], "doggie");
    }
}

TEST(OpenApiFixtures, CircularAndServerVariables) {
    TAVREL_NEED_EXAMPLES();
    auto circular = import_file(testing::examples_dir() / "3.0/json/schema-circular.json");
    ASSERT_TRUE(circular);
    EXPECT_EQ(count_catalog_requests(circular->items),
              list_openapi_tags(
                  *parse_api_document(testing::read_file(testing::examples_dir() / "3.0/json/schema-circular.json")))
                  .total);
    auto servers = import_file(testing::examples_dir() / "3.0/json/server-variables.json");
    ASSERT_TRUE(servers);
    EXPECT_EQ(servers->variables[0].key, "baseUrl");
    EXPECT_EQ(servers->variables[0].value.find('{'), std::string::npos) << servers->variables[0].value;
    EXPECT_NE(servers->variables[0].value.find("://"), std::string::npos);
}

// What the two parsers read from each file (oracle.mjs); none when node is missing.
std::optional<Json> run_oracle(const std::vector<fs::path>& files) {
    const std::string node = testsupport::find_program("node");
    if (node.empty()) return std::nullopt;
    std::string command = "cd '" + testing::peers_dir().string() + "' && '" + node + "' oracle.mjs";
    for (const auto& f : files) command += " '" + fs::absolute(f).string() + "'";
    const auto out = formats::testing::command_output(command);
    EXPECT_EQ(out.status, 0) << out.text.substr(0, 500);
    auto oracle = json::parse_json(out.text);
    EXPECT_TRUE(oracle) << out.text.substr(0, 500);
    if (!oracle) return Json::object();
    return std::move(*oracle);
}

// The import's folders and `list_openapi_tags` count the operations under each first tag as
// the parsers' own walk does; a document both parsers validate raises no unresolved $ref.
void expect_agrees(const fs::path& file, const Json& doc, const ImportedCollection& c, const Json& o) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(count_catalog_requests(c.items), o["total"].get<std::uint32_t>());
    std::map<std::string, std::uint32_t> ours, theirs;
    for (const auto& i : c.items) {
        if (i.kind == ImportedItem::Kind::folder) ours[i.folder.name] += static_cast<std::uint32_t>(i.children.size());
        else ours[""] += 1;
    }
    for (const auto& [k, v] : o["tags"].items()) theirs[k] = v.get<std::uint32_t>();
    EXPECT_EQ(ours, theirs);
    auto tags = list_openapi_tags(doc);
    EXPECT_EQ(tags.total, o["total"].get<std::uint32_t>());
    std::map<std::string, std::uint32_t> listed;
    for (const auto& t : tags.tags) listed[t.name] = t.operations;
    EXPECT_EQ(listed, theirs);
    if (o["valid"].get<bool>() || o["readme"]["valid"].get<bool>())
        for (const auto& w : c.warnings) EXPECT_EQ(w.find("could not be resolved"), std::string::npos) << w;
}

TEST(OpenApiFixtures, ParsersAgree) {
    TAVREL_NEED_EXAMPLES();
    auto files = json_fixtures();
    auto oracle = run_oracle(files);
    if (!oracle) GTEST_SKIP() << "node is not installed";
    for (const auto& f : files) {
        auto doc = parse_api_document(testing::read_file(f));
        ASSERT_TRUE(doc);
        auto c = import_openapi(*doc, {});
        ASSERT_TRUE(c) << f;
        expect_agrees(f, *doc, *c, (*oracle)[fs::absolute(f).string()]);
    }
}

// Documents both parsers refuse: what is not a description at all is refused here too, and a
// reference into nothing becomes a warning.
TEST(OpenApiFixtures, ParsersRefuseAlike) {
    TAVREL_NEED_EXAMPLES();
    testsupport::TempDir dir;
    const struct {
        const char* file;
        const char* text;
        bool openapi;
    } cases[] = {
        {"no-version.json", R"({"info":{"title":"x","version":"1"},"paths":{}})", false},
        {"old-swagger.json", R"({"swagger":"1.2","info":{"title":"x","version":"1"},"paths":{}})", false},
        {"missing-ref.json",
         R"({"openapi":"3.0.3","info":{"title":"x","version":"1"},"paths":{"/a":{"post":{"requestBody":
            {"content":{"application/json":{"schema":{"$ref":"#/components/schemas/Gone"}}}},
            "responses":{"200":{"description":"ok"}}}}}})",
         true},
    };
    std::vector<fs::path> files;
    for (const auto& c : cases) {
        files.push_back(dir.path / c.file);
        std::ofstream(files.back()) << c.text;
    }
    auto oracle = run_oracle(files);
    if (!oracle) GTEST_SKIP() << "node is not installed";
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].string());
        const Json& o = (*oracle)[fs::absolute(files[i]).string()];
        EXPECT_FALSE(o["valid"].get<bool>());
        EXPECT_FALSE(o["readme"]["valid"].get<bool>());
        auto doc = parse_api_document(cases[i].text);
        ASSERT_TRUE(doc);
        auto c = import_openapi(*doc, {});
        if (!cases[i].openapi) {
            ASSERT_FALSE(c);
            EXPECT_EQ(c.error(), not_openapi);
            continue;
        }
        ASSERT_TRUE(c);
        EXPECT_NE(std::find(c->warnings.begin(), c->warnings.end(),
                            "$ref \"#/components/schemas/Gone\" could not be resolved and was skipped"),
                  c->warnings.end());
    }
}

// GitHub's REST description (13 MB, @octokit/openapi): every operation lands under its tag as
// both parsers read it, and its dereferenced twin (77 MB, every $ref written out) makes the same
// requests.
TEST(OpenApiFixtures, GitHubDescription) {
    const fs::path generated = testing::peers_dir() / "node_modules/@octokit/openapi/generated";
    const fs::path file = generated / "api.github.com.json";
    if (!fs::exists(file))
        GTEST_SKIP() << "the npm ci of scripts/bootstrap installs, in formats/tests/peers, @octokit/openapi";
    auto oracle = run_oracle({file});
    if (!oracle) GTEST_SKIP() << "node is not installed";
    auto doc = parse_api_document(testing::read_file(file));
    ASSERT_TRUE(doc) << doc.error();
    auto c = import_openapi(*doc, {});
    ASSERT_TRUE(c) << c.error();
    expect_agrees(file, *doc, *c, (*oracle)[fs::absolute(file).string()]);
    EXPECT_EQ(c->name, "GitHub's official OpenAPI spec + Octokit extension");
    EXPECT_EQ(c->variables[0].value, "https://api.github.com");
    doc = Json();

    auto lines = [](const ImportedCollection& col) {
        std::vector<std::string> out;
        for (const auto& i : col.items)
            for (const auto& r : i.kind == ImportedItem::Kind::folder ? i.children : std::vector<ImportedItem>{i})
                out.push_back(fmt::format("{} {} {} [{}]", r.request.method, r.request.url, r.request.name,
                                          r.request.headers.size()));
        return out;
    };
    const auto original = lines(*c);
    c = std::unexpected(std::string());
    const fs::path twin = generated / "api.github.com.deref.json";
    ASSERT_GT(fs::file_size(twin), 50u * 1024 * 1024);
    auto twin_import = import_api_document(testing::read_file(twin));
    ASSERT_TRUE(twin_import) << twin_import.error();
    EXPECT_EQ(lines(*twin_import), original);
}

TEST(OpenApiDocuments, RefusedBeforeImport) {
    EXPECT_EQ(import_api_document("{\"openapi\": 3}").error(), "Not an OpenAPI/Swagger document");
    EXPECT_EQ(import_api_document("swagger: '1.2'").error(), "Not an OpenAPI/Swagger document");
    EXPECT_TRUE(import_api_document("{openapi: 3.0.0, servers: [{url: 'https://a.test'}], paths: {}}"));
    EXPECT_EQ(import_api_document("{\"openapi\": [}").error(), "expected value at line 1 column 14");
    // An alias that expands into aliases is refused by the YAML layer, not expanded.
    std::string bomb = "openapi: 3.0.0\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
    char prev = 'a';
    for (char c = 'b'; c <= 'j'; ++c, ++prev)
        bomb += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n", c, prev);
    auto refused = import_api_document(bomb);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("repetition limit exceeded"), std::string::npos) << refused.error();
    std::string deep = "openapi: 3.0.0\nx: " + std::string(5000, '[') + std::string(5000, ']') + "\n";
    EXPECT_FALSE(import_api_document(deep));
    std::string deep_json = "{\"openapi\":\"3.0.0\",\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    auto j = import_api_document(deep_json);
    ASSERT_FALSE(j);
    EXPECT_NE(j.error().find("recursion limit exceeded"), std::string::npos) << j.error();
}

TEST(OpenApiDocuments, BudgetRunsOut) {
    // Every operation repeats the same large example; a small budget cuts it short and counts
    // the operations it had to skip.
    Json big = Json::array();
    for (int i = 0; i < 200; ++i) big.push_back(std::string(100, 'x'));
    Json paths = Json::object();
    for (int i = 0; i < 50; ++i)
        paths[fmt::format("/p{}", i)] = {{"post", {{"requestBody", {{"$ref", "#/components/requestBodies/B"}}}}}};
    Json doc = {{"openapi", "3.0.0"},
                {"servers", Json::array({{{"url", "https://a.test"}}})},
                {"components", {{"requestBodies", {{"B", {{"content", {{"application/json", {{"example", big}}}}}}}}}}},
                {"paths", paths}};
    OpenApiImportContext ctx(doc, false);
    ctx.budget = 100'000;
    auto c = build_openapi_import(ctx);
    std::uint32_t made = count_catalog_requests(c.items);
    EXPECT_GT(made, 0u);
    EXPECT_LT(made, 50u);
    ASSERT_FALSE(c.warnings.empty());
    EXPECT_EQ(c.warnings.back(),
              fmt::format("The document expands to more than 256 MB of requests ($refs repeat the same "
                          "content); examples were cut short and {} operations were skipped",
                          50 - made));
}

}  // namespace
}  // namespace tavrel::formats::openapi
