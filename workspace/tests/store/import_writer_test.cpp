#include "workspace/store/import_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "workspace/store/environments.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/tests/store/store_fixture.hpp"

namespace tavrel::workspace {
namespace {

using testing::StoreFixture;

ImportedItem request(std::string name) {
    Request r;
    r.name = std::move(name);
    r.seq = 99;
    return ImportedItem::make_request(std::move(r));
}

ImportedItem folder(std::string name, std::vector<ImportedItem> children) {
    FolderMeta m;
    m.name = std::move(name);
    return ImportedItem::make_folder(std::move(m), std::move(children));
}

TEST(ImportWriter, WritesTheTreeInDocumentOrder) {
    StoreFixture f;
    ImportedCollection c;
    c.name = "   ";
    c.auth = Auth(NoAuth{});
    c.items = {request("List"), folder("", {request("A"), request(""), request("A")}), request("Last")};
    c.warnings = {"skipped a script"};
    const auto summary = import_collection(f.ws, *f.secrets, "", c).value();
    EXPECT_EQ(summary.to_value().dump(),
              R"({"name":"Imported","requests":5,"folders":2,"environments":0,"workspaceVariables":0,)"
              R"("warnings":["skipped a script"],"folderPath":"Imported"})");
    EXPECT_EQ(f.read("requests/Imported/_folder.yaml").find("auth"), std::string::npos);

    const auto tree = request_tree(f.ws).value();
    ASSERT_EQ(tree.size(), 1u);
    const auto& top = tree[0].children;
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].name, "List");
    EXPECT_EQ(top[1].name, "Untitled folder");
    EXPECT_EQ(top[1].seq, 2u);
    std::vector<std::string> inner;
    for (const auto& n : top[1].children) inner.push_back(n.path + "@" + std::to_string(n.seq));
    EXPECT_EQ(inner, (std::vector<std::string>{"Imported/Untitled folder/A.yaml@1",
                                               "Imported/Untitled folder/Untitled request.yaml@2",
                                               "Imported/Untitled folder/A 2.yaml@3"}));

    // The same collection again: a second folder after the first.
    c.auth = Auth(BearerAuth{"t0ken"});
    const auto again = import_collection(f.ws, *f.secrets, "", c).value();
    EXPECT_EQ(again.folder_path, "Imported 2");
    EXPECT_EQ(read_folder(f.ws, "Imported 2").value().seq, 2u);
    EXPECT_NE(f.read("requests/Imported 2/_folder.yaml").find("bearer"), std::string::npos);

    EXPECT_EQ(import_collection(f.ws, *f.secrets, "nope", c).error().message, "Folder 'nope' not found");
}

TEST(ImportWriter, VariablesBecomeAnEnvironmentWithSecretsKept) {
    StoreFixture f;
    ImportedCollection c;
    c.name = "Shop API";
    c.variables = {{"base", "https://shop.test", true, false}, {"apiKey", "k-1", true, true}};
    const auto summary = import_collection(f.ws, *f.secrets, "", c).value();
    ASSERT_TRUE(summary.environment_id.has_value());
    EXPECT_EQ(summary.environments, 1u);
    const auto env = read_environment(f.ws, *summary.environment_id).value();
    EXPECT_EQ(env.name, "Shop API");
    EXPECT_EQ(env.variables.at(1).value, "");
    EXPECT_EQ(f.secrets->scope_values(env_scope_key(f.ws.scope_prefix(), *summary.environment_id)).at("apiKey"), "k-1");
}

TEST(ImportWriter, RefusesFoldersNestedPastTheTree) {
    StoreFixture f;
    ImportedItem deep = request("bottom");
    for (int i = 0; i < import_max_depth + 2; ++i) deep = folder("f", {std::move(deep)});
    ImportedCollection c;
    c.name = "Deep";
    c.items = {std::move(deep)};
    EXPECT_EQ(import_collection(f.ws, *f.secrets, "", c).error().message,
              "The collection's folders are nested more than 32 levels deep");
    // What the failed import had written went to the trash.
    EXPECT_TRUE(std::filesystem::is_empty(f.ws.requests_dir())) << "a half-import stayed";
}

// A failure after much was written leaves nothing: no folder, no hidden folder, no environment.
TEST(ImportWriter, AFailedImportLeavesNothingBehind) {
    StoreFixture f;
    ImportedItem deep = request("bottom");
    for (int i = 0; i < import_max_depth + 2; ++i) deep = folder("f", {std::move(deep)});
    ImportedCollection c;
    c.name = "Half";
    c.variables = {{"base", "https://shop.test", true, false}};
    for (int i = 0; i < 500; ++i) c.items.push_back(request("R"));
    c.items.push_back(std::move(deep));
    ASSERT_FALSE(import_collection(f.ws, *f.secrets, "", c));
    EXPECT_TRUE(std::filesystem::is_empty(f.ws.requests_dir()));
    EXPECT_TRUE(list_environments(f.ws).empty());
}

// Same names in one folder take " 2", " 3"... without case, as one at a time would; the hidden
// folder of a stopped import goes once it is older than the stale age, a fresh one stays.
TEST(ImportWriter, FreeNamesAndStaleHiddenFolders) {
    StoreFixture f;
    const auto stale = f.ws.requests_dir() / (std::string(import_staging_prefix) + std::string(32, 'a'));
    const auto fresh = f.ws.requests_dir() / (std::string(import_staging_prefix) + std::string(32, 'b'));
    const auto other = f.ws.requests_dir() / ".import-mine";
    for (const auto& p : {stale, fresh, other}) std::filesystem::create_directories(p / "x");
    const auto now = std::filesystem::file_time_type::clock::now();
    std::filesystem::last_write_time(stale, now - std::chrono::minutes(11));
    std::filesystem::last_write_time(fresh, now - std::chrono::minutes(9));
    std::filesystem::last_write_time(other, now - std::chrono::minutes(60));

    ImportedCollection c;
    c.name = "Names";
    c.items = {request("A"), request("A 2"), request("a"), request("A"), folder("A", {}), folder("a", {})};
    const auto summary = import_collection(f.ws, *f.secrets, "", c).value();
    EXPECT_EQ(summary.requests, 4u);
    EXPECT_EQ(summary.folders, 3u);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(f.ws.requests_dir() / "Names"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"A", "A 2.yaml", "A 4.yaml", "A.yaml", "_folder.yaml", "a 2", "a 3.yaml"}));
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(other));
}

// Progress comes every thousand items written and once at the end; the folder links the kept
// description it was written with.
TEST(ImportWriter, ReportsProgressAndLinksTheDescription) {
    StoreFixture f;
    ImportedCollection c;
    c.name = "Big";
    for (int i = 0; i < 2499; ++i) c.items.push_back(request("R"));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    ImportOptions options;
    options.openapi = OpenApiSource{"specs/big.json", "https://api.test/openapi.json", true, {}, ""};
    options.progress = [&](std::uint64_t written, std::uint64_t total) { reports.emplace_back(written, total); };
    const auto summary = import_collection(f.ws, *f.secrets, "", c, options).value();
    EXPECT_EQ(summary.requests, 2499u);
    using Report = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(reports, (std::vector<Report>{{1000, 2500}, {2000, 2500}, {2500, 2500}}));
    const auto meta = read_folder(f.ws, "Big").value();
    ASSERT_TRUE(meta.openapi.has_value());
    EXPECT_EQ(meta.openapi->spec, "specs/big.json");
}

}  // namespace
}  // namespace tavrel::workspace
