#include "mcp/link_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "testsupport/temp_dir.hpp"

namespace tavrel::mcp {
namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(AgentFile, WritesCompactJsonOwnerOnlyAndAtomically) {
    testsupport::TempDir dir;
    const auto folder = dir.path / "deeper" / "data";
    const AgentFile file{40123, make_link_token(), 4242};
    // A temporary file left by a failed earlier write of this process does not stop the write.
    std::filesystem::create_directories(folder);
    put(folder / (".agent.json." + std::to_string(::getpid())), "partial");
    ASSERT_TRUE(write_agent_file(file, folder));
    EXPECT_EQ(slurp(folder / "agent.json"), R"({"port":40123,"token":")" + file.token + R"(","pid":4242})");
    struct stat st {};
    ASSERT_EQ(::stat((folder / "agent.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1) << "no temporary file stays behind";
    auto back = read_agent_file(folder);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, file);
}

TEST(AgentFile, TokenIsTwoVersion4UuidsOfLowercaseHex) {
    const auto a = make_link_token(), b = make_link_token();
    ASSERT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(a[12], '4');
    EXPECT_EQ(a[44], '4');
    EXPECT_NE(std::string("89ab").find(a[16]), std::string::npos);
}

TEST(AgentFile, ReadsEveryAcceptedShapeAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"port":1,"token":"t","pid":2})", true},
        {R"({"pid":2,"token":"t","port":1,"extra":[1]})", true},
        {R"([1,"t",2])", true},
        {R"({"port":1,"token":"t"})", false},              // no pid
        {R"({"port":70000,"token":"t","pid":2})", false},  // port out of range
        {R"({"port":1,"token":5,"pid":2})", false},        // token not a string
        {R"({"port":1,"token":"t","pid":4294967296})", false},
        {R"({"port":-1,"token":"t","pid":2})", false},
        {R"({"port":1,"token":"t","pid":2} x)", false},  // trailing characters
        {R"([1,"t"])", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_agent_file(c.text);
        EXPECT_EQ(got.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(got->port, 1);
            EXPECT_EQ(got->token, "t");
            EXPECT_EQ(got->pid, 2u);
        }
    }
}

TEST(AgentFile, ThePortAndPidEndAtTheirWidths) {
    struct Case {
        const char* text;
        bool ok;
        std::uint16_t port;
        std::uint32_t pid;
    };
    const Case cases[] = {
        {R"({"port":65535,"token":"t","pid":2})", true, 65535, 2},
        {R"({"port":65536,"token":"t","pid":2})", false, 0, 0},
        {R"([65535,"t",2])", true, 65535, 2},
        {R"([65536,"t",2])", false, 0, 0},
        {R"({"port":1,"token":"t","pid":4294967295})", true, 1, 4294967295u},
        {R"({"port":1,"token":"t","pid":4294967296})", false, 0, 0},
        {R"({"port":1.5,"token":"t","pid":2})", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_agent_file(c.text);
        ASSERT_EQ(got.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(got->port, c.port);
        EXPECT_EQ(got->pid, c.pid);
    }
}

TEST(AgentFile, RemovesOnlyItsOwnFile) {
    testsupport::TempDir dir;
    const AgentFile own{5000, "tok", 77};
    struct Case {
        const char* name;
        std::optional<AgentFile> on_disk;  // none: no file
        bool removed;
        bool error;
    };
    const Case cases[] = {
        {"same", own, true, false},
        {"other pid", AgentFile{5000, "tok", 78}, false, false},
        {"other port", AgentFile{5001, "tok", 77}, false, false},
        {"other token", AgentFile{5000, "toK", 77}, false, false},
        {"missing", std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.path / "agent.json");
        if (c.on_disk) ASSERT_TRUE(write_agent_file(*c.on_disk, dir.path));
        auto r = remove_agent_file_if_ours(own, dir.path);
        EXPECT_EQ(!r.has_value(), c.error);
        EXPECT_EQ(std::filesystem::exists(dir.path / "agent.json"), c.on_disk && !c.removed);
    }
    // An unreadable file is never deleted.
    put(dir.path / "agent.json", "{");
    EXPECT_FALSE(remove_agent_file_if_ours(own, dir.path));
    EXPECT_TRUE(std::filesystem::exists(dir.path / "agent.json"));
}

}  // namespace
}  // namespace tavrel::mcp
