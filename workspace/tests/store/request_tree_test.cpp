#include "testsupport/temp_dir.hpp"
#include "workspace/store/request_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace tavrel::workspace {
namespace request_tree_test {

struct Fixture {
    Fixture() {
        dir = testsupport::make_temp_dir("tavrel-tree");
        ws = Workspace::create(dir / "w", "Shop").value();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
    void file(const std::string& rel, std::string_view text) {
        const auto p = ws.requests_dir() / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    std::filesystem::path dir;
    Workspace ws;
};

std::vector<std::string> names(const std::vector<TreeNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
}

TEST(ItemPaths, SegmentsAndLinks) {
    Fixture f;
    f.file("users/get.yaml", "name: Get\nseq: 1\nmethod: GET\nurl: ''\n");
    EXPECT_EQ(request_file_path(f.ws, "/users/get.yaml/").value(), request_file_path(f.ws, "users/get.yaml").value());
    for (std::string bad : {"users//get.yaml", "users/../x", "./x", "a\\b/x", "users/ . /x"}) {
        SCOPED_TRACE(bad);
        auto r = request_file_path(f.ws, bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "Invalid item path '" + trim_item_path(bad) + "'");
    }
    std::filesystem::create_directory_symlink(f.ws.requests_dir() / "users", f.ws.requests_dir() / "alias");
    EXPECT_EQ(request_file_path(f.ws, "alias/get.yaml").error().message,
              "'alias/get.yaml' goes through a symbolic link, which is not followed");

    f.file("notes.txt", "x");
    EXPECT_EQ(resolve_request_file(f.ws, "notes.txt").error().message, "'notes.txt' is not a request");
    EXPECT_EQ(resolve_request_file(f.ws, "gone.yaml").error().message,
              "Request 'gone.yaml' not found (it may have been moved or deleted)");
    EXPECT_EQ(resolve_folder(f.ws, "nope").error().message, "Folder 'nope' not found");
    EXPECT_EQ(resolve_item(f.ws, "/").error().message, "This operation needs a request or folder");
    EXPECT_EQ(resolve_item(f.ws, "users").value().kind, ItemKind::folder);
    EXPECT_EQ(resolve_item(f.ws, "users/get.yaml").value().kind, ItemKind::request);
    EXPECT_EQ(resolve_item(f.ws, "notes.txt").error().message, "'notes.txt' is not a request or folder");
    EXPECT_EQ(item_path(f.ws, f.ws.requests_dir() / "users" / "get.yaml"), "users/get.yaml");
    EXPECT_EQ(item_path(f.ws, f.dir), "");
}

TEST(RequestTree, OrderBrokenFilesHiddenEntriesAndNextSeq) {
    Fixture f;
    f.file("beta.yaml", "name: beta\nseq: 1\nmethod: GET\nurl: ''\n");
    f.file("Alpha.YAML", "name: Alpha\nseq: 1\nmethod: POST\nurl: ''\n");
    f.file("zeta/_folder.yaml", "name: zeta\nseq: 1\n");
    f.file("broken.yaml", "name: [\n");
    f.file(".hidden.yaml", "name: h\nseq: 0\nmethod: GET\nurl: ''\n");
    f.file("_FOLDER.yaml", "name: root\n");
    f.file("blank/_folder.yaml", "name: '   '\nseq: 5\n");
    std::filesystem::create_symlink(f.ws.requests_dir() / "beta.yaml", f.ws.requests_dir() / "link.yaml");
    auto tree = f.ws.request_tree();
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    EXPECT_EQ(names(*tree), (std::vector<std::string>{"zeta", "Alpha", "beta", "blank", "broken"}));
    const auto& broken = tree->back();
    EXPECT_EQ(broken.seq, unreadable_seq);
    ASSERT_TRUE(broken.error.has_value());
    EXPECT_NE(broken.error->find("Invalid YAML"), std::string::npos);
    EXPECT_EQ((*tree)[1].method, std::optional<std::string>("POST"));
    EXPECT_EQ((*tree)[0].to_json().dump(), R"({"kind":"folder","path":"zeta","name":"zeta","seq":1,"children":[]})");
    EXPECT_EQ(next_item_seq(f.ws, f.ws.requests_dir()), 6u);
    EXPECT_EQ(next_item_seq(f.ws, f.ws.requests_dir() / "zeta"), 1u);
}

// The tree is listed 33 levels deep: a request on the 33rd level is there, and a folder on it is
// listed without what it holds.
TEST(RequestTree, ListsThirtyThreeLevels) {
    Fixture f;
    std::string dir;
    for (int level = 1; level <= 33; ++level) dir += "f/";
    f.file(dir + "inside.yaml", "name: inside\nseq: 1\nmethod: GET\nurl: ''\n");
    f.file(dir.substr(0, dir.size() - 2) + "last.yaml", "name: last\nseq: 2\nmethod: GET\nurl: ''\n");
    auto tree = f.ws.request_tree().value();
    const std::vector<TreeNode>* level = &tree;
    for (int depth = 1; depth < 33; ++depth) {
        ASSERT_EQ(level->size(), 1u) << depth;
        level = &level->front().children;
    }
    auto got = names(*level);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"f", "last"}));
    for (const auto& n : *level) EXPECT_TRUE(n.children.empty()) << n.name;
}

TEST(RequestTree, FolderChainOutermostFirst) {
    Fixture f;
    f.file("a/_folder.yaml", "name: A\nseq: 1\n");
    f.file("a/b/_folder.yaml", "name: B\nseq: 1\n");
    f.file("a/b/r.yaml", "name: r\nseq: 1\nmethod: GET\nurl: ''\n");
    f.file("top.yaml", "name: t\nseq: 1\nmethod: GET\nurl: ''\n");
    auto chain = f.ws.folder_chain("a/b/r.yaml");
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0].name, "A");
    EXPECT_EQ(chain[1].name, "B");
    EXPECT_TRUE(f.ws.folder_chain("top.yaml").empty());
    EXPECT_TRUE(f.ws.folder_chain("../x").empty());
    EXPECT_EQ(f.ws.read_folder("").value().name, "requests");
    EXPECT_EQ(f.ws.read_request("a/b/r.yaml").value().name, "r");
}

// A run takes its requests' paths and folder chains from what the walk kept; every item, however
// spelt, gets the answer a fresh look gives.
TEST(RequestTree, WalkedSnapshotAnswersAsAFreshLook) {
    Fixture f;
    f.file("a/_folder.yaml", "name: A\nseq: 1\n");
    f.file("a/b/r.yaml", "name: r\nseq: 1\nmethod: GET\nurl: ''\n");
    f.file("top.yaml", "name: t\nseq: 1\nmethod: GET\nurl: ''\n");
    f.file("odd\\name.yaml", "name: o\nseq: 1\nmethod: GET\nurl: ''\n");
    std::filesystem::create_directory_symlink(f.ws.requests_dir() / "a", f.ws.requests_dir() / "alias");
    TreeSnapshot snapshot;
    ASSERT_TRUE(f.ws.request_tree(&snapshot).has_value());
    ASSERT_EQ(snapshot.requests.size(), 3u);
    const auto chain_names = [](const std::vector<FolderMeta>& chain) {
        std::vector<std::string> out;
        for (const auto& m : chain) out.push_back(m.name);
        return out;
    };
    for (std::string item : {"a/b/r.yaml", "/a/b/r.yaml/", "top.yaml", "a//b/r.yaml", "a/b/../b/r.yaml",
                             "alias/b/r.yaml", "a/b/gone.yaml", "a/b", "a/b/r.yaml/..", "odd\\name.yaml"}) {
        SCOPED_TRACE(item);
        const auto fresh = resolve_request_file(f.ws, item);
        const auto kept = resolve_request_file(f.ws, item, snapshot);
        ASSERT_EQ(kept.has_value(), fresh.has_value());
        if (fresh) EXPECT_EQ(kept->native(), fresh->native());
        else EXPECT_EQ(kept.error().message, fresh.error().message);
        EXPECT_EQ(chain_names(*f.ws.folder_chain(item, snapshot)), chain_names(f.ws.folder_chain(item)));
        // Looked up once, a kept request is the file a fresh look reads, with the same chain.
        if (const auto once = kept_request(f.ws, item, snapshot)) {
            ASSERT_TRUE(fresh.has_value());
            const auto read = read_request_file(*fresh);
            ASSERT_EQ(once->request->has_value(), read.has_value());
            if (read) {
                EXPECT_EQ(**once->request, *read);
            }
            EXPECT_EQ(chain_names(*once->folders), chain_names(f.ws.folder_chain(item)));
        }
    }
    for (const auto walked : {"a/b/r.yaml", "/top.yaml/"}) EXPECT_TRUE(kept_request(f.ws, walked, snapshot)) << walked;
    for (const auto not_walked : {"a//b/r.yaml", "a/b/../b/r.yaml", "alias/b/r.yaml", "a/b/gone.yaml", "a/b"})
        EXPECT_FALSE(kept_request(f.ws, not_walked, snapshot)) << not_walked;
    EXPECT_EQ(chain_names(*f.ws.folder_chain("a/b/r.yaml", snapshot)), (std::vector<std::string>{"A", ""}));
}

// The tree gives each node the item path `item_path` gives its file, however the workspace's
// folder is spelt and whatever bytes a name holds.
TEST(RequestTree, NodePathsAreTheFilesItemPaths) {
    Fixture f;
    f.file("a/_folder.yaml", "name: A\nseq: 1\n");
    f.file("a/b c/r.yaml", "name: r\nseq: 1\nmethod: GET\nurl: ''\n");
    f.file("a/caf\xE9/s.yaml", "name: s\nseq: 2\nmethod: GET\nurl: ''\n");
    f.file("top.yaml", "name: t\nseq: 1\nmethod: GET\nurl: ''\n");
    for (const auto& root : {f.ws.root, f.dir / "." / "w", f.dir / "w" / ".." / "w"}) {
        SCOPED_TRACE(root.native());
        Workspace ws = f.ws;
        ws.root = root;
        const auto tree = ws.request_tree().value();
        EXPECT_EQ(tree, walk_request_tree(ws, ws.requests_dir(), tree_depth));
        ASSERT_EQ(tree.size(), 2u);
        ASSERT_EQ(tree[0].children.size(), 2u);
        EXPECT_EQ(tree[0].children[0].children.at(0).path, "a/b c/r.yaml");
        EXPECT_EQ(tree[0].children[1].children.at(0).path, "a/caf\uFFFD/s.yaml");
    }
}

// The snapshot's keys are the texts of paths, ordered as the paths themselves order: a table of
// pairs where element-wise order and text order differ, runs of separators, trailing separators
// and rooted against relative paths, each compared both ways.
TEST(RequestTree, SnapshotKeysOrderAsPaths) {
    const std::string_view texts[] = {"/w/requests/a/b.yaml",
                                      "/w/requests/a-b.yaml",
                                      "/w/requests/a.yaml",
                                      "/w/requests/a",
                                      "/w/requests/a/",
                                      "/w/requests/a//b.yaml",
                                      "/w/requests//a/b.yaml",
                                      "/w/requests/a/./b.yaml",
                                      "/w/requests/A/b.yaml",
                                      "/w/requests/a\xC3\xA9/b.yaml",
                                      "/w/requests/a b/c.yaml",
                                      "/w/requests/ab",
                                      "/w/requests",
                                      "/w/requests/",
                                      "//w/requests/a",
                                      "/",
                                      "",
                                      "w/requests/a",
                                      "w/requests/a-b",
                                      "./w/requests/a"};
    const PathOrder less;
    for (const auto a : texts)
        for (const auto b : texts) {
            SCOPED_TRACE(std::string(a) + " | " + std::string(b));
            const int by_path = std::filesystem::path(a).compare(std::filesystem::path(b));
            EXPECT_EQ(less(a, b), by_path < 0);
            EXPECT_EQ(less(b, a), by_path > 0);
        }
    // A kept map lists its keys in the paths' order, and finds a path however its separators run.
    std::map<std::string, int, PathOrder> kept;
    for (const auto t : texts) kept.emplace(t, 0);
    std::vector<std::filesystem::path> sorted(std::begin(texts), std::end(texts));
    std::ranges::sort(sorted);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    ASSERT_EQ(kept.size(), sorted.size());
    std::size_t i = 0;
    for (const auto& [text, _] : kept) EXPECT_EQ(std::filesystem::path(text), sorted[i++]);
    EXPECT_NE(kept.find(std::string_view("/w/requests///a-b.yaml")), kept.end());
}

// A request file of a quarter of a MB whose header keys and values all alias one long scalar:
// expanded, it would be 400 MB of headers. The tree and the read show the file's error instead.
TEST(RequestTree, AliasesExpandingFarPastTheFileAreRefused) {
    Fixture f;
    std::string text =
        "name: big\nseq: 1\nmethod: GET\nurl: ''\ndocs: &a " + std::string(256 * 1024, 'x') + "\nheaders:\n";
    for (int i = 0; i < 800; ++i) text += "  - {key: *a, value: *a}\n";
    f.file("big.yaml", text);
    auto tree = f.ws.request_tree();
    ASSERT_TRUE(tree.has_value()) << tree.error().message;
    ASSERT_EQ(tree->size(), 1u);
    ASSERT_TRUE((*tree)[0].error.has_value());
    EXPECT_NE((*tree)[0].error->find("repetition limit exceeded"), std::string::npos) << *(*tree)[0].error;
    auto read = f.ws.read_request("big.yaml");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, WorkspaceErrorKind::parse);
    EXPECT_NE(read.error().message.find("repetition limit exceeded"), std::string::npos) << read.error().message;
}

}  // namespace request_tree_test
}  // namespace tavrel::workspace
