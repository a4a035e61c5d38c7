#include "workspace/store/servers_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "workspace/tests/store/store_fixture.hpp"

namespace tavrel::workspace {
namespace {

using testing::StoreFixture;

Server server(std::string name, std::uint16_t port = 8080) {
    Server s;
    s.name = std::move(name);
    s.port = port;
    return s;
}

std::vector<std::string> listed(const Workspace& ws) {
    std::vector<std::string> out;
    for (const auto& n : ws.list_servers()) out.push_back(n.id + "@" + std::to_string(n.seq));
    return out;
}

ino_t inode(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

TEST(ServersStore, CreateListSaveAndDuplicate) {
    StoreFixture f;
    EXPECT_TRUE(f.ws.list_servers().empty());
    EXPECT_EQ(f.ws.create_server(server("Echo")).value(), "Echo");
    EXPECT_EQ(f.read("servers/Echo.yaml"), "name: Echo\nkind: http\nseq: 0\nhost: 127.0.0.1\nport: 8080\n");
    EXPECT_EQ(f.ws.create_server(server("echo")).value(), "echo 2");
    EXPECT_EQ(f.ws.create_server(server(" ")).error().message, "Name cannot be empty");

    // Sorted by seq, then lower-cased display name; unreadable files last, under their id.
    f.write("servers/alpha.yaml", "name: alpha\nseq: 1\n");
    f.write("servers/blank.yaml", "name: '  '\nseq: 1\n");
    f.write("servers/broken.yaml", "name: [\n");
    f.write("servers/up.YAML", "name: up\n");
    f.write("servers/other.yml", "name: other\n");
    f.write("servers/.hidden.yaml", "name: hidden\n");
    std::filesystem::create_symlink(f.ws.root / "servers" / "alpha.yaml", f.ws.root / "servers" / "link.yaml");
    EXPECT_EQ(listed(f.ws),
              (std::vector<std::string>{"Echo@0", "alpha@1", "blank@1", "echo 2@1", "broken@4294967295"}));
    const auto rows = f.ws.list_servers();
    EXPECT_EQ(rows[2].name, "blank");
    ASSERT_TRUE(rows.back().error.has_value());
    EXPECT_EQ(rows.back().to_json().dump().find(R"({"id":"broken","name":"broken","kind":"http","host":"","port":0,)"),
              0u);
    // The next seq counts on from the largest readable one; gaps are not filled.
    EXPECT_EQ(f.ws.read_server(f.ws.create_server(server("Third")).value()).value().seq, 2u);

    // Same slug in other letter case keeps the file; a new slug moves it.
    EXPECT_EQ(f.ws.save_server("Echo", server("ECHO")).value(), "Echo");
    EXPECT_EQ(f.ws.read_server("Echo").value().name, "ECHO");
    EXPECT_EQ(f.ws.save_server("Echo", server("Relay")).value(), "Relay");
    EXPECT_FALSE(f.exists("servers/Echo.yaml"));

    auto s = f.ws.read_server("Relay").value();
    s.auto_start = true;
    f.ws.save_server("Relay", s).value();
    const auto copy = f.ws.read_server(f.ws.duplicate_server("Relay").value()).value();
    EXPECT_EQ(copy.name, "Relay copy");
    EXPECT_FALSE(copy.auto_start);
    EXPECT_EQ(copy.seq, 3u);

    EXPECT_EQ(f.ws.save_server("gone", server("Gone")).error().message, "Server 'gone' not found");
    EXPECT_FALSE(f.exists("servers/gone.yaml"));
    EXPECT_EQ(f.ws.read_server("link").error().message, "Server 'link' is a symbolic link, which is not followed");
}

TEST(ServersStore, IdsAndALinkedFolder) {
    StoreFixture f;
    for (std::string bad : std::vector<std::string>{"", ".x", "a/b", "..", "a\\b", "a\tb"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(f.ws.read_server(bad).error().message, "Invalid server id '" + bad + "'");
    }
    std::filesystem::create_directories(f.dir / "elsewhere");
    std::ofstream(f.dir / "elsewhere" / "x.yaml") << "name: x\n";
    std::filesystem::create_directory_symlink(f.dir / "elsewhere", f.ws.root / "servers");
    EXPECT_TRUE(f.ws.list_servers().empty());
    EXPECT_EQ(f.ws.read_server("x").error().message, "Server 'x' is a symbolic link, which is not followed");
    EXPECT_EQ(f.ws.create_server(server("y")).error().message,
              display_path(f.ws.root / "servers") + " is a symbolic link, which is not followed");
}

TEST(ServersStore, ReorderTrashAndDelete) {
    StoreFixture f;
    for (auto n : {"a", "b", "c"}) f.ws.create_server(server(n)).value();
    const auto c_inode = inode(f.ws.root / "servers" / "c.yaml");
    ASSERT_TRUE(f.ws.reorder_servers({"b", "missing", "a", "c"}).has_value());
    EXPECT_EQ(listed(f.ws), (std::vector<std::string>{"b@0", "a@2", "c@3"}));
    EXPECT_TRUE(f.ws.reorder_servers({"b", "missing", "a", "c"}).has_value());
    EXPECT_EQ(f.ws.read_server("c").value().seq, 3u);
    EXPECT_NE(inode(f.ws.root / "servers" / "c.yaml"), c_inode);  // rewritten once, to move to 3
    const auto settled = inode(f.ws.root / "servers" / "c.yaml");
    f.ws.reorder_servers({"b", "x", "a", "c"}).value();
    EXPECT_EQ(inode(f.ws.root / "servers" / "c.yaml"), settled);  // already in place: not written
    EXPECT_EQ(f.ws.reorder_servers({"a/b"}).error().message, "Invalid server id 'a/b'");

    ASSERT_TRUE(f.ws.trash_server("a").has_value());
    EXPECT_TRUE(StoreFixture::in_trash("a.yaml"));
    EXPECT_EQ(f.ws.trash_server("a").error().kind, WorkspaceErrorKind::not_found);
    EXPECT_TRUE(f.ws.delete_server("a").has_value());  // missing counts as removed
    EXPECT_TRUE(f.ws.delete_server("b").has_value());
    EXPECT_FALSE(f.exists("servers/b.yaml"));
}

TEST(ServersStore, FileFormSizeLimitAndFingerprint) {
    StoreFixture f;
    auto s = server("Mcp");
    f.ws.create_server(s).value();
    EXPECT_EQ(f.read("servers/Mcp.yaml").find("mcp:"), std::string::npos);
    s.mcp.path = "/other";
    f.ws.save_server("Mcp", s).value();
    EXPECT_NE(f.read("servers/Mcp.yaml").find("mcp:"), std::string::npos);

    const auto before = f.read("servers/Mcp.yaml");
    auto huge = s;
    huge.docs.assign(read_limit_bytes, 'a');
    EXPECT_EQ(f.ws.save_server("Mcp", huge).error().message,
              "The server is larger than 50 MB: remove routes or shorten their bodies");
    EXPECT_EQ(f.read("servers/Mcp.yaml"), before);
    // Exactly 50 MB is written; one byte more is refused.
    const auto file = f.ws.root / "servers" / "Mcp.yaml";
    huge.docs.assign(1000, 'a');
    f.ws.save_server("Mcp", huge).value();
    huge.docs.assign(read_limit_bytes - (std::filesystem::file_size(file) - 1000), 'a');
    f.ws.save_server("Mcp", huge).value();
    EXPECT_EQ(std::filesystem::file_size(file), read_limit_bytes);
    huge.docs += 'a';
    EXPECT_EQ(f.ws.save_server("Mcp", huge).error().message,
              "The server is larger than 50 MB: remove routes or shorten their bodies");
    f.ws.save_server("Mcp", s).value();

    const auto print = s.fingerprint().value();
    EXPECT_EQ(print.size(), 64u);
    EXPECT_EQ(print.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto moved = s;
    moved.seq = 7;
    moved.auto_start = true;
    EXPECT_EQ(moved.fingerprint().value(), print);
    moved.port = 9090;
    EXPECT_NE(moved.fingerprint().value(), print);
}

// A file whose name is not UTF-8 is listed under the name as text, with its replacement
// character, and with the content read from the file itself.
TEST(ServersStore, AFileNameThatIsNotUtf8IsListedWithItsContent) {
    StoreFixture f;
    f.write("servers/plain.yaml", "name: Plain\nseq: 0\nport: 81\n");
    std::filesystem::create_directories(f.ws.root / "servers");
    std::ofstream(f.ws.root / "servers" / "caf\xE9.yaml") << "name: Cafe\nseq: 1\nport: 82\n";
    const auto rows = f.ws.list_servers();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].id, "caf\xEF\xBF\xBD");
    EXPECT_EQ(rows[1].name, "Cafe");
    EXPECT_EQ(rows[1].port, 82);
    EXPECT_EQ(rows[1].error, std::nullopt);
    EXPECT_EQ(rows[0].name, "Plain");
}

// Two processes creating and saving servers at once: every create gets a file of its own, and
// every file reads whole at any moment.
TEST(ServersStore, TwoProcessesSavingAtOnce) {
    StoreFixture f;
    f.ws.create_server(server("Shared")).value();
    constexpr int rounds = 25;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        if (children[c] == 0) {
            bool ok = true;
            for (int i = 0; i < rounds; ++i) {
                ok = ok && f.ws.create_server(server("Echo")).has_value();
                ok = ok &&
                     f.ws.save_server("Shared", server("Shared", static_cast<std::uint16_t>(1000 + i))).has_value();
                ok = ok && f.ws.read_server("Shared").has_value();
            }
            ::_exit(ok ? 0 : 1);
        }
    }
    for (auto pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto rows = f.ws.list_servers();
    EXPECT_EQ(rows.size(), 2u * rounds + 1);
    for (const auto& r : rows) EXPECT_FALSE(r.error.has_value()) << r.id << ": " << *r.error;
    EXPECT_EQ(f.ws.read_server("Shared").value().port, 1000 + rounds - 1);
}

}  // namespace
}  // namespace tavrel::workspace
