// Starting the desktop program from the bridge: the app outlives the bridge, so it must get none
// of the bridge's descriptors (a listener or a pipe opened without close-on-exec).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "mcp/bridge.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"

namespace tavrel::mcp {
namespace {

namespace asio = boost::asio;

TEST(DesktopStart, TheAppGetsNoDescriptorOfTheBridgeButItsThreeStreams) {
    testsupport::TempDir dir;
    // A stand-in app: lists its descriptors into a file, moved into place once whole.
    const auto app = dir.path / "tavrel-desktop";
    const auto listed = dir.path / "fds";
    std::ofstream(app) << "#!/bin/sh\nls /proc/self/fd > \"$0.part\" && mv \"$0.part\" \"" << listed.string() << "\"\n";
    std::filesystem::permissions(app, std::filesystem::perms::owner_all);

    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, {asio::ip::make_address("127.0.0.1"), 0});
    int plain[2];
    ASSERT_EQ(::pipe(plain), 0);

    ASSERT_TRUE(start_desktop_program(app).has_value());
    ASSERT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(listed); }))
        << "the app never wrote its list";
    std::ostringstream text;
    text << std::ifstream(listed).rdbuf();
    // Its three streams (the null device) and the descriptor the listing opens.
    EXPECT_EQ(text.str(), "0\n1\n2\n3\n");
    ::close(plain[0]);
    ::close(plain[1]);
}

// The app runs on while the bridge goes on, and once it exits nothing of it is left: the bridge
// reaps it rather than keeping it as a zombie until the bridge itself ends.
TEST(DesktopStart, AnAppThatExitsIsReapedWithoutTheBridgeWaitingForIt) {
    testsupport::TempDir dir;
    const auto app = dir.path / "tavrel-desktop";
    const auto pid_file = dir.path / "pid";
    const auto gate = dir.path / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    // A stand-in app: tells its pid, then runs until the test writes a line into the gate.
    std::ofstream(app) << "#!/bin/sh\necho $$ > \"$0.part\" && mv \"$0.part\" \"" << pid_file.string()
                       << "\"\nread line < \"" << gate.string() << "\"\n";
    std::filesystem::permissions(app, std::filesystem::perms::owner_all);

    ASSERT_TRUE(start_desktop_program(app).has_value());  // back at once: the app waits at its gate
    ASSERT_TRUE(testsupport::eventually([&] { return std::filesystem::exists(pid_file); }))
        << "the app never told its pid";
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0);
    const auto proc = std::filesystem::path("/proc") / std::to_string(pid);
    auto state = [&] {
        std::string stat;
        std::getline(std::ifstream(proc / "stat"), stat);
        const auto close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    };
    EXPECT_NE(state(), 'Z');  // still running
    EXPECT_NE(state(), '?');

    // Opened without blocking: a writer is refused until the app reads at the gate.
    int writer = -1;
    ASSERT_TRUE(testsupport::eventually([&] { return (writer = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
        << "the app never came to its gate";
    ASSERT_EQ(::write(writer, "go\n", 3), 3);
    ::close(writer);
    EXPECT_TRUE(testsupport::eventually([&] { return !std::filesystem::exists(proc); }))
        << "the app ended but was left as a zombie (state " << state() << ")";
}

}  // namespace
}  // namespace tavrel::mcp
