#include "app/shell/restart.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "core/runtime/runtime.hpp"
#include "mcp/agent_core.hpp"
#include "mcp/hello.hpp"
#include "mcp/link_file.hpp"
#include "mcp/listener.hpp"
#include "mcp/proof.hpp"
#include "mcp/tests/line_client.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::app {
namespace {

namespace fs = std::filesystem;

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A TCP listener on 127.0.0.1 opened without close-on-exec, as the servers' sockets are.
struct PlainListener {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    PlainListener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~PlainListener() { ::close(fd); }
};

bool hello_accepted(const mcp::AgentFile& file) {
    mcp::testkit::LineClient c(file.port);
    if (!c.connected()) return false;
    const auto nonce = mcp::random_uuid_simple();
    c.send_line(mcp::hello_line({"after", nonce, mcp::agent_proof(file.token, mcp::bridge_role, nonce)}));
    auto answer = c.read_line();
    return answer && mcp::answer_proves_token(*answer, file.token, nonce);
}

// A restart that does not happen leaves the program as it was: the agent link answers, its file
// is published again, and the descriptors that the new program would not have inherited are
// inheritable again. While the restart is being tried the file is withdrawn and every descriptor
// is marked close-on-exec.
TEST(RestartIntoUpdate, AFailedRestartLeavesTheServersAndTheAgentLinkRunning) {
    testsupport::TempDir dir;
    core::Runtime rt{2, 1};
    auto started = mcp::start_agent_listener(std::make_shared<const mcp::AgentCore>(mcp::fallback_agent_core()),
                                             dir.path, rt.io().get_executor());
    ASSERT_TRUE(started) << started.error();
    auto& link = **started;
    PlainListener server;
    ASSERT_FALSE(close_on_exec(server.fd));

    struct Seen {
        bool file = true;
        bool cloexec = false;
    } seen;
    const fs::path program = dir.path / "Tavrel.AppImage";
    const std::string why = restart_into(program, &link, [&](const fs::path& p) {
        EXPECT_EQ(p, program);
        seen.file = fs::exists(dir.path / "agent.json");
        seen.cloexec = close_on_exec(server.fd);
        return ENOENT;
    });
    EXPECT_EQ(why, std::strerror(ENOENT));
    EXPECT_FALSE(seen.file) << "the link file is withdrawn before the new program starts";
    EXPECT_TRUE(seen.cloexec) << "the server's socket would have closed with the old program";

    auto on_disk = mcp::read_agent_file(dir.path);
    ASSERT_TRUE(on_disk) << on_disk.error();
    EXPECT_EQ(*on_disk, link.file());
    EXPECT_TRUE(hello_accepted(link.file()));
    EXPECT_FALSE(close_on_exec(server.fd));
    mcp::testkit::LineClient client(server.port);
    EXPECT_TRUE(client.connected()) << "the server still listens";

    // The real exec of a file that cannot run fails the same way.
    { std::ofstream(program) << "#!/bin/sh\n"; }
    fs::permissions(program, fs::perms(0644));
    EXPECT_EQ(restart_into(program, &link), std::strerror(EACCES));
    EXPECT_TRUE(fs::exists(dir.path / "agent.json"));
    EXPECT_TRUE(hello_accepted(link.file()));
    EXPECT_EQ(restart_into({}, &link), "the program's own file is not known");
    EXPECT_TRUE(fs::exists(dir.path / "agent.json"));
}

// The program that takes over inherits none of the old one's descriptors beyond the standard
// streams: a server's port is free again the moment it runs.
TEST(RestartIntoUpdate, TheNewProgramInheritsNoDescriptor) {
    testsupport::TempDir dir;
    const fs::path program = dir.path / "new-version";
    const fs::path listing = dir.path / "fds";
    {
        std::ofstream s(program);
        s << "#!/bin/sh\nexec ls /proc/self/fd > " << listing.string() << "\n";
    }
    fs::permissions(program, fs::perms(0755));
    PlainListener server;
    const pid_t child = ::fork();
    if (child == 0) {
        (void)restart_into(program, nullptr);
        ::_exit(127);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream in(listing);
    std::vector<std::string> fds;
    for (std::string fd; in >> fd;) fds.push_back(fd);
    // 0 to 2, and the folder ls reads itself.
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"})) << "the server's socket was " << server.fd;
}

}  // namespace
}  // namespace tavrel::app
