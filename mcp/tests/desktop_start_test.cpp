// Starting the desktop program from the bridge: the app outlives the bridge, so it must get none
// of the bridge's descriptors (a listener or a pipe opened without close-on-exec).
#include <gtest/gtest.h>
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

}  // namespace
}  // namespace tavrel::mcp
