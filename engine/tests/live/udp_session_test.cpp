// UDP sessions against socat peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>

#include <sys/socket.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/tests/wait_until.hpp"
#include "engine/live/udp_session.hpp"
#include "engine/tests/live/live_peer.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::engine::live {
namespace {

using namespace testing;
using workspace::LineEnding;

class UdpSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::find_program("socat").empty())
            GTEST_FAIL() << "the test peer socat is not installed (see scripts/bootstrap)";
    }
    std::uint16_t start_echo() {
        const auto port = testsupport::free_port();
        server_ = socat({"UDP-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
        EXPECT_TRUE(testsupport::wait_for_udp_port(port)) << "socat did not bind UDP port " << port;
        return port;
    }
    SocketSession connect(std::uint16_t port, workspace::SocketOptions options = {}) {
        SocketOpenRequest req{
            workspace::RequestKind::udp, "udp://127.0.0.1:" + std::to_string(port), options, false, {}};
        auto s = open(rt_, cache_, std::move(req));
        EXPECT_TRUE(s) << (s ? "" : s.error().message);
        return s ? std::move(*s) : SocketSession{};
    }
    std::optional<SessionEvent> next(SocketSession& s) { return next_event(rt_, s.events); }

    core::Runtime rt_{2, 1};
    http::TlsConfigCache cache_;
    testsupport::Child server_;
};

std::optional<std::string> peer_of(const std::optional<SessionEvent>& e) {
    if (!e) return std::nullopt;
    if (const auto* m = std::get_if<SessionMessage>(&*e)) return m->peer;
    return std::nullopt;
}

TEST_F(UdpSession, EchoesDatagramsWithTheirPeersAndClosesWhenTheSendersAreDropped) {
    const auto port = start_echo();
    auto s = connect(port, {workspace::Framing::raw, 2, LineEnding::lf, false});
    const auto target = "127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(s.protocol, "UDP");
    EXPECT_EQ(s.remote_addr, target);
    ASSERT_TRUE(s.local_addr);
    ASSERT_TRUE(SocketSession::send(s.commands, workspace::SocketText{"ping"}));
    auto sent = next(s);
    EXPECT_EQ(text_of(sent), "sent ping\n");  // the task reports a send before it reads again
    EXPECT_EQ(peer_of(sent), target);
    auto got = next(s);
    EXPECT_EQ(text_of(got), "got ping\n");
    EXPECT_EQ(peer_of(got), target);
    s.commands.reset();
    EXPECT_EQ(text_of(next(s)), "closed by client Closed");
    EXPECT_EQ(text_of(next(s)), "<none>");
}

TEST_F(UdpSession, DatagramsFromAThirdSenderArriveWithItsAddress) {
    auto s = connect(start_echo());
    ASSERT_TRUE(s.local_addr);
    const auto local_port = static_cast<std::uint16_t>(std::stoi(s.local_addr->substr(s.local_addr->rfind(':') + 1)));
    boost::asio::io_context io;
    boost::asio::ip::udp::socket third(io,
                                       boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    third.send_to(boost::asio::buffer(std::string_view("hello")),
                  boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), local_port));
    auto got = next(s);
    EXPECT_EQ(text_of(got), "got hello");
    EXPECT_EQ(peer_of(got), "127.0.0.1:" + std::to_string(third.local_endpoint().port()));
}

TEST_F(UdpSession, AClosedPortIsReportedAndTheSessionGoesOn) {
    const auto port = testsupport::free_port();
    auto s = connect(port);
    ASSERT_TRUE(SocketSession::send(s.commands, workspace::SocketText{"anyone?"}));
    EXPECT_EQ(text_of(next(s)), "sent anyone?");
    EXPECT_EQ(text_of(next(s)),
              "error Nothing is listening at 127.0.0.1:" + std::to_string(port) + " (port unreachable)");
    ASSERT_TRUE(SocketSession::send(s.commands, workspace::SocketText{"again"}));
    const auto again = text_of(next(s));  // the kernel may report the earlier refusal on this send
    EXPECT_TRUE(again == "sent again" || again.starts_with("error Nothing is listening")) << again;
    s.commands.reset();
    std::string last;
    while (auto e = next(s)) last = text_of(e);
    EXPECT_EQ(last, "closed by client Closed");
}

TEST_F(UdpSession, DatagramSizeLimitAndUnsupportedCommands) {
    auto s = connect(start_echo(), {workspace::Framing::raw, 2, LineEnding::cr_lf, false});
    ASSERT_TRUE(s.commands.send(workspace::SocketText{std::string(65506, 'a')}));
    EXPECT_EQ(text_of(next(s)), "error The message is 65508 bytes; a UDP datagram holds at most 65507 bytes");
    ASSERT_TRUE(s.commands.send(workspace::SocketPublish{"t", "x", std::nullopt, 0, false}));
    EXPECT_EQ(text_of(next(s)), "error Not supported on a UDP connection");
    ASSERT_TRUE(s.commands.send(workspace::SocketBinary{workspace::encode_base64(std::string(65507, 'b'))}));
    auto sent = next(s);
    ASSERT_TRUE(sent && std::holds_alternative<SessionMessage>(*sent)) << text_of(sent);
    EXPECT_EQ(std::get<SessionMessage>(*sent).size, 65507u);
}

// The bytes waiting in the kernel's receive queue of the UDP socket bound to `port` (from
// /proc/net/udp and udp6), or none when no socket is bound to it.
std::optional<std::size_t> udp_unread(std::uint16_t port) {
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto colon = local.rfind(':');
            const auto split = queues.find(':');
            if (colon == std::string::npos || split == std::string::npos) continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port)
                return std::stoul(queues.substr(split + 1), nullptr, 16);
        }
    }
    return std::nullopt;
}

// UDP cannot hold a peer back: while the owner's queue holds the bound, datagrams are read and
// dropped. The queue keeps the ones that came first, and once the owner takes them new datagrams
// arrive again.
TEST_F(UdpSession, DatagramsPastTheBoundAreDroppedWhileTheOwnerFallsBehind) {
    auto s = connect(testsupport::free_port());
    ASSERT_TRUE(s.local_addr);
    const auto local_port = static_cast<std::uint16_t>(std::stoi(s.local_addr->substr(s.local_addr->rfind(':') + 1)));
    boost::asio::io_context io;
    boost::asio::ip::udp::socket peer(io,
                                      boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const boost::asio::ip::udp::endpoint session(boost::asio::ip::make_address("127.0.0.1"), local_port);
    const auto send = [&](const std::string& text) { peer.send_to(boost::asio::buffer(text), session); };
    const auto bound = session_event_bound.values;
    // In small batches, each taken in before the next is sent, so the kernel drops none itself.
    for (std::size_t sent = 0; sent < bound;) {
        for (int i = 0; i < 32 && sent < bound; ++i, ++sent) send(fmt::format("{:05}", sent));
        ASSERT_TRUE(core::tests::wait_until([&] { return s.events.queued() == sent; }))
            << s.events.queued() << " of " << sent << " queued";
    }
    for (int i = 0; i < 32; ++i) send("late");
    ASSERT_TRUE(core::tests::wait_until([&] { return udp_unread(local_port) == 0; })) << "the late ones were not read";
    EXPECT_EQ(s.events.queued(), bound);
    for (std::size_t i = 0; i < bound; ++i) ASSERT_EQ(text_of(next(s)), "got " + fmt::format("{:05}", i));
    send("after");
    EXPECT_EQ(text_of(next(s)), "got after");
}

#ifdef MSG_ERRQUEUE
int take_pending_error(boost::asio::ip::udp::socket& socket) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &error, &size);
    return error;
}

// After a refusal is reported, the error queue is read away: the next receive waits for a
// datagram instead of reporting the same refusal again, however many datagrams (of any size,
// none included) the refusal stood for, up to 64 at once. Each refusal here is awaited and its
// pending error taken, so the next datagram goes out and its refusal queues behind.
TEST(UdpErrorQueue, IsEmptiedOfTheRefusalsAlreadyReported) {
    struct Case {
        int refusals;
        std::size_t bytes;
        bool refused_again;
    };
    const Case cases[] = {{1, 0, false}, {2, 0, false}, {3, 0, false}, {3, 7, false}, {64, 0, false}, {65, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} refusals of {} bytes", c.refusals, c.bytes));
        boost::asio::io_context io;
        const auto loopback = boost::asio::ip::make_address("127.0.0.1");
        boost::asio::ip::udp::socket socket(io, boost::asio::ip::udp::endpoint(loopback, 0));
        ask_for_port_errors(socket, false);
        const boost::asio::ip::udp::endpoint closed(loopback, testsupport::free_port());
        const std::string bytes(c.bytes, 'x');
        for (int i = 0; i < c.refusals; ++i) {
            boost::system::error_code ec;
            socket.send_to(boost::asio::buffer(bytes), closed, 0, ec);
            ASSERT_FALSE(ec) << i << ": " << ec.message();
            ASSERT_TRUE(core::tests::wait_until([&] { return take_pending_error(socket) == ECONNREFUSED; })) << i;
        }
        drain_error_queue(socket);
        socket.non_blocking(true);
        char got[16];
        boost::asio::ip::udp::endpoint from;
        boost::system::error_code ec;
        socket.receive_from(boost::asio::buffer(got), from, 0, ec);
        if (c.refused_again) EXPECT_EQ(ec, boost::asio::error::connection_refused) << ec.message();
        else EXPECT_EQ(ec, boost::asio::error::would_block) << ec.message();
    }
}
#endif

}  // namespace
}  // namespace tavrel::engine::live
