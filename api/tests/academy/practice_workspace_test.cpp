// The practice workspace: made on demand by "academy.workspace", rebuilt by "academy.reset"
// (keeping "lab-ca.pem", refusing a linked folder, reopening it when it was open), and told
// apart from other workspaces by its folder, not its name.
#include "api/academy/practice_workspace.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "api/server/registry.hpp"
#include "api/tests/academy/academy_fixture.hpp"
#include "api/tests/academy/lab_checks_fixture.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::academy {
namespace {

namespace fs = std::filesystem;
using academy_testing::CourseFixture;

std::string slurp(const fs::path& p) { return workspace::read_text_file(p).value_or("<none>"); }

TEST(PracticeWorkspace, MadeOnDemandAndOpenedAfterwards) {
    CourseFixture f("methods");
    const auto folder = f.dir / "data" / "bootcamp";
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(f.ok("academy.workspace", Json::array({"ignored"})), (Json{{"path", folder.string()}}));
    auto ws = workspace::Workspace::open(folder);
    ASSERT_TRUE(ws) << ws.error().message;
    EXPECT_EQ(ws->meta.name, "Training Bootcamp");
    // A second call only opens it: what it holds stays.
    std::ofstream(folder / "notes.txt") << "mine";
    EXPECT_EQ(f.ok("academy.workspace"), (Json{{"path", folder.string()}}));
    EXPECT_EQ(slurp(folder / "notes.txt"), "mine");
    // No workspace was opened by it.
    EXPECT_EQ(f.ok("workspace.current"), nullptr);
}

TEST(PracticeWorkspace, ResetRebuildsItKeepingTheLabCertificate) {
    CourseFixture f("methods");
    const auto folder = f.dir / "data" / "bootcamp";
    f.ok("academy.workspace");
    f.ok("workspace.open", {{"path", folder.string()}});
    f.ok("request.create", {{"parent", ""}, {"request", {{"name", "Old"}, {"url", "http://127.0.0.1:1/old"}}}});
    ASSERT_EQ(f.ok("workspace.tree").size(), 1u) << f.ok("workspace.tree").dump();
    std::ofstream(folder / "lab-ca.pem", std::ios::binary)
        << "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----\n";
    std::ofstream(folder / "stray.txt") << "gone";
    // The progress lives outside the workspace and survives the reset.
    f.ok("academy.markRead", {{"id", "outro"}});

    EXPECT_EQ(f.ok("academy.reset"), (Json{{"path", folder.string()}}));
    EXPECT_FALSE(fs::exists(folder / "stray.txt"));
    EXPECT_EQ(slurp(folder / "lab-ca.pem"), "-----BEGIN CERTIFICATE-----\nAAA\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(f.ok("workspace.tree").size(), 0u) << f.ok("workspace.tree").dump();
    // It was open, so it is open again.
    const auto current = f.ok("workspace.current");
    EXPECT_NE(current.dump().find("Training Bootcamp"), std::string::npos) << current.dump();
    EXPECT_EQ(f.ok("academy.progress")["completedLessons"], 1);
}

TEST(PracticeWorkspace, ResetOfAMissingFolderMakesIt) {
    CourseFixture f("methods");
    const auto folder = f.dir / "data" / "bootcamp";
    EXPECT_EQ(f.ok("academy.reset"), (Json{{"path", folder.string()}}));
    EXPECT_TRUE(workspace::Workspace::open(folder));
    EXPECT_EQ(f.ok("workspace.current"), nullptr);  // it was not open before
}

TEST(PracticeWorkspace, ResetRefusesALinkedFolderAndRemovesNothing) {
    CourseFixture f("methods");
    const auto elsewhere = f.dir / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "precious.txt") << "keep";
    fs::create_directories(f.dir / "data");
    fs::create_directory_symlink(elsewhere, f.dir / "data" / "bootcamp");
    EXPECT_EQ(f.error("academy.reset"), "invalidInput: The Bootcamp folder is a link; it is not removed");
    EXPECT_TRUE(fs::is_symlink(f.dir / "data" / "bootcamp"));
    EXPECT_EQ(slurp(elsewhere / "precious.txt"), "keep");
}

// The registry records a server's folder with invalid UTF-8 replaced; the reset stops the
// Bootcamp's servers by that same text.
TEST(PracticeWorkspace, ResetStopsItsServersWhenTheDataFolderNameIsNotUtf8) {
    academy_testing::CheckFixture f(std::nullopt, "data-\xff");
    f.start_server(academy_testing::http_def("Kitchen", Json::array()));
    ASSERT_EQ(f.api->server_registry().list().size(), 1u);
    f.ok("academy.reset");
    EXPECT_TRUE(f.api->server_registry().list().empty());
}

TEST(PracticeWorkspace, ToldApartByItsFolder) {
    CourseFixture f("methods");
    const auto folder = f.dir / "data" / "bootcamp";
    f.ok("academy.workspace");
    fs::create_directory_symlink(folder, f.dir / "link");
    auto other = workspace::Workspace::create(f.dir / "other", "Training Bootcamp");
    ASSERT_TRUE(other);
    // A ".." after a link inside the folder leads out of it: to the parent of the link's target.
    fs::create_directories(f.dir / "other" / "inner");
    fs::create_directory_symlink(f.dir / "other" / "inner", folder / "out");
    fs::create_directories(folder / "sub");
    struct Case {
        fs::path root;
        bool practice;
    };
    const Case cases[] = {{folder, true},
                          {fs::path(folder.string() + "/"), true},
                          {folder / ".", true},
                          {f.dir / "link", true},
                          {f.dir / "other", false},
                          {f.dir / "missing", false},
                          {folder / "out" / "..", false},
                          {folder / "sub" / "..", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root.string());
        EXPECT_EQ(is_practice_workspace(*f.api, c.root), c.practice);
    }
}

}  // namespace
}  // namespace tavrel::api::academy
