// What the store accepts as ids, item paths and workspace folders, before any file is touched:
// control characters (a NUL above all, at which the file system would cut the path), names that
// the slug rule makes and the id check must take back, relative workspace folders, and the
// temporary files that interrupted writes leave behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "store_fixture.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/scenarios_store.hpp"
#include "workspace/store/servers_store.hpp"
#include "workspace/store/trash.hpp"

namespace tavrel::workspace {
namespace {

using testing::StoreFixture;
using namespace std::string_literals;

template <class T>
std::optional<WorkspaceError> error_of(WsResult<T> r) {
    if (r) return std::nullopt;
    return std::move(r.error());
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct EntryPoint {
    std::string_view name;
    std::function<std::optional<WorkspaceError>(StoreFixture&, const std::string&)> call;
};

Request request_named(std::string name) {
    Request r;
    r.name = std::move(name);
    return r;
}

// Every store call that takes an id or an item path, with the bad text in that place.
const std::vector<EntryPoint>& entry_points() {
    static const std::vector<EntryPoint> all = {
        {"request.read", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.read_request(p)); }},
        {"request.read under a folder",
         [](StoreFixture& f, const std::string& p) { return error_of(f.ws.read_request("users/" + p)); }},
        {"request.save", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.save_request(p, request_named("x"))); }},
        {"request.create", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.create_request(p, request_named("x"))); }},
        {"folder.read", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.read_folder(p)); }},
        {"folder.create", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.create_folder(p, "x")); }},
        {"folder.save", [](StoreFixture& f, const std::string& p) {
             FolderMeta meta;
             meta.name = "x";
             return error_of(f.ws.save_folder_meta(p, meta));
         }},
        {"item.rename", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.rename_item(p, "x")); }},
        {"item.duplicate", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.duplicate_item(p)); }},
        {"item.move", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.move_item(p, "", std::nullopt)); }},
        {"item.move target",
         [](StoreFixture& f, const std::string& p) { return error_of(f.ws.move_item("health.yaml", p, std::nullopt)); }},
        {"item.delete", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.delete_item(p)); }},
        {"environment.read", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.read_environment(p)); }},
        {"environment.save",
         [](StoreFixture& f, const std::string& p) { return error_of(f.ws.save_environment(*f.secrets, p, Environment{"x", {}})); }},
        {"environment.delete", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.delete_environment(*f.secrets, p)); }},
        {"server.read", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.read_server(p)); }},
        {"server.save", [](StoreFixture& f, const std::string& p) {
             Server s;
             s.name = "x";
             return error_of(f.ws.save_server(p, s));
         }},
        {"server.duplicate", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.duplicate_server(p)); }},
        {"server.trash", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.trash_server(p)); }},
        {"server.delete", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.delete_server(p)); }},
        {"server.reorder", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.reorder_servers({p})); }},
        {"load.read", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.read_load_test(p)); }},
        {"load.save", [](StoreFixture& f, const std::string& p) {
             LoadTest t;
             t.name = "x";
             return error_of(f.ws.save_load_test(p, t));
         }},
        {"load.write", [](StoreFixture& f, const std::string& p) {
             LoadTest t;
             t.name = "x";
             return error_of(f.ws.write_load_test_file(p, t));
         }},
        {"load.duplicate", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.duplicate_load_test(p)); }},
        {"load.trash", [](StoreFixture& f, const std::string& p) { return error_of(f.ws.trash_load_test(p)); }},
        {"scenario.read", [](StoreFixture& f, const std::string& p) { return error_of(scenarios::read(f.ws, p)); }},
        {"scenario.create in folder", [](StoreFixture& f, const std::string& p) {
             Scenario s;
             s.name = "x";
             return error_of(scenarios::create(f.ws, p, s));
         }},
        {"scenario.save", [](StoreFixture& f, const std::string& p) {
             Scenario s;
             s.name = "x";
             return error_of(scenarios::save(f.ws, p, s));
         }},
        {"scenario.duplicate", [](StoreFixture& f, const std::string& p) { return error_of(scenarios::duplicate(f.ws, p)); }},
        {"scenario.move", [](StoreFixture& f, const std::string& p) {
             return error_of(scenarios::move_item(f.ws, p, false, "", std::nullopt));
         }},
        {"scenario.trash", [](StoreFixture& f, const std::string& p) { return error_of(scenarios::trash(f.ws, p)); }},
        {"scenario folder create", [](StoreFixture& f, const std::string& p) { return error_of(scenarios::create_folder(f.ws, p, "x")); }},
        {"scenario folder rename", [](StoreFixture& f, const std::string& p) { return error_of(scenarios::rename_folder(f.ws, p, "x")); }},
        {"scenario folder trash", [](StoreFixture& f, const std::string& p) { return error_of(scenarios::trash_folder(f.ws, p)); }},
    };
    return all;
}

// The file functions under them take whole paths: a NUL anywhere is refused there too.
const std::vector<EntryPoint>& file_calls() {
    static const std::vector<EntryPoint> all = {
        {"write_file_atomic",
         [](StoreFixture& f, const std::string& p) {
             return error_of(write_file_atomic(f.ws.requests_dir() / p, "x", false));
         }},
        {"read_text_file",
         [](StoreFixture& f, const std::string& p) { return error_of(read_text_file(f.ws.requests_dir() / p)); }},
        {"rename_path",
         [](StoreFixture& f, const std::string& p) {
             return error_of(rename_path(f.ws.requests_dir() / p, f.ws.root / "moved"));
         }},
        {"copy_dir_recursive",
         [](StoreFixture& f, const std::string& p) {
             return error_of(copy_dir_recursive(f.ws.requests_dir() / p, f.ws.root / "copy"));
         }},
        {"free_file_name",
         [](StoreFixture& f, const std::string& p) { return error_of(free_file_name(f.ws.requests_dir(), p, "")); }},
        {"move_to_trash",
         [](StoreFixture& f, const std::string& p) -> std::optional<WorkspaceError> {
             auto r = move_to_trash(f.ws.requests_dir() / p);
             if (r) return std::nullopt;
             return WorkspaceError::invalid_input(r.error());
         }},
    };
    return all;
}

TEST(PathSafety, ControlCharactersAreRefusedByEveryEntryPointBeforeAnyFileCall) {
    StoreFixture f;
    f.write("requests/health.yaml", "name: Health\nseq: 1\nmethod: GET\nurl: http://h/health\n");
    f.write("requests/users/_folder.yaml", "name: Users\n");
    f.write("environments/dev.yaml", "name: dev\n");
    f.write("servers/mock.yaml", "name: mock\n");
    f.write("loadtests/load.yaml", "name: load\n");
    f.write("scenarios/flow.yaml", "name: flow\n");
    const auto before = entries(f.ws.root);
    const auto requests_before = entries(f.ws.requests_dir());
    const auto trash_before = entries(home_trash_dir() / "files");
    // "\0" alone named the requests folder itself, "health.yaml\0.x.yaml" the file health.yaml.
    const std::string bad[] = {"\0"s, "a\0b.yaml"s, "health.yaml\0.x.yaml"s, "\n"s, "a\nb"s, "\x7f"s, "users/\t"s};
    for (const auto& e : entry_points()) {
        for (const auto& b : bad) {
            SCOPED_TRACE(std::string(e.name) + " with " + ::testing::PrintToString(b));
            auto err = e.call(f, b);
            ASSERT_TRUE(err.has_value());
            EXPECT_EQ(err->kind, WorkspaceErrorKind::invalid_input) << err->message;
        }
    }
    for (const auto& e : file_calls()) {
        for (const auto& b : {"\0"s, "a\0b.yaml"s, "health.yaml\0.x.yaml"s}) {
            SCOPED_TRACE(std::string(e.name) + " with " + ::testing::PrintToString(b));
            EXPECT_TRUE(e.call(f, b).has_value());
        }
    }
    EXPECT_EQ(entries(f.ws.root), before);
    EXPECT_EQ(entries(f.ws.requests_dir()), requests_before);
    EXPECT_EQ(f.read("requests/health.yaml"), "name: Health\nseq: 1\nmethod: GET\nurl: http://h/health\n");
    EXPECT_EQ(entries(home_trash_dir() / "files"), trash_before);
    // The good forms of the same calls still work.
    EXPECT_EQ(f.ws.read_request("health.yaml").value().name, "Health");
    EXPECT_EQ(f.ws.read_environment("dev").value().name, "dev");
}

// A name of `n` characters drawn from what names hold: letters of several scripts, dots,
// blanks, separators, the characters the slug replaces, control characters, and parts of
// reserved device names.
std::string random_name(std::mt19937& rng) {
    static const std::vector<std::string> pieces = {
        "a",
        "Z",
        "7",
        ".",
        "..",
        " ",
        "  ",
        "\t",
        "\n",
        "\r",
        "/",
        "\\",
        ":",
        "*",
        "?",
        "\"",
        "<",
        ">",
        "|",
        "\x7f",
        "\xc2\x85",
        "\xc2\xa0",
        "\xe3\x80\x80",
        "\xc3\xa9",
        "\xd0\x96",
        "\xe4\xb8\xad",
        "\xf0\x9f\x98\x80",
        "con",
        "NUL",
        "com1",
        "LPT\xc2\xb2",
        "aux",
        "_folder",
        "-",
        "_",
        "$",
        "~",
        std::string(1, '\0'),
        "\x01",
        "\x1f",
        "Release 1..2",
        ". ",
        " .",
        "...",
        "\xe2\x80\xa8",
    };
    std::uniform_int_distribution<std::size_t> len(0, 40), pick(0, pieces.size() - 1), code(0x20, 0x2FFFF);
    std::string out;
    const auto n = len(rng);
    for (std::size_t i = 0; i < n; ++i) {
        if (rng() % 4 == 0) {  // any scalar value outside the surrogates
            auto cp = static_cast<char32_t>(code(rng));
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 'x';
            char buf[4];
            std::size_t k = 0;
            if (cp < 0x80) buf[k++] = static_cast<char>(cp);
            else if (cp < 0x800) {
                buf[k++] = static_cast<char>(0xC0 | (cp >> 6));
                buf[k++] = static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                buf[k++] = static_cast<char>(0xE0 | (cp >> 12));
                buf[k++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                buf[k++] = static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                buf[k++] = static_cast<char>(0xF0 | (cp >> 18));
                buf[k++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                buf[k++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                buf[k++] = static_cast<char>(0x80 | (cp & 0x3F));
            }
            out.append(buf, k);
        } else {
            out += pieces[pick(rng)];
        }
    }
    return out;
}

TEST(PathSafety, EveryIdTheSlugMakesIsAcceptedByTheIdCheck) {
    std::mt19937 rng(20261217);
    std::vector<std::string> names = {"",
                                      " ",
                                      "\t\n",
                                      ".",
                                      "..",
                                      "...",
                                      "Release 1..2",
                                      "a..b",
                                      "con",
                                      "CON.txt",
                                      "nul .x",
                                      "_folder",
                                      ". x",
                                      " . . ",
                                      std::string(100, '.') + "x",
                                      ". " + std::string(50, '.') + " " + std::string(50, '.') + "x"};
    for (int i = 0; i < 20000; ++i) names.push_back(random_name(rng));
    for (const auto& name : names) {
        const std::string slug = slugify_file_name(name);
        SCOPED_TRACE(::testing::PrintToString(name) + " -> " + ::testing::PrintToString(slug));
        ASSERT_TRUE(check_file_id("environment", slug).has_value());
        // The numbered forms that a clash gives are ids too.
        ASSERT_TRUE(check_file_id("environment", slug + " 2").has_value());
    }
}

TEST(PathSafety, AnEnvironmentNamedWithTwoDotsCanBeSavedActivatedAndDeleted) {
    StoreFixture f;
    auto id = f.ws.create_environment(*f.secrets, Environment{"Release 1..2", {}});
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, "Release 1..2");
    EXPECT_EQ(f.ws.read_environment(*id).value().name, "Release 1..2");
    auto saved = f.ws.save_environment(*f.secrets, *id, Environment{"Release 1..2", {}});
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, *id);
    ASSERT_TRUE(f.ws.delete_environment(*f.secrets, *id).has_value());
    EXPECT_FALSE(f.exists("environments/Release 1..2.yaml"));
    // Files already on disk keep their ids, a device name among them; what could leave the folder
    // stays refused.
    f.write("environments/old.one.yaml", "name: old\n");
    EXPECT_EQ(f.ws.read_environment("old.one").value().name, "old");
    f.write("environments/con.yaml", "name: console\n");
    EXPECT_EQ(f.ws.read_environment("con").value().name, "console");
    ASSERT_TRUE(f.ws.delete_environment(*f.secrets, "con").has_value());
    EXPECT_FALSE(f.exists("environments/con.yaml"));
    for (std::string_view bad : {"..", "../x", ".hidden", "a/b", "a\\b", " . "})
        EXPECT_EQ(f.ws.read_environment(bad).error().message, "Invalid environment id '" + std::string(bad) + "'");
}

// The root is taken exactly as passed: a relative one names a folder below the working folder.
TEST(PathSafety, AWorkspaceFolderIsTakenAsPassed) {
    const testsupport::TempDir temp("tavrel-relative");
    const auto& dir = temp.path;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    auto created = Workspace::create("relative/dir", "W");
    auto opened = Workspace::open("relative/dir");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->root, std::filesystem::path("relative/dir"));
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->root, std::filesystem::path("relative/dir"));
    EXPECT_EQ(opened->meta.id, created->meta.id);
    EXPECT_TRUE(std::filesystem::exists(dir / "relative" / "dir" / "tavrel.yaml"));
    // A NUL inside a path is refused: the folder above it would be opened.
    const auto before = entries(dir);
    EXPECT_EQ(Workspace::create(dir / "w\0x"s, "W").error().kind, WorkspaceErrorKind::invalid_input);
    EXPECT_EQ(Workspace::open(dir / "w\0x"s).error().kind, WorkspaceErrorKind::invalid_input);
    EXPECT_EQ(entries(dir), before);
}

void age(const std::filesystem::path& p, std::chrono::minutes by) {
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - by);
}

// Opening reads "tavrel.yaml" and makes the missing "requests/" and "environments/"; it changes
// nothing else in the folder, not even what an interrupted write left.
TEST(PathSafety, OpeningAWorkspaceLeavesItsFilesAlone) {
    StoreFixture f;
    const std::string hex = "0123456789abcdef0123456789abcdef";
    const std::vector<std::string> files = {
        ".tavrel.yaml." + hex + ".tmp",
        "requests/.get.yaml." + hex + ".tmp",
        "servers/.file." + hex + ".tmp",
        "requests/.import-" + hex + "/x.yaml",
    };
    for (const auto& p : files) f.write(p, "half");
    for (const auto& p : files) age(f.ws.root / p, std::chrono::minutes(30));
    std::filesystem::remove_all(f.ws.root / "environments");

    auto opened = Workspace::open(f.ws.root);
    ASSERT_TRUE(opened) << opened.error().message;
    for (const auto& p : files) EXPECT_TRUE(f.exists(p)) << p;
    EXPECT_TRUE(std::filesystem::is_directory(f.ws.root / "environments"));
}

}  // namespace
}  // namespace tavrel::workspace
