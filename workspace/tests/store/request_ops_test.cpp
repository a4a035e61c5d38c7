#include "testsupport/temp_dir.hpp"
#include "workspace/store/request_ops.hpp"

#include "workspace/store/trash.hpp"
#include "store_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tavrel::workspace {
namespace {

struct Fixture {
    Fixture() {
        dir = testsupport::make_temp_dir("tavrel-ops");
        ws = Workspace::create(dir / "w", "Shop").value();
    }
    ~Fixture() { std::filesystem::remove_all(dir); }
    Request request(std::string name, std::uint32_t seq = 0) {
        Request r;
        r.name = std::move(name);
        r.seq = seq;
        r.url = "https://api.test/x";
        return r;
    }
    std::vector<std::string> files(std::string_view folder = "") {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(ws.requests_dir() / folder))
            out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::uint32_t seq_of(std::string_view item) {
        if (item.ends_with(".yaml")) return ws.read_request(item).value().seq;
        return ws.read_folder(item).value().seq;
    }
    std::filesystem::path dir;
    Workspace ws;
};

TEST(RequestOps, CreateNamesAndNumbers) {
    Fixture f;
    EXPECT_EQ(f.ws.create_request("", f.request("Get user", 40)).value(), "Get user.yaml");
    EXPECT_EQ(f.ws.create_request("", f.request("Get user")).value(), "Get user 2.yaml");
    EXPECT_EQ(f.ws.create_request("/", f.request("  Get user  ")).value(), "Get user 3.yaml");
    EXPECT_EQ(f.seq_of("Get user.yaml"), 1u);
    EXPECT_EQ(f.seq_of("Get user 3.yaml"), 3u);
    EXPECT_EQ(f.ws.read_request("Get user 3.yaml")->name, "Get user");
    EXPECT_EQ(f.ws.create_request("", f.request("   ")).error().message, "Name cannot be empty");
    EXPECT_EQ(f.ws.create_request("nope", f.request("x")).error().message, "Folder 'nope' not found");
    EXPECT_EQ(f.ws.create_folder("", "Users").value(), "Users");
    EXPECT_EQ(f.seq_of("Users"), 4u);
}

TEST(RequestOps, SaveKeepsFileNameAndSeq) {
    Fixture f;
    const auto path = f.ws.create_request("", f.request("Ping")).value();
    auto r = f.request("Renamed inside", 77);
    ASSERT_TRUE(f.ws.save_request(path, r).has_value());
    EXPECT_EQ(f.files(), std::vector<std::string>{"Ping.yaml"});
    EXPECT_EQ(f.ws.read_request(path)->seq, 1u);
    EXPECT_EQ(f.ws.read_request(path)->name, "Renamed inside");

    const auto folder = f.ws.create_folder("", "Admin").value();
    FolderMeta meta;
    meta.name = "Admin";
    meta.seq = 99;
    ASSERT_TRUE(f.ws.save_folder_meta(folder, meta).has_value());
    EXPECT_EQ(f.seq_of(folder), 2u);
    EXPECT_EQ(f.ws.save_folder_meta("/", meta).error().message,
              "The root folder has no settings; edit the workspace instead");
}

// A "_folder.yaml" that is a symbolic link to a file outside the workspace: saving the folder's
// settings takes nothing from that file (not its seq) and leaves it as it was.
TEST(RequestOps, SaveFolderSettingsTakesNothingThroughALink) {
    Fixture f;
    const auto folder = f.ws.create_folder("", "Admin").value();
    const auto outside = f.dir / "outside.yaml";
    const std::string outside_text = "name: Elsewhere\nseq: 41\n";
    { std::ofstream(outside) << outside_text; }
    const auto settings = f.ws.requests_dir() / folder / "_folder.yaml";
    std::filesystem::remove(settings);
    std::filesystem::create_symlink(outside, settings);

    FolderMeta meta;
    meta.name = "Admin";
    meta.seq = 3;
    ASSERT_TRUE(f.ws.save_folder_meta(folder, meta).has_value());
    EXPECT_FALSE(std::filesystem::is_symlink(settings));
    EXPECT_EQ(f.seq_of(folder), 3u);
    EXPECT_EQ(f.ws.read_folder(folder).value().name, "Admin");
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), outside_text);
}

TEST(RequestOps, RenameKeepsOrChangesTheFileName) {
    Fixture f;
    const auto path = f.ws.create_request("", f.request("Users")).value();
    EXPECT_EQ(f.ws.rename_item(path, "Users").value(), "Users.yaml");
    EXPECT_EQ(f.ws.rename_item(path, "users").value(), "users.yaml");
    EXPECT_EQ(f.files(), std::vector<std::string>{"users.yaml"});
    EXPECT_EQ(f.ws.rename_item("users.yaml", "List: all").value(), "List- all.yaml");
    EXPECT_EQ(f.ws.read_request("List- all.yaml")->name, "List: all");
    const auto folder = f.ws.create_folder("", "Admin").value();
    EXPECT_EQ(f.ws.rename_item(folder, "Staff").value(), "Staff");
    EXPECT_EQ(f.ws.read_folder("Staff")->name, "Staff");
}

TEST(RequestOps, Duplicate) {
    Fixture f;
    f.ws.create_request("", f.request("Ping")).value();
    EXPECT_EQ(f.ws.duplicate_item("Ping.yaml").value(), "Ping copy.yaml");
    EXPECT_EQ(f.seq_of("Ping copy.yaml"), 2u);
    std::filesystem::create_directories(f.ws.requests_dir() / "bare" / "inner");
    std::ofstream(f.ws.requests_dir() / "bare" / "inner" / "r.yaml") << "name: r\nseq: 3\nmethod: GET\nurl: ''\n";
    const auto copy = f.ws.duplicate_item("bare").value();
    EXPECT_EQ(copy, "Folder copy");
    EXPECT_EQ(f.ws.read_folder(copy)->name, "Folder copy");
    EXPECT_EQ(f.seq_of(copy), 3u);
    EXPECT_EQ(f.ws.read_request(copy + "/inner/r.yaml")->seq, 3u);
    // " copy" takes five characters: a name of 195 still copies, one of 196 does not.
    f.ws.create_request("", f.request(std::string(195, 'm'))).value();
    const auto longest_copy = f.ws.duplicate_item(std::string(80, 'm') + ".yaml").value();
    EXPECT_EQ(f.ws.read_request(longest_copy)->name, std::string(195, 'm') + " copy");
    auto long_name = f.request(std::string(196, 'n'));
    f.ws.create_request("", long_name).value();
    EXPECT_EQ(f.ws.duplicate_item(std::string(80, 'n') + ".yaml").error().message,
              "Name is too long (max 200 characters)");
}

TEST(RequestOps, MoveRenumbersTheTarget) {
    Fixture f;
    const auto target = f.ws.create_folder("", "T").value();
    for (std::uint32_t s : {1u, 2u, 5u}) {
        const auto p = f.ws.requests_dir() / target / ("r" + std::to_string(s) + ".yaml");
        std::ofstream(p) << "name: r" << s << "\nseq: " << s << "\nmethod: GET\nurl: ''\n";
    }
    std::ofstream(f.ws.requests_dir() / target / "MOVED.yaml") << "name: other\nseq: 9\nmethod: GET\nurl: ''\n";
    const auto moving = f.ws.create_request("", f.request("moved")).value();
    const auto to = f.ws.move_item(moving, target, 1).value();
    EXPECT_EQ(to, "T/moved 2.yaml");
    EXPECT_EQ(f.seq_of("T/r1.yaml"), 1u);
    EXPECT_EQ(f.seq_of(to), 2u);
    EXPECT_EQ(f.seq_of("T/r2.yaml"), 3u);
    EXPECT_EQ(f.seq_of("T/r5.yaml"), 4u);
    EXPECT_EQ(f.seq_of("T/MOVED.yaml"), 5u);

    const auto sub = f.ws.create_folder(target, "Sub").value();
    EXPECT_EQ(f.ws.move_item(target, sub, std::nullopt).error().message, "A folder cannot be moved into itself");
    EXPECT_EQ(f.ws.move_item(target, target, std::nullopt).error().message, "A folder cannot be moved into itself");
    // Moving to the current parent only renumbers.
    EXPECT_EQ(f.ws.move_item("T/r5.yaml", "T", 0).value(), "T/r5.yaml");
    EXPECT_EQ(f.seq_of("T/r5.yaml"), 1u);
}

TEST(RequestOps, DeleteGoesToTheTrash) {
    Fixture f;
    f.ws.create_request("", f.request("Gone")).value();
    ASSERT_TRUE(f.ws.delete_item("Gone.yaml").has_value());
    EXPECT_FALSE(std::filesystem::exists(f.ws.requests_dir() / "Gone.yaml"));
    EXPECT_TRUE(std::filesystem::exists(home_trash_dir() / "files" / "Gone.yaml"));
    EXPECT_EQ(f.ws.delete_item("").error().message, "This operation needs a request or folder");
}

}  // namespace
}  // namespace tavrel::workspace
