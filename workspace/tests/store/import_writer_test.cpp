#include "workspace/store/import_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <fstream>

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

    const auto tree = f.ws.request_tree().value();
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
    EXPECT_EQ(f.ws.read_folder("Imported 2").value().seq, 2u);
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
    const auto env = f.ws.read_environment(*summary.environment_id).value();
    EXPECT_EQ(env.name, "Shop API");
    EXPECT_EQ(env.variables.at(1).value, "");
    EXPECT_EQ(f.secrets->scope_values(env_scope_key(f.ws.scope_prefix(), *summary.environment_id)).at("apiKey"), "k-1");
}

// Folders nest as deep as the collection's do.
TEST(ImportWriter, WritesFoldersAtAnyDepth) {
    StoreFixture f;
    ImportedItem deep = request("bottom");
    for (int i = 0; i < import_max_depth + 2; ++i) deep = folder("f", {std::move(deep)});
    ImportedCollection c;
    c.name = "Deep";
    c.items = {std::move(deep)};
    const auto summary = import_collection(f.ws, *f.secrets, "", c).value();
    EXPECT_EQ(summary.folders, 1u + import_max_depth + 2);
    EXPECT_EQ(summary.requests, 1u);
    std::string path = "requests/Deep";
    for (int i = 0; i < import_max_depth + 2; ++i) path += "/f";
    EXPECT_NE(f.read(path + "/bottom.yaml").find("name: bottom"), std::string::npos);
}

// The items are written in place: a failure part way ends the import with its error, and what
// was written before it stays in the tree. No hidden folder is ever made.
TEST(ImportWriter, AFailurePartWayKeepsWhatWasWritten) {
    StoreFixture f;
    // Names of 120 characters nested until the path is too long for the file system.
    const std::string long_name(120, 'n');
    ImportedItem deep = request("bottom");
    for (int i = 0; i < 100; ++i) deep = folder(long_name, {std::move(deep)});
    ImportedCollection c;
    c.name = "Half";
    c.variables = {{"base", "https://shop.test", true, false}};
    for (int i = 0; i < 50; ++i) c.items.push_back(request("R"));
    c.items.push_back(std::move(deep));
    c.items.push_back(request("After"));
    auto failed = import_collection(f.ws, *f.secrets, "", c);
    ASSERT_FALSE(failed);
    // The folder whose settings file no longer fits the path: its temporary file cannot be made.
    EXPECT_NE(failed.error().message.find("Could not write"), std::string::npos) << failed.error().message;

    std::vector<std::string> top;
    for (const auto& e : std::filesystem::directory_iterator(f.ws.requests_dir())) top.push_back(e.path().filename());
    EXPECT_EQ(top, std::vector<std::string>{"Half"});
    const auto tree = f.ws.request_tree().value();
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].children.size(), 51u);  // the 50 requests and the folder being written
    EXPECT_EQ(tree[0].children[49].path, "Half/R 50.yaml");
    EXPECT_TRUE(f.ws.list_environments().empty());  // the import ended before the environment
}

// A process that dies while it writes an item file leaves no part of that file under its name:
// here the file size limit kills the importing child in the middle of a request's file. The name
// was claimed by an empty file before the content was written, and only that empty claim stays.
TEST(ImportWriter, AnImportThatDiesMidFileLeavesOnlyItsEmptyClaim) {
    StoreFixture f;
    ImportedCollection c;
    c.name = "Cut";
    Request big;
    big.name = "Big";
    big.url = "https://shop.test/" + std::string(64 * 1024, 'a');
    c.items = {request("Small"), ImportedItem::make_request(std::move(big))};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit no_core{0, 0};
        const rlimit size{16 * 1024, 16 * 1024};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &size);
        (void)import_collection(f.ws, *f.secrets, "", c);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    const auto dir = f.ws.requests_dir() / "Cut";
    std::vector<std::string> shown;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (!name.starts_with(".")) shown.push_back(name);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"Big.yaml", "Small.yaml", "_folder.yaml"}));
    EXPECT_EQ(std::filesystem::file_size(dir / "Big.yaml"), 0u);
    EXPECT_NE(f.read("requests/Cut/Small.yaml").find("name: Small"), std::string::npos);
}

// A request file whose name fits the file system's path limit but whose temporary name beside it
// does not: the claimed name is given up again with the failed write, and the import ends there.
TEST(ImportWriter, AFailedItemWriteGivesUpItsName) {
    StoreFixture f;
    // The import's folder "C" sits where its path is 4040 bytes long: its settings file's
    // temporary name (51 bytes more) still fits the 4095 bytes a path may have, a request file of a
    // 20-letter name (26 more) fits, and that file's temporary name (64 more) does not.
    const auto requests = f.ws.requests_dir();
    // requests/<parent>/C: the parent is folders of 200 letters and a last one of the rest.
    std::size_t rest = 4040 - requests.string().size() - std::string_view("/").size() - std::string_view("/C").size();
    std::string parent;
    while (rest > 200 + 1 + 1) {
        parent += std::string(200, 'p') + "/";
        rest -= 201;
    }
    parent += std::string(rest, 'q');
    std::filesystem::create_directories(requests / parent);
    const auto dir = requests / parent / "C";
    ASSERT_EQ(dir.string().size(), 4040u);

    ImportedCollection c;
    c.name = "C";
    c.items = {request(std::string(20, 'r'))};
    auto failed = import_collection(f.ws, *f.secrets, parent, c);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("Could not write"), std::string::npos) << failed.error().message;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"_folder.yaml"});

    // A request whose own file name no longer fits is not created at all: the error names the
    // file, and no claim of it stays.
    ImportedCollection d;
    d.name = "D";
    d.items = {request(std::string(60, 'r'))};
    auto refused = import_collection(f.ws, *f.secrets, parent, d);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("Could not create ")) << refused.error().message;
    EXPECT_NE(refused.error().message.find(std::string(60, 'r') + ".yaml"), std::string::npos)
        << refused.error().message;
    left.clear();
    for (const auto& e : std::filesystem::directory_iterator(requests / parent / "D"))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"_folder.yaml"});
}

// An environment that cannot be made ends the import with its error; the folder and its items stay.
TEST(ImportWriter, AFailedEnvironmentKeepsTheFolder) {
    StoreFixture f;
    std::filesystem::remove_all(f.ws.root / "environments");
    f.write("environments", "not a folder");
    ImportedCollection c;
    c.name = "Shop";
    c.variables = {{"base", "https://shop.test", true, false}};
    c.items = {request("List")};
    ASSERT_FALSE(import_collection(f.ws, *f.secrets, "", c));
    const auto tree = f.ws.request_tree().value();
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].path, "Shop");
    ASSERT_EQ(tree[0].children.size(), 1u);
    EXPECT_EQ(tree[0].children[0].name, "List");
}

// A secrets store that cannot be written (its folder's place taken by a file, which refuses root
// as well) touches only what it would hold: an environment without secret values is made without
// it, and one with a secret value ends the import with the store's error while the folder, its
// items and the environment file (its secret blank) stay.
TEST(ImportWriter, AnUnwritableSecretsStoreKeepsTheEnvironment) {
    StoreFixture f;
    std::ofstream(f.dir / "not-a-folder") << "file";
    auto secrets = Secrets::load(f.dir / "not-a-folder" / "secrets.json", file_key_source(f.dir / "key"));
    ImportedCollection c;
    c.name = "Shop";
    c.items = {request("List")};
    c.variables = {{"base", "https://shop.test", true, false}, {"apiKey", "", true, true}};
    const auto summary = import_collection(f.ws, *secrets, "", c).value();
    ASSERT_EQ(summary.environment_id, "Shop");
    EXPECT_EQ(f.ws.read_environment("Shop").value().variables.size(), 2u);

    c.variables[1].value = "k-1";
    auto failed = import_collection(f.ws, *secrets, "", c);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, WorkspaceErrorKind::io) << failed.error().message;
    const auto tree = f.ws.request_tree().value();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[1].path, "Shop 2");
    ASSERT_EQ(tree[1].children.size(), 1u);
    const auto kept = f.ws.read_environment("Shop 2").value();
    ASSERT_EQ(kept.variables.size(), 2u);
    EXPECT_EQ(kept.variables[1].key, "apiKey");
    EXPECT_EQ(kept.variables[1].value, "");
    EXPECT_EQ(f.read("environments/Shop 2.yaml").find("k-1"), std::string::npos);
}

// Same names in one folder take " 2", " 3"... without case, as one at a time would.
TEST(ImportWriter, FreeNamesWithoutRegardToCase) {
    StoreFixture f;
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
}

}  // namespace
}  // namespace tavrel::workspace
