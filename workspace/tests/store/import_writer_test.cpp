#include "workspace/store/import_writer.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tavrel::workspace
