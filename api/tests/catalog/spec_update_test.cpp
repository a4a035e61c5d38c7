// "import.update" and "import.updatePreview" through the rpc entry, on real workspace files:
// small descriptions for the edge cases, and two published versions of GitHub's description
// (npm @octokit/openapi, api/tests/catalog/peers) imported from the catalogue and updated with
// the user's edits kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "api/catalog/download.hpp"
#include "api/spec_update/spec_update.hpp"
#include "api/tests/method_fixture.hpp"

namespace tavrel::api {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view v1 = R"({
  "openapi": "3.0.3",
  "info": {"title": "Pets", "version": "1"},
  "servers": [{"url": "https://pets.test/v1"}],
  "paths": {
    "/pets": {"get": {"tags": ["pets"], "summary": "List pets", "description": "All pets."}},
    "/pets/{petId}": {"get": {"tags": ["pets"], "summary": "Get pet", "parameters": [{"name": "petId", "in": "path", "required": true, "schema": {"type": "string"}}]},
                      "delete": {"tags": ["pets"], "summary": "Delete pet", "parameters": [{"name": "petId", "in": "path", "required": true, "schema": {"type": "string"}}]}}
  }
})";

// List pets: new docs; Get pet: unchanged; Delete pet: gone; Adopt pet: new, under a tag folder
// spelt differently.
constexpr std::string_view v2 = R"({
  "openapi": "3.0.3",
  "info": {"title": "Pets", "version": "2"},
  "servers": [{"url": "https://pets.test/v1"}],
  "paths": {
    "/pets": {"get": {"tags": ["pets"], "summary": "List pets", "description": "Every pet, newest first."}},
    "/pets/{petId}": {"get": {"tags": ["pets"], "summary": "Get pet", "parameters": [{"name": "petId", "in": "path", "required": true, "schema": {"type": "string"}}]}},
    "/adoptions": {"post": {"tags": ["PETS"], "summary": "Adopt pet"}}
  }
})";

void write(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

class SpecUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        root = f.dir / "ws";
        f.ok("workspace.create", Json{{"path", root.string()}, {"name", "W"}});
        write(root / "docs/v1.json", v1);
        write(root / "docs/v2.json", v2);
        Json s = f.ok("import.file", Json{{"path", (root / "docs/v1.json").string()}});
        folder = s["folderPath"].get<std::string>();
    }
    // The request below the folder with the given operation key.
    std::string path_of(std::string_view operation) {
        std::vector<std::string> all;
        std::function<void(const Json&)> walk = [&](const Json& nodes) {
            for (const auto& n : nodes) {
                if (n["kind"] == "request") all.push_back(n["path"]);
                else walk(n["children"]);
            }
        };
        walk(f.ok("workspace.tree"));
        for (const auto& p : all) {
            Json r = f.ok("request.read", Json{{"path", p}});
            if (r.contains("openapi") && r["openapi"]["operation"] == operation) return p;
        }
        return "";
    }
    Json request(std::string_view operation) { return f.ok("request.read", Json{{"path", path_of(operation)}}); }
    void save(const Json& r, std::string_view operation) {
        f.ok("request.save", Json{{"path", path_of(operation)}, {"request", r}});
    }
    static std::vector<std::string> operations(const Json& list) {
        std::vector<std::string> out;
        for (const auto& i : list) out.push_back(i["operation"]);
        return out;
    }

    methods_testing::Fixture f;
    fs::path root;
    std::string folder;
};

TEST_F(SpecUpdate, RefusesFoldersWithoutALinkAndAmbiguousSources) {
    const Json plain = f.ok("folder.create", Json{{"parent", ""}, {"name", "Plain"}});
    EXPECT_EQ(f.error("import.update", Json{{"folder", plain}, {"text", std::string(v2)}}),
              "invalidInput: \"Plain\" wasn't imported from an OpenAPI document; import the document instead");
    const std::string one_of = "invalidInput: Give the new document's text, file or URL (one of them)";
    EXPECT_EQ(f.error("import.update", Json{{"folder", folder}}), one_of);
    EXPECT_EQ(f.error("import.update", Json{{"folder", folder}, {"text", "x"}, {"url", "http://127.0.0.1:1/"}}),
              one_of);
    EXPECT_EQ(f.error("import.updatePreview", Json::array({folder, nullptr, nullptr})),
              "invalidInput: Invalid parameters: invalid length 3, expected struct SpecUpdateParams with 4 elements");
}

TEST_F(SpecUpdate, PreviewMatchesTheUpdateAndWritesNothing) {
    Json edited = request("GET /pets/{petId}");
    edited["url"] = edited["url"].get<std::string>() + "?verbose=1";  // the document leaves the URL alone
    save(edited, "GET /pets/{petId}");
    const auto before = f.slurp(root / "requests" / path_of("GET /pets"));

    Json preview = f.ok("import.updatePreview", Json{{"folder", folder}, {"path", (root / "docs/v2.json").string()}});
    EXPECT_EQ(preview["applied"], false);
    EXPECT_EQ(f.slurp(root / "requests" / path_of("GET /pets")), before);
    EXPECT_EQ(path_of("POST /adoptions"), "");

    Json applied = f.ok("import.update", Json{{"folder", folder}, {"path", (root / "docs/v2.json").string()}});
    EXPECT_EQ(applied["applied"], true);
    for (const char* key : {"added", "changed", "removed", "restored", "unchanged", "variables", "warnings"})
        EXPECT_EQ(preview[key], applied[key]) << key;

    EXPECT_EQ(operations(applied["added"]), std::vector<std::string>{"POST /adoptions"});
    EXPECT_EQ(applied["added"][0]["path"], nullptr);
    EXPECT_EQ(operations(applied["changed"]), std::vector<std::string>{"GET /pets"});
    EXPECT_EQ(applied["changed"][0]["fields"], Json::array({"docs"}));
    EXPECT_EQ(operations(applied["removed"]), std::vector<std::string>{"DELETE /pets/{petId}"});
    EXPECT_EQ(applied["unchanged"], 1);  // the edited Get pet: nothing to decide
    EXPECT_EQ(applied["warnings"], Json::array());

    EXPECT_EQ(request("GET /pets/{petId}")["url"], edited["url"]);
    EXPECT_NE(request("GET /pets")["docs"].get<std::string>().find("newest first"), std::string::npos);
    EXPECT_EQ(request("DELETE /pets/{petId}")["openapi"]["removed"], true);
    // The new operation went into the existing tag folder ("pets" for "PETS").
    const auto adopt = path_of("POST /adoptions");
    EXPECT_EQ(adopt.substr(0, adopt.rfind('/')), path_of("GET /pets").substr(0, path_of("GET /pets").rfind('/')));
    // The kept copy is the new version; the source follows the file inside the workspace.
    const Json meta = f.ok("folder.read", Json{{"path", folder}});
    EXPECT_EQ(meta["openapi"]["source"], "docs/v2.json");
    EXPECT_EQ(Json::parse(f.slurp(root / meta["openapi"]["spec"].get<std::string>()))["info"]["version"], "2");

    // Again with the same document: nothing to do. Then v1 brings Delete pet back.
    Json again = f.ok("import.update", Json{{"folder", folder}, {"text", std::string(v2)}});
    for (const char* key : {"added", "changed", "removed", "restored"}) EXPECT_EQ(again[key], Json::array()) << key;
    EXPECT_EQ(again["unchanged"], 3);  // Delete pet stays removed and is listed nowhere
    Json back = f.ok("import.update", Json{{"folder", folder}, {"text", std::string(v1)}});
    EXPECT_EQ(operations(back["restored"]), std::vector<std::string>{"DELETE /pets/{petId}"});
    EXPECT_EQ(operations(back["removed"]), std::vector<std::string>{"POST /adoptions"});
    EXPECT_EQ(request("DELETE /pets/{petId}")["openapi"].contains("removed"), false);
    EXPECT_EQ(f.ok("folder.read", Json{{"path", folder}})["openapi"]["source"],
              "docs/v2.json");  // text gives no source
}

TEST_F(SpecUpdate, WithoutTheKeptCopyTheDocumentWinsAndSaysSo) {
    const Json meta = f.ok("folder.read", Json{{"path", folder}});
    fs::remove(root / meta["openapi"]["spec"].get<std::string>());
    Json edited = request("GET /pets");
    edited["headers"] = Json::array({Json{{"key", "X-Mine"}, {"value", "1"}}});
    edited["docs"] = "My notes.";
    save(edited, "GET /pets");
    Json r = f.ok("import.update", Json{{"folder", folder}, {"text", std::string(v2)}});
    EXPECT_EQ(r["warnings"], Json::array({std::string(spec_update::no_old_version_warning)}));
    EXPECT_EQ(std::string(spec_update::no_old_version_warning).size(), 186u);
    const Json after = request("GET /pets");
    EXPECT_FALSE(after.contains("headers"));
    EXPECT_EQ(after["docs"], "My notes.");
}

// The kept copy is the UTF-8 text the import wrote: one rewritten in another encoding (UTF-16
// with its byte-order mark) is no old version, and the update says so.
TEST_F(SpecUpdate, AKeptCopyThatIsNotUtf8IsNoOldVersion) {
    const Json meta = f.ok("folder.read", Json{{"path", folder}});
    const auto copy = root / meta["openapi"]["spec"].get<std::string>();
    const std::string kept = f.slurp(copy);
    std::string utf16 = "\xFF\xFE";
    for (char c : kept) {
        utf16 += c;
        utf16 += '\0';
    }
    write(copy, utf16);
    Json r = f.ok("import.updatePreview", Json{{"folder", folder}, {"text", std::string(v2)}});
    EXPECT_EQ(r["warnings"], Json::array({std::string(spec_update::no_old_version_warning)}));
    write(copy, kept);
    r = f.ok("import.updatePreview", Json{{"folder", folder}, {"text", std::string(v2)}});
    EXPECT_EQ(r["warnings"], Json::array());
}

// The folder above the kept copy cannot be made (a file stands in its place): the update answers
// "io" with the system's message, and the writes before it stay.
TEST_F(SpecUpdate, AFolderForTheCopyThatCannotBeMadeIsAnIoError) {
    const Json meta = f.ok("folder.read", Json{{"path", folder}});
    const fs::path copy = root / meta["openapi"]["spec"].get<std::string>();
    fs::remove_all(copy.parent_path());
    write(copy.parent_path(), "a file where the folder goes");
    const auto error = f.error("import.update", Json{{"folder", folder}, {"text", std::string(v2)}});
    EXPECT_TRUE(error == "io: " + std::make_error_code(std::errc::file_exists).message() ||
                error == "io: " + std::make_error_code(std::errc::not_a_directory).message())
        << error;
    EXPECT_NE(path_of("POST /adoptions"), "");
}

TEST_F(SpecUpdate, RequestsOutsideTheFolderAndDuplicatesAreLeftAlone) {
    // A second request linked to Get pet, later in tree order, and Get pet moved out of the folder.
    Json copy = request("GET /pets");
    copy["name"] = "Z copy";
    f.ok("request.create", Json{{"parent", folder}, {"request", copy}});
    const auto get_pet = path_of("GET /pets/{petId}");
    f.ok("item.move", Json{{"path", get_pet}, {"parent", ""}});
    Json r = f.ok("import.update", Json{{"folder", folder}, {"text", std::string(v1)}});
    EXPECT_EQ(operations(r["added"]), std::vector<std::string>{"GET /pets/{petId}"});
    EXPECT_EQ(r["removed"], Json::array());
    EXPECT_EQ(r["unchanged"], 2);  // List pets (the first of the two) and Delete pet
}

fs::path octokit(std::string_view version) {
    return fs::path(__FILE__).parent_path() / "peers/node_modules" /
           (std::string("octokit-openapi-") + std::string(version)) / "generated/api.github.com.json";
}

// The GitHub entry of the catalogue with its description in the document cache (nothing is
// downloaded), updated from the next published version with the user's edits kept.
TEST(SpecUpdateOctokit, CatalogImportThenUpdateKeepsTheUsersEdits) {
    if (!fs::exists(octokit("old")) || !fs::exists(octokit("new"))) GTEST_SKIP() << "run scripts/bootstrap (npm peers)";
    methods_testing::Fixture f;
    const fs::path root = f.dir / "ws";
    f.ok("workspace.create", Json{{"path", root.string()}, {"name", "W"}});
    const auto& github = **catalog::find_catalog_entry("github");
    const auto url = std::get<results::CatalogDownload>(github.source).url;
    f.api->document_cache().store(url, f.slurp(octokit("old")));

    Json imported = f.ok("catalog.import", Json{{"id", "github"}, {"groups", Json::array({"users"})}});
    const Json summary = imported["summary"];
    EXPECT_EQ(summary["name"], "GitHub");
    EXPECT_EQ(summary["requests"], 47);
    ASSERT_TRUE(imported.contains("open"));
    const std::string user = imported["open"];
    Json me = f.ok("request.read", Json{{"path", user}});
    EXPECT_EQ(me["openapi"]["operation"], "GET /user");
    const std::string folder = summary["folderPath"];
    const Json meta = f.ok("folder.read", Json{{"path", folder}});
    EXPECT_EQ(meta["auth"]["type"], "bearer");
    EXPECT_EQ(meta["auth"]["token"], "{{githubToken}}");
    EXPECT_EQ(f.ok("workspace.current")["activeEnvironment"], summary["environmentId"]);
    EXPECT_FALSE(f.api->document_cache().holds(url));

    // The user edits the URL of GET /user (the document leaves it alone) and the docs of
    // GET /users/{username} (which the document changes too).
    me["url"] = me["url"].get<std::string>() + "?per_page=5";
    f.ok("request.save", Json{{"path", user}, {"request", me}});
    std::string username_path;
    for (const auto& n : f.ok("workspace.tree"))
        if (n["path"] == folder) {
            std::function<void(const Json&)> walk = [&](const Json& nodes) {
                for (const auto& c : nodes) {
                    if (c["kind"] != "request") walk(c["children"]);
                    else if (f.ok("request.read", Json{{"path", c["path"]}})["openapi"]["operation"] ==
                             "GET /users/{username}")
                        username_path = c["path"];
                }
            };
            walk(n["children"]);
        }
    ASSERT_FALSE(username_path.empty());
    Json other = f.ok("request.read", Json{{"path", username_path}});
    other["docs"] = "My notes on users.";
    f.ok("request.save", Json{{"path", username_path}, {"request", other}});

    Json r = f.ok("import.update", Json{{"folder", folder}, {"path", octokit("new").string()}});
    EXPECT_EQ(r["warnings"], Json::array());
    EXPECT_EQ(r["added"], Json::array());
    EXPECT_EQ(r["removed"], Json::array());
    Json changed_user, changed_username;
    for (const auto& c : r["changed"]) {
        if (c["operation"] == "GET /user") changed_user = c;
        if (c["operation"] == "GET /users/{username}") changed_username = c;
    }
    EXPECT_EQ(changed_user["fields"], Json::array({"docs"}));
    EXPECT_EQ(changed_user["kept"], Json::array());
    EXPECT_EQ(changed_username["kept"], Json::array({"docs"}));
    EXPECT_EQ(r["unchanged"].get<int>() + r["changed"].size(), 47u);

    const Json me_after = f.ok("request.read", Json{{"path", user}});
    EXPECT_EQ(me_after["url"], me["url"]);
    EXPECT_NE(me_after["docs"], me["docs"]);
    EXPECT_EQ(f.ok("request.read", Json{{"path", username_path}})["docs"], "My notes on users.");
    // The link's source stays the catalogue's address: the file lies outside the workspace.
    EXPECT_EQ(f.ok("folder.read", Json{{"path", folder}})["openapi"]["source"], url);
}

}  // namespace
}  // namespace tavrel::api
