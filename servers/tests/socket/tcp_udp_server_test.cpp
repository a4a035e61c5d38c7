// The TCP and UDP mocks against socat: framings, greetings, rules, TLS (openssl-connect), UDP
// peers, and the user's sends and closes.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <array>
#include <future>

#include "core/text/base64.hpp"
#include "servers/tests/socket/socket_peer.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::servers {
namespace tcp_udp_server_test {

using testing::MockPeer;
using testing::run;
using workspace::Framing;
using workspace::LineEnding;
using workspace::MatchKind;

std::string port_of(const std::string& url) { return url.substr(url.rfind(':') + 1); }

// Writes `bytes` (printf escapes) to the server with socat and gives what came back, in hex.
std::string socat_hex(const std::string& address, const std::string& bytes, const std::string& wait = "1") {
    return run(fmt::format("printf '{}' | timeout 15 socat -t{} - {} 2>/dev/null | od -An -v -tx1 | tr -d ' \\n'",
                           bytes, wait, address))
        .text;
}

std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

bool have_socat() { return !testsupport::find_program("socat").empty(); }

TEST(TcpServer, FramingsGreetingsAndLineEndings) {
    if (!have_socat()) GTEST_SKIP() << "socat is missing";
    struct Case {
        std::string name;
        Framing framing;
        LineEnding ending;
        std::uint8_t length_bytes;
        std::string greeting;
        std::string sent;      // printf form
        std::string received;  // bytes
        std::vector<std::string> logged_in;
        std::string closed = "Disconnected";
    };
    const std::vector<Case> cases = {
        {"line crLf", Framing::line, LineEnding::cr_lf, 2, "", "hi\\nyo\\r\\n", "hi\r\nyo\r\n", {"hi", "yo"}},
        {"line greeting", Framing::line, LineEnding::none, 2, "hello {{who}}", "x\\n", "hello ann\nx\n", {"x"}},
        {"raw", Framing::raw, LineEnding::lf, 2, "", "abc", "abc", {"abc"}},
        {"prefix of 3 is 2 wide",
         Framing::length_prefixed,
         LineEnding::none,
         3,
         "",
         "\\000\\002hi",
         std::string("\0\2hi", 4),
         {"hi"}},
        {"prefix of 1",
         Framing::length_prefixed,
         LineEnding::none,
         1,
         "g",
         "\\003abc",
         std::string("\1g\3abc", 6),
         {"abc"}},
        // A read whose bytes end in a prefix over the limit ends the connection with the limit's
        // text; the whole frame before it in the same read is neither logged nor answered.
        {"prefix over the limit",
         Framing::length_prefixed,
         LineEnding::none,
         4,
         "",
         "\\000\\000\\000\\002hi\\001\\000\\000\\001",
         "",
         {},
         "Disconnected: Message length 16777217 is larger than the 16 MB limit"},
    };
    workspace::ResolveContext vars;
    vars.layers.push_back(workspace::VariableLayer{{{"who", "ann"}}, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto def = testing::socket_server(workspace::ServerKind::tcp);
        def.socket.framing = c.framing;
        def.socket.line_ending = c.ending;
        def.socket.length_bytes = c.length_bytes;
        def.socket.greeting = c.greeting;
        MockPeer peer;
        peer.start_or_fail(def, {}, vars);
        EXPECT_EQ(socat_hex("TCP:127.0.0.1:" + port_of(peer.url()), c.sent), hex(c.received));
        const auto closes = peer.wait_for(TrafficKind::close, 1);
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].summary, c.closed);
        std::vector<std::string> in;
        for (const auto& e : peer.entries())
            if (e.kind == TrafficKind::data && e.direction == TrafficDirection::in) in.push_back(e.text.value_or("?"));
        EXPECT_EQ(in, c.logged_in);
    }
}

TEST(TcpServer, EchoLogsTheLineEndingItAddsAndKeepsUnfinishedBytes) {
    if (!have_socat()) GTEST_SKIP() << "socat is missing";
    auto def = testing::socket_server(workspace::ServerKind::tcp);
    def.socket.framing = Framing::line;
    def.socket.line_ending = LineEnding::cr_lf;
    MockPeer peer;
    peer.start_or_fail(def);
    EXPECT_EQ(socat_hex("TCP:127.0.0.1:" + port_of(peer.url()), "hi\\nabc"), hex("hi\r\n"));
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected");
    const auto data = peer.wait_for(TrafficKind::data, 3);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].text, "hi");
    EXPECT_EQ(data[1].text, "hi\r\n");
    EXPECT_EQ(data[1].direction, TrafficDirection::out);
    EXPECT_EQ(data[2].text, "abc");
    EXPECT_EQ(data[2].summary, "unfinished message");
}

TEST(TcpServer, HexRulesAndModeChangesWhileConnected) {
    if (!have_socat()) GTEST_SKIP() << "socat is missing";
    auto def = testing::socket_server(workspace::ServerKind::tcp);
    def.socket.mode = workspace::ReplyMode::rules;
    def.socket.encoding = workspace::PayloadEncoding::hex;
    def.socket.rules = {testing::reply_rule(MatchKind::contains, "0x41 42", "01 02"),
                        testing::reply_rule(MatchKind::regex, "(", "00")};
    MockPeer peer;
    peer.start_or_fail(def);
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].summary.starts_with("Rule 2: invalid regex")) << errors[0].summary;
    EXPECT_EQ(socat_hex("TCP:127.0.0.1:" + port_of(peer.url()), "xxABxx"), "0102");
    EXPECT_EQ(socat_hex("TCP:127.0.0.1:" + port_of(peer.url()), "nothing"), "");
    def.socket.mode = workspace::ReplyMode::discard;
    ASSERT_TRUE(peer.server().apply_definition(def, {}));
    EXPECT_EQ(socat_hex("TCP:127.0.0.1:" + port_of(peer.url()), "AB"), "");
}

TEST(TcpServer, TlsClientsAndTheUsersSends) {
    if (!have_socat()) GTEST_SKIP() << "socat is missing";
    testsupport::TempDir dir;
    ASSERT_TRUE(testing::make_certificate(dir.path));
    auto def = testing::socket_server(workspace::ServerKind::tcp);
    def.socket.mode = workspace::ReplyMode::manual;
    def.socket.line_ending = LineEnding::lf;
    def.tls.enabled = true;
    def.tls.cert_path = (dir.path / "cert.pem").string();
    def.tls.key_path = (dir.path / "key.pem").string();
    MockPeer peer;
    peer.start_or_fail(def);
    auto& server = peer.server();
    using K = ServerCommand::Kind;
    EXPECT_EQ(testing::command(server, K::send_all, 0, testing::text_message("x")),
              CommandReply(std::unexpected("No client is connected")));
    EXPECT_EQ(
        testing::command(server, K::send_all, 0, workspace::OutgoingMessage{workspace::OutgoingEmit{"e", "[]", ""}}),
        CommandReply(std::unexpected("Only Socket.IO servers emit events: send text or binary data")));
    const auto address = fmt::format("OPENSSL:127.0.0.1:{},cafile={},commonname=localhost", port_of(peer.url()),
                                     (dir.path / "cert.pem").string());
    auto client = std::async(std::launch::async, [&] {
        return run(fmt::format("(printf ready; sleep 5) | timeout 15 socat -T10 - {} 2>&1", address)).text;
    });
    // The connection takes sends once its TLS handshake is done: it has read the client.
    ASSERT_EQ(peer.wait_for(TrafficKind::data, 1).size(), 1u);
    EXPECT_EQ(testing::command(server, K::send_to, 1, testing::text_message("one")), CommandReply(1u));
    EXPECT_EQ(testing::command(server, K::send_all, 0, workspace::OutgoingMessage{workspace::OutgoingBinary{"dHdv"}}),
              CommandReply(1u));
    ASSERT_EQ(peer.wait_for(TrafficKind::data, 3).size(), 3u);
    testing::close_connection(server, 1);
    EXPECT_EQ(client.get(), "one\ntwo");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by you");
    // A plain client on the TLS port: open and close entries around the failed handshake.
    run(fmt::format("printf 'plain\\n' | timeout 10 socat -t2 - TCP:127.0.0.1:{} >/dev/null 2>&1",
                    port_of(peer.url())));
    const auto second = peer.wait_for(TrafficKind::close, 2);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_TRUE(second[1].summary.starts_with("Disconnected: TLS handshake failed: ")) << second[1].summary;
}

// Connections that sleep in a reply's delay end the moment the user closes one or the server
// stops: a message queued for them meanwhile is never written, and each close entry says which
// of the two it was.
TEST(TcpServer, TheUsersCloseAndTheServersStopEndConnectionsInTheirWaits) {
    namespace asio = boost::asio;
    auto def = testing::socket_server(workspace::ServerKind::tcp);
    def.socket.framing = Framing::line;
    def.socket.mode = workspace::ReplyMode::rules;
    auto slow = testing::reply_rule(MatchKind::any, "", "late");
    slow.delay_ms = 3'600'000;
    def.socket.rules = {slow};
    MockPeer peer;
    peer.start_or_fail(def);
    auto& server = peer.server();
    const auto port = static_cast<std::uint16_t>(std::stoi(port_of(peer.url())));
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> clients;
    for (int i = 0; i < 3; ++i) {
        auto& c = clients.emplace_back(io);
        c.connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(c, asio::buffer(std::string("hi\n")));
    }
    // Each connection is in its delay once its message is logged.
    ASSERT_EQ(peer.wait_for(TrafficKind::data, 3).size(), 3u);
    auto conn_of = [&](asio::ip::tcp::socket& c) {
        const auto text = fmt::format("127.0.0.1:{}", c.local_endpoint().port());
        for (const auto& e : peer.wait_for(TrafficKind::open, 3))
            if (e.peer == text && e.conn) return *e.conn;
        ADD_FAILURE() << "no open entry for " << text;
        return std::uint64_t{0};
    };
    auto rest_of = [](asio::ip::tcp::socket& c) {
        std::string got;
        std::array<char, 256> buffer;
        boost::system::error_code ec;
        while (!ec) got.append(buffer.data(), c.read_some(asio::buffer(buffer), ec));
        return got;
    };
    using K = ServerCommand::Kind;
    const auto first = conn_of(clients[0]);
    EXPECT_EQ(testing::command(server, K::send_to, first, testing::text_message("queued")), CommandReply(1u));
    testing::close_connection(server, first);
    const auto closed = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].conn, first);
    EXPECT_EQ(closed[0].summary, "Disconnected: closed by you");
    EXPECT_EQ(rest_of(clients[0]), "");
    for (std::size_t i = 1; i < clients.size(); ++i)
        EXPECT_EQ(testing::command(server, K::send_to, conn_of(clients[i]), testing::text_message("queued")),
                  CommandReply(1u));
    server.stop();
    const auto stopped = peer.wait_for(TrafficKind::close, 3);
    ASSERT_EQ(stopped.size(), 3u);
    EXPECT_EQ(stopped[1].summary, "Disconnected: server stopped");
    EXPECT_EQ(stopped[2].summary, "Disconnected: server stopped");
    EXPECT_EQ(rest_of(clients[1]), "");
    EXPECT_EQ(rest_of(clients[2]), "");
    // Nothing but the three messages crossed.
    EXPECT_EQ(peer.wait_for(TrafficKind::data, 3).size(), 3u);
}

TEST(UdpServer, PeersEchoAndRuleRepliesWithTheirLineEnding) {
    if (!have_socat()) GTEST_SKIP() << "socat is missing";
    auto def = testing::socket_server(workspace::ServerKind::udp);
    MockPeer peer;
    peer.start_or_fail(def);
    ASSERT_TRUE(peer.url().starts_with("udp://127.0.0.1:")) << peer.url();
    const auto address = "UDP:127.0.0.1:" + port_of(peer.url());
    def.socket.line_ending = LineEnding::cr_lf;  // an echo never adds it
    ASSERT_TRUE(peer.server().apply_definition(def, {}));
    EXPECT_EQ(socat_hex(address, "ping"), hex("ping"));
    def.socket.mode = workspace::ReplyMode::rules;
    def.socket.rules = {testing::reply_rule(MatchKind::exact, "ping", "pong {{message}}")};
    ASSERT_TRUE(peer.server().apply_definition(def, {}));
    EXPECT_EQ(socat_hex(address, "ping"), hex("pong ping\r\n"));
    EXPECT_EQ(socat_hex(address, "other"), "");
    const auto opens = peer.wait_for(TrafficKind::open, 3);
    ASSERT_EQ(opens.size(), 3u);  // each socat run sends from a port of its own
    EXPECT_TRUE(opens[0].summary.starts_with("#1 connected from 127.0.0.1:")) << opens[0].summary;
    const auto data = peer.wait_for(TrafficKind::data, 5);
    ASSERT_EQ(data.size(), 5u);
    EXPECT_EQ(data[3].text, "pong ping\r\n");
    EXPECT_EQ(data[3].conn, 2u);
    peer.stop();
    const auto closes = peer.wait_for(TrafficKind::close, 3);
    ASSERT_EQ(closes.size(), 3u);
    EXPECT_EQ(closes[0].summary, "Disconnected: server stopped");
}

TEST(UdpServer, TheUsersSendsReachKnownPeersAndForgettingEndsOne) {
    if (!have_socat()) GTEST_SKIP() << "socat is missing";
    auto def = testing::socket_server(workspace::ServerKind::udp);
    def.socket.mode = workspace::ReplyMode::discard;
    def.socket.line_ending = LineEnding::lf;
    def.socket.rules = {testing::reply_rule(MatchKind::regex, "(", "x")};  // noted whatever the mode
    MockPeer peer;
    peer.start_or_fail(def);
    auto& server = peer.server();
    using K = ServerCommand::Kind;
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].summary.starts_with("Rule 1: ")) << errors[0].summary;
    EXPECT_EQ(testing::command(server, K::send_all, 0, testing::text_message("x")),
              CommandReply(std::unexpected("No client has sent a datagram yet")));
    EXPECT_EQ(testing::command(server, K::send_to, 9, testing::text_message("x")),
              CommandReply(std::unexpected("Client #9 is no longer known")));
    auto client = std::async(std::launch::async, [&] {
        return run(fmt::format("(printf hello; sleep 3) | timeout 15 socat -T3 - UDP:127.0.0.1:{} 2>&1",
                               port_of(peer.url())))
            .text;
    });
    ASSERT_EQ(peer.wait_for(TrafficKind::open, 1).size(), 1u);
    EXPECT_EQ(testing::command(server, K::send_all, 0, testing::text_message("to all")), CommandReply(1u));
    EXPECT_EQ(testing::command(server, K::send_to, 1, workspace::OutgoingMessage{workspace::OutgoingBinary{"AAE="}}),
              CommandReply(1u));
    const std::string big(65'508, 'x');
    EXPECT_EQ(testing::command(server, K::send_to, 1,
                               workspace::OutgoingMessage{workspace::OutgoingBinary{core::text::base64_encode(big)}}),
              CommandReply(std::unexpected("The message is 65508 bytes; a UDP datagram holds at most 65507 bytes")));
    testing::close_connection(server, 1);
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: forgotten by you");
    EXPECT_EQ(testing::command(server, K::send_to, 1, testing::text_message("x")),
              CommandReply(std::unexpected("Client #1 is no longer known")));
    EXPECT_EQ(client.get(), std::string("to all\n\0\1", 9));
    EXPECT_EQ(server.stats().connections_open, 0u);
}

}  // namespace tcp_udp_server_test
}  // namespace tavrel::servers
