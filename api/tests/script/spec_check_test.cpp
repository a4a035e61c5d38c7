// Finding and loading the API description of a request's folder: which requests are checked,
// which paths are refused, and how the cache follows the files.
#include "api/script/spec_check.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/temp_dir.hpp"

namespace tavrel::api::script {
namespace spec_check_test {

namespace fs = std::filesystem;
using testsupport::TempDir;

void write(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

constexpr std::string_view openapi = R"({"openapi": "3.0.3", "paths": {}})";

TEST(SpecCheck, RelativePathsArePlainOrRefused) {
    TempDir dir("tavrel-spec");
    write(dir.path / "specs/api.json", openapi);
    fs::create_directory_symlink(dir.path / "specs", dir.path / "linked");
    struct Case {
        std::string_view text;
        std::optional<std::string> joined;
    };
    const Case cases[] = {
        {"specs/api.json", "specs/api.json"},
        {" specs\\api.json ", "specs/api.json"},
        {"./specs/./api.json", "specs/api.json"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"specs/../../x.json", std::nullopt},
        {"linked/api.json", std::nullopt},
        // Any other name is a name: dots, blanks and control characters are the file system's to judge.
        {"specs/.../api.json", "specs/.../api.json"},
        {"specs/ /api.json", "specs/ /api.json"},
        {"specs/a\tb.json", "specs/a\tb.json"},
        {std::string_view("specs/a\0b.json", 14), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = resolve_relative_path(dir.path, c.text);
        if (!c.joined) EXPECT_FALSE(got);
        else EXPECT_EQ(got, dir.path / *c.joined);
    }
}

TEST(SpecCheck, TheCacheFollowsTheFileAndHoldsSixteen) {
    TempDir dir("tavrel-spec");
    ApiDescriptionCache cache;
    write(dir.path / "specs/api.json", openapi);
    auto first = load_api_description(cache, dir.path, "specs/api.json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, DescriptionKind::openapi3);
    EXPECT_EQ(load_api_description(cache, dir.path, "specs/api.json"), first);  // shared, not reloaded
    write(dir.path / "specs/api.json", R"({"swagger": "2.0", "paths": {}})");   // another size
    auto second = load_api_description(cache, dir.path, "specs/api.json");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, DescriptionKind::swagger2);

    for (const auto* bad : {"specs/none.json", "specs/not.json", "specs/other.json"}) {
        write(dir.path / "specs/not.json", "{not json");
        write(dir.path / "specs/other.json", R"({"info": {}})");
        EXPECT_FALSE(load_api_description(cache, dir.path, bad)) << bad;
    }
    for (int i = 0; i < 16; ++i) {
        const auto name = "specs/many" + std::to_string(i) + ".json";
        write(dir.path / name, openapi);
        ASSERT_TRUE(load_api_description(cache, dir.path, name));
    }
    EXPECT_EQ(cache.size(), 1u);  // the seventeenth file emptied the cache first

    // A full cache is emptied as well when one of its files is loaded again after a change.
    ApiDescriptionCache full;
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE(load_api_description(full, dir.path, "specs/many" + std::to_string(i) + ".json"));
    EXPECT_EQ(full.size(), 16u);
    write(dir.path / "specs/many3.json", R"({"swagger": "2.0", "paths": {}})");
    ASSERT_TRUE(load_api_description(full, dir.path, "specs/many3.json"));
    EXPECT_EQ(full.size(), 1u);

    // The size limit: a file of exactly 50 MiB loads, one byte more does not.
    std::string big(R"({"openapi": "3.1.0", "x": ")");
    big += std::string(max_description_bytes - big.size() - 2, 'a');
    big += "\"}";
    ASSERT_EQ(big.size(), max_description_bytes);
    write(dir.path / "big.json", big);
    EXPECT_TRUE(load_api_description(cache, dir.path, "big.json"));
    write(dir.path / "big.json", big + " ");
    EXPECT_FALSE(load_api_description(cache, dir.path, "big.json"));
}

TEST(SpecCheck, OnlyLinkedRequestsInAValidatingFolderLoadTheDescription) {
    TempDir dir("tavrel-spec");
    write(dir.path / "specs/api.json", openapi);
    workspace::Request linked;
    linked.openapi = workspace::OpenApiOperation{"GET /users", false};
    workspace::FolderMeta outer, inner;
    outer.openapi = workspace::OpenApiSource{};
    outer.openapi->spec = "specs/api.json";
    engine::http::HttpResponse response;
    response.head.status = 200;

    struct Case {
        const char* name;
        workspace::Request request;
        std::vector<workspace::FolderMeta> folders;
        bool loads;
    };
    auto removed = linked;
    removed.openapi->removed = true;
    auto unlinked = linked;
    unlinked.openapi.reset();
    auto stream = linked;
    stream.kind = workspace::RequestKind::sse;
    auto off = inner;
    off.openapi = outer.openapi;
    off.openapi->validate = false;
    const Case cases[] = {
        {"outer source, inner folder without one", linked, {outer, inner}, true},
        {"inner source with validate off wins", linked, {outer, off}, false},
        {"removed operation", removed, {outer, inner}, false},
        {"no link", unlinked, {outer, inner}, false},
        {"not http", stream, {outer, inner}, false},
        {"no folder", linked, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiDescriptionCache cache;
        // The description has no "GET /users": loaded or not, no test is added.
        EXPECT_FALSE(check_response_against_spec(cache, dir.path, c.folders, c.request, response));
        EXPECT_EQ(cache.size(), c.loads ? 1u : 0u);
    }
}

TEST(SpecCheck, AResponseIsComparedWithAYamlDescription) {
    TempDir dir("tavrel-spec");
    write(dir.path / "specs/pets.yaml", R"(openapi: 3.0.3
info: {title: Pets, version: '1'}
paths:
  /pets/{id}:
    get:
      responses:
        '200':
          description: one pet
          content:
            application/json:
              schema:
                type: object
                required: [id, name]
                properties:
                  id: {type: integer}
                  name: {type: string}
)");
    workspace::Request request;
    request.openapi = workspace::OpenApiOperation{"GET /pets/{id}", false};
    workspace::FolderMeta folder;
    folder.openapi = workspace::OpenApiSource{};
    folder.openapi->spec = "specs/pets.yaml";
    const auto respond = [](std::uint16_t status, std::string body) {
        engine::http::HttpResponse r;
        r.head.status = status;
        r.head.headers.push_back({"Content-Type", "application/json"});
        r.body = std::move(body);
        return r;
    };
    struct Case {
        const char* name;
        engine::http::HttpResponse response;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"fits", respond(200, R"({"id": 7, "name": "Rex"})"), std::nullopt},
        {"two problems", respond(200, R"({"id": "7"})"),
         "$: the required property \"name\" is missing\n$.id: expected integer, got string"},
        {"undocumented status", respond(500, ""), "Status 500 is not documented (documented: 200)"},
    };
    ApiDescriptionCache cache;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = check_response_against_spec(cache, dir.path, {folder}, request, c.response);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->name,
                  "Matches the API spec (GET /pets/{id} \u2192 " + std::to_string(c.response.head.status) + ")");
        EXPECT_EQ(t->passed, !c.error);
        EXPECT_FALSE(t->skipped);
        EXPECT_EQ(t->error, c.error);
    }
    const auto loaded = load_api_description(cache, dir.path, "specs/pets.yaml");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->kind, DescriptionKind::openapi3);
}

}  // namespace spec_check_test
}  // namespace tavrel::api::script
