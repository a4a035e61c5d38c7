#include "workspace/store/workspace.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {
namespace {

using testsupport::TempDir;

void write(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

TEST(WorkspaceOpen, NotAWorkspaceAlreadyOneAndCreate) {
    TempDir t;
    const auto w = t.path / "w";
    auto open = Workspace::open(w);
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().kind, WorkspaceErrorKind::not_a_workspace);
    EXPECT_EQ(open.error().message, w.string() + " is not a Tavrel workspace (no tavrel.yaml)");

    auto created = Workspace::create(w, "  ");
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(created->meta.name, "My Workspace");
    EXPECT_EQ(created->meta.id.size(), 36u);
    EXPECT_TRUE(std::filesystem::is_directory(w / "requests"));
    EXPECT_TRUE(std::filesystem::is_directory(w / "environments"));
    const auto text = read_text_file(w / "tavrel.yaml").value();
    EXPECT_EQ(text, "version: 1\nid: " + created->meta.id + "\nname: My Workspace\n");

    auto again = Workspace::create(w, "x");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, WorkspaceErrorKind::already_exists);
    EXPECT_EQ(again.error().message, w.string() + " is already a Tavrel workspace");

    std::filesystem::remove_all(w / "requests");
    auto reopened = Workspace::open(w);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(w / "requests"));
    EXPECT_EQ(reopened->key, created->key);
    EXPECT_EQ(reopened->key.size(), 12u);
}

TEST(WorkspaceOpen, RootSettingsChecks) {
    TempDir t;
    const struct {
        std::string text;
        std::string error;  // empty: opens
    } cases[] = {
        {"   \n", "Invalid YAML: missing field `version`"},
        {"version: 2\nid: a\nname: n\n",
         "This workspace was created by a newer Tavrel (format v2); please update the app"},
        {"version: 0\nid: a\nname: n\n", ""},
        {"version: 1\nid: a.b\nname: n\n", "tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"},
        {"version: 1\nid: x y\nname: n\n", "tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"},
        {"version: 1\nid: con\nname: n\n", "tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"},
        {"version: 1\nid: " + std::string(65, 'a') + "\nname: n\n",
         "tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"},
        {"version: 1\nid: " + std::string(64, 'a') + "\nname: n\n", ""},
        // Each end of the letter and digit ranges, then each character just outside them.
        {"version: 1\nid: azAZ09-_\nname: n\n", ""},
        {"version: 1\nid: \"a@\"\nname: n\n",
         "tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"},
        {"version: 1\nid: \"a[\"\nname: n\n",
         "tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"},
        {"version: 1\nid: \"a`\"\nname: n\n",
         "tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"},
        {"version: 1\nid: \"a{\"\nname: n\n",
         "tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"},
        {"version: 1\nid: \"a/\"\nname: n\n",
         "tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"},
        {"version: 1\nid: \"a:\"\nname: n\n",
         "tavrel.yaml has an invalid id (use up to 64 letters, digits, '-' or '_')"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto w = t.path / std::to_string(n++);
        write(w / "tavrel.yaml", c.text);
        auto r = Workspace::open(w);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error().message;
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
        }
    }
}

TEST(WorkspaceOpen, EmptyIdIsRepairedAndSymlinksRefused) {
    TempDir t;
    write(t.path / "w" / "tavrel.yaml", "version: 1\nid: '  '\nname: n\n");
    auto r = Workspace::open(t.path / "w");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->meta.id.size(), 36u);
    EXPECT_NE(read_text_file(t.path / "w" / "tavrel.yaml")->find(r->meta.id), std::string::npos);

    std::filesystem::create_directories(t.path / "l");
    std::filesystem::create_symlink(t.path / "w" / "tavrel.yaml", t.path / "l" / "tavrel.yaml");
    auto link = Workspace::open(t.path / "l");
    ASSERT_FALSE(link.has_value());
    EXPECT_NE(link.error().message.find("is a symbolic link, which is not followed"), std::string::npos);

    // The key of a folder reached through a link equals the key reached directly.
    std::filesystem::create_directory_symlink(t.path / "w", t.path / "alias");
    EXPECT_EQ(workspace_key(t.path / "alias"), workspace_key(t.path / "w"));
}

TEST(WorkspaceKey, IsTheFirstSixBytesOfTheCanonicalPathsSha256) {
    // The key names folders of the data folder (load runs, cookie jars): it must not change.
    EXPECT_EQ(workspace_key("/"), "8a5edab28263");
    EXPECT_EQ(workspace_key("/no/such/tavrel-workspace"), "786f9f5e95c1");  // not canonical: as given
    TempDir dir;
    std::filesystem::create_directories(dir.path / "ws");
    std::filesystem::create_directories(dir.path / "sub");
    EXPECT_EQ(workspace_key(dir.path / "sub" / ".." / "ws"), workspace_key(dir.path / "ws"));
}

TEST(WorkspaceMeta, SaveKeepsIdAndRefusesBlankNames) {
    TempDir t;
    auto ws = Workspace::create(t.path / "w", "Shop").value();
    auto meta = ws.meta;
    meta.name = "   ";
    EXPECT_EQ(ws.save_meta(meta).error().message, "Workspace name cannot be empty");
    meta.name = "Renamed";
    meta.id = "other";
    meta.version = 7;
    ASSERT_TRUE(ws.save_meta(meta).has_value());
    EXPECT_EQ(ws.meta.id.size(), 36u);
    auto again = Workspace::open(t.path / "w").value();
    EXPECT_EQ(again.meta.name, "Renamed");
    EXPECT_EQ(again.meta.version, 1u);
}

TEST(FolderMeta, DefaultWhenAbsentAndLinkRefused) {
    TempDir t;
    EXPECT_EQ(read_folder_meta(t.path).value().name, "");
    write(t.path / "real.yaml", "name: x\n");
    std::filesystem::create_symlink(t.path / "real.yaml", t.path / "_folder.yaml");
    EXPECT_NE(read_folder_meta(t.path).error().message.find("symbolic link"), std::string::npos);
}

TEST(FileIds, RefuseWhatCouldLeaveTheFolder) {
    for (std::string_view bad : {"", ".", "..", "...", " . ", ".env", "a/b", "a\\b", "a\nb", "a\x7f"})
        EXPECT_FALSE(check_file_id("environment", bad).has_value()) << bad;
    // Two dots inside one name cannot leave the folder: "Release 1..2" is the slug of its own name.
    // A device name is a plain name of its folder (the slug of "con" is "con_", but a file named
    // "con.yaml" may be there already).
    for (std::string_view good : {"dev", "Prod 2", "a.b", "é", "x..y", "Release 1..2", "con_", "con", "NUL.x", "com1"})
        EXPECT_TRUE(check_file_id("environment", good).has_value()) << good;
    EXPECT_EQ(check_file_id("environment", "../x").error().message, "Invalid environment id '../x'");
}

}  // namespace
}  // namespace tavrel::workspace
