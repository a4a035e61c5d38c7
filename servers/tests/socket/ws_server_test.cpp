// The WebSocket mock against real clients: the ws package (node) and python3-websockets for wss,
// curl for clients that are not WebSocket clients.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <future>

#include "servers/tests/socket/socket_peer.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::servers {
namespace ws_server_test {

using testing::MockPeer;
using testing::run;
using workspace::MatchKind;

bool have_ws_package() {
    return !testsupport::find_program("node").empty() &&
           std::filesystem::exists(testing::ws_peers_dir() / "node_modules" / "ws");
}

// Runs the node client with `steps` and gives its printed lines.
std::string ws_client(const std::string& url, const std::string& steps) {
    return run(fmt::format("cd '{}' && timeout 25 node ws_client.mjs '{}' {}", testing::ws_peers_dir().string(), url,
                           steps))
        .text;
}

workspace::Server ws_server() { return testing::socket_server(workspace::ServerKind::websocket); }

TEST(WsServer, EchoesTextAndBinaryAfterTheGreeting) {
    if (!have_ws_package()) GTEST_SKIP() << "node or the ws package is missing (scripts/bootstrap installs it)";
    auto def = ws_server();
    def.websocket.greeting = "hello {{user}}";
    workspace::ResolveContext vars;
    vars.layers.push_back(workspace::VariableLayer{{{"user", "ann"}}, false});
    MockPeer peer;
    peer.start_or_fail(def, {}, vars);
    EXPECT_EQ(ws_client(peer.url() + "/chat?x=1", "recv text:hi recv bin:00ff01 recv close:1000:bye end"),
              "open\ntext hello ann\ntext hi\nbinary 00ff01\nclose 1000 \n");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by the client (1000 bye)");
    const auto data = peer.wait_for(TrafficKind::data, 5);
    ASSERT_EQ(data.size(), 5u);
    EXPECT_EQ(data[0].direction, TrafficDirection::out);
    EXPECT_EQ(data[1].text, "hi");
    EXPECT_EQ(data[1].direction, TrafficDirection::in);
    EXPECT_EQ(data[3].summary, "binary");
    EXPECT_EQ(data[3].base64, "AP8B");
    EXPECT_EQ(data[4].direction, TrafficDirection::out);
    EXPECT_EQ(data[4].summary, "binary");
    const auto opens = peer.wait_for(TrafficKind::open, 1);
    EXPECT_TRUE(opens[0].summary.starts_with("#1 connected from 127.0.0.1:")) << opens[0].summary;
    const auto stats = peer.server().stats();
    EXPECT_EQ(stats.requests, 2u);
    EXPECT_EQ(stats.connections_open, 0u);
}

TEST(WsServer, RulesAnswerFromTheMessageAndCanCloseTheConnection) {
    if (!have_ws_package()) GTEST_SKIP() << "node or the ws package is missing";
    auto def = ws_server();
    def.websocket.mode = workspace::ReplyMode::rules;
    auto bye = testing::reply_rule(MatchKind::contains, "bye", "");
    bye.close = 4000;
    bye.delay_ms = 50;
    def.websocket.rules = {testing::reply_rule(MatchKind::json, "$.user.name", "hi {{message.user.name}}"), bye,
                           testing::reply_rule(MatchKind::exact, "empty", "")};
    MockPeer peer;
    peer.start_or_fail(def);
    EXPECT_EQ(
        ws_client(peer.url(), "'text:{\"user\":{\"name\":\"Ada\"}}' recv text:nomatch text:empty recv text:bye end"),
        "open\ntext hi Ada\ntext \nclose 4000 \n");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by a reply rule (4000)");
    EXPECT_EQ(peer.wait_for(TrafficKind::data, 6).size(), 6u);  // four in, two out
}

// A client that closes right after its message still gets the rule's late reply: its Close frame
// is read only once the reply is written, so the connection ends as the client asked.
TEST(WsServer, AClientThatClosesDuringARulesDelayGetsTheReplyFirst) {
    if (!have_ws_package()) GTEST_SKIP() << "node or the ws package is missing";
    auto def = ws_server();
    def.websocket.mode = workspace::ReplyMode::rules;
    auto slow = testing::reply_rule(MatchKind::exact, "slow", "late reply");
    slow.delay_ms = 300;
    def.websocket.rules = {slow};
    MockPeer peer;
    peer.start_or_fail(def);
    EXPECT_EQ(ws_client(peer.url(), "text:slow close:1000:bye end"), "open\ntext late reply\nclose 1000 \n");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by the client (1000 bye)");
    const auto data = peer.wait_for(TrafficKind::data, 2);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1].direction, TrafficDirection::out);
    EXPECT_EQ(data[1].text, "late reply");
}

TEST(WsServer, RuleProblemsAreLoggedOnceAndOnlyInRulesMode) {
    auto def = ws_server();
    def.websocket.rules = {testing::reply_rule(MatchKind::regex, "(", "x")};
    MockPeer peer;
    peer.start_or_fail(def);
    auto rules = def;
    rules.websocket.mode = workspace::ReplyMode::rules;
    ASSERT_TRUE(peer.server().apply_definition(rules, {}));
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].summary.starts_with("Rule 1: invalid regex")) << errors[0].summary;
    rules.websocket.greeting = "changed";
    ASSERT_TRUE(peer.server().apply_definition(rules, {}));
    rules.websocket.rules.push_back(testing::reply_rule(MatchKind::regex, "[", "y"));
    ASSERT_TRUE(peer.server().apply_definition(rules, {}));
    const auto more = peer.wait_for(TrafficKind::error, 2);
    ASSERT_EQ(more.size(), 2u);
    EXPECT_TRUE(more[1].summary.starts_with("Rule 2: ")) << more[1].summary;
}

TEST(WsServer, ClientsThatAreNotWebSocketClientsGetNoAnswer) {
    MockPeer peer;
    peer.start_or_fail(ws_server());
    const auto http_url = "http://" + peer.url().substr(5);
    struct Case {
        std::string curl_args;
        std::string entry;
    };
    const Case cases[] = {
        {"", "Not a WebSocket client: the request has no WebSocket upgrade headers (plain HTTP?)"},
        {"-X POST -H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "
         "-H 'Sec-WebSocket-Version: 13'",
         "Not a WebSocket client: the request is not a GET upgrade request"},
        // What the WebSocket layer would refuse with an answer of its own is refused without one.
        {"-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "
         "-H 'Sec-WebSocket-Version: 8'",
         "Not a WebSocket client: The WebSocket handshake Sec-WebSocket-Version field is invalid"},
        {"-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=='",
         "Not a WebSocket client: The WebSocket handshake Sec-WebSocket-Version field is missing"},
        {"--http1.0 -H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "
         "-H 'Sec-WebSocket-Version: 13'",
         "Not a WebSocket client: The WebSocket handshake was not HTTP/1.1"},
        {"-H 'Host:' -H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "
         "-H 'Sec-WebSocket-Version: 13'",
         "Not a WebSocket client: The WebSocket handshake Host field is missing"},
        {"-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==dGhl' "
         "-H 'Sec-WebSocket-Version: 13'",
         "Not a WebSocket client: The WebSocket handshake Sec-WebSocket-Key field is invalid"},
        // 24 characters is the key's size: one more is refused.
        {"-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==d' "
         "-H 'Sec-WebSocket-Version: 13'",
         "Not a WebSocket client: The WebSocket handshake Sec-WebSocket-Key field is invalid"},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curl_args);
        const auto out =
            run(fmt::format("curl -s -o /dev/null -w '%{{http_code}}' --max-time 10 {} '{}/'", c.curl_args, http_url));
        EXPECT_EQ(out.text, "000");  // an empty reply
        const auto errors = peer.wait_for(TrafficKind::error, ++n);
        ASSERT_EQ(errors.size(), n);
        EXPECT_EQ(errors.back().summary, c.entry);
        EXPECT_TRUE(errors.back().peer);
    }
    EXPECT_TRUE(peer.wait_for(TrafficKind::open, 0).empty());
    EXPECT_EQ(peer.server().stats().errors, std::size(cases));
}

TEST(WsServer, TheUsersSendsAndClosesReachTheRightConnection) {
    if (!have_ws_package()) GTEST_SKIP() << "node or the ws package is missing";
    auto def = ws_server();
    def.websocket.mode = workspace::ReplyMode::manual;
    MockPeer peer;
    peer.start_or_fail(def);
    auto& server = peer.server();
    using K = ServerCommand::Kind;
    EXPECT_EQ(testing::command(server, K::send_all, 0, testing::text_message("x")),
              CommandReply(std::unexpected("No client is connected")));
    EXPECT_EQ(testing::command(server, K::send_to, 7, testing::text_message("x")),
              CommandReply(std::unexpected("Connection #7 is closed")));
    EXPECT_EQ(
        testing::command(server, K::send_all, 0, workspace::OutgoingMessage{workspace::OutgoingEvent{"e", "d", ""}}),
        CommandReply(std::unexpected("A WebSocket server sends text or binary messages, not Server-Sent Events")));
    auto client = std::async(std::launch::async, [&] { return ws_client(peer.url(), "recv recv end"); });
    ASSERT_EQ(peer.wait_for(TrafficKind::open, 1).size(), 1u);
    EXPECT_EQ(testing::command(server, K::send_to, 1, testing::text_message("one")), CommandReply(1u));
    EXPECT_EQ(testing::command(server, K::send_all, 0, workspace::OutgoingMessage{workspace::OutgoingBinary{"aGk="}}),
              CommandReply(1u));
    ASSERT_EQ(peer.wait_for(TrafficKind::data, 2).size(), 2u);
    testing::close_connection(server, 1);
    EXPECT_EQ(client.get(), "open\ntext one\nbinary 6869\nclose 1000 \n");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by you");
}

// A definition applied while a client is connected and quiet reaches that connection at once: its
// timed messages start without waiting for the client to send anything.
TEST(WsServer, TimedMessagesOfADefinitionAppliedMeanwhileReachAQuietConnection) {
    if (!have_ws_package()) GTEST_SKIP() << "node or the ws package is missing";
    auto def = ws_server();
    MockPeer peer;
    peer.start_or_fail(def);
    auto client = std::async(std::launch::async, [&] { return ws_client(peer.url(), "text:a recv recv"); });
    ASSERT_EQ(peer.wait_for(TrafficKind::data, 2).size(), 2u);  // "a" and its echo
    workspace::ScheduledMessage tick;
    tick.message = "tick";
    tick.every_ms = 20;
    def.websocket.schedule = {tick};
    ASSERT_TRUE(peer.server().apply_definition(def, {}));
    EXPECT_EQ(client.get(), "open\ntext a\ntext tick\n");
}

// Scheduled messages due together go out in one turn. A client that closes while that turn is
// still writing gets its Close answered by the WebSocket layer, and the write after that fails:
// the connection still ends as the client closed it. The client reads slowly (a small receive
// buffer), so its Close arrives while the first messages are under way and others are to come.
TEST(WsServer, AClientThatClosesDuringATurnOfTimedMessagesEndsItAsTheClient) {
    if (testsupport::find_program("python3").empty()) GTEST_SKIP() << "python3 is missing";
    testsupport::TempDir dir("tavrel-ws-turn");
    std::ofstream(dir.path / "close_mid_turn.py") << R"py(
import base64, os, socket, struct, sys, urllib.parse
url = urllib.parse.urlsplit(sys.argv[1])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.settimeout(20)
s.connect((url.hostname, url.port))
key = base64.b64encode(os.urandom(16)).decode()
s.sendall(("GET / HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (url.hostname, url.port, key)).encode())
head = b""
while not head.endswith(b"\r\n\r\n"):
    head += s.recv(1)
print(head.split(b"\r\n")[0].decode())
buf = s.recv(1)  # the first byte of the first timed message: the turn has begun
payload = struct.pack("!H", 1000) + b"bye"
mask = os.urandom(4)
s.sendall(bytes([0x88, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
def take(n):
    global buf
    while len(buf) < n:
        more = s.recv(1 << 20)
        if not more:
            raise SystemExit("ended without a close frame")
        buf += more
    out, buf = buf[:n], buf[n:]
    return out
texts = 0
while True:
    b0, b1 = take(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", take(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", take(8))[0]
    body = take(n)
    if b0 & 0x0F == 8:
        print("close", struct.unpack("!H", body[:2])[0])
        break
    texts += b0 == 0x81 and body == b"x" * n
print("whole text messages before it:", "some" if texts > 0 else "none")
s.close()
)py";
    auto def = ws_server();
    // Four timers of one period are due at one instant; each message takes a while to write.
    workspace::ScheduledMessage big;
    big.message = std::string(4 << 20, 'x');
    big.every_ms = 200;
    def.websocket.schedule = {big, big, big, big};
    MockPeer peer;
    peer.start_or_fail(def);
    const auto out =
        run(fmt::format("timeout 40 python3 '{}' '{}' 2>&1", (dir.path / "close_mid_turn.py").string(), peer.url()));
    EXPECT_EQ(out.text, "HTTP/1.1 101 Switching Protocols\nclose 1000\nwhole text messages before it: some\n");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by the client (1000 bye)");
    // The turn stopped at the write that failed: not every message was written.
    std::size_t written = 0;
    for (const auto& e : peer.entries()) written += e.kind == TrafficKind::data;
    EXPECT_LT(written, 4u);
}

TEST(WsServer, StoppingTheServerClosesClientsWithGoingAway) {
    if (!have_ws_package()) GTEST_SKIP() << "node or the ws package is missing";
    auto def = ws_server();
    workspace::ScheduledMessage tick;
    tick.message = "tick";
    tick.every_ms = 20;
    def.websocket.schedule = {tick};
    MockPeer peer;
    peer.start_or_fail(def);
    auto client = std::async(std::launch::async, [&] { return ws_client(peer.url(), "recv recv end"); });
    ASSERT_GE(peer.wait_for(TrafficKind::data, 2).size(), 2u);
    peer.stop();
    const auto out = client.get();
    EXPECT_TRUE(out.starts_with("open\ntext tick\ntext tick\n")) << out;
    EXPECT_TRUE(out.ends_with("close 1001 server stopped\n")) << out;
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: server stopped");
}

// A message of exactly the limit is taken; one byte more ends the connection, dropped without a
// Close frame, and the close names the size the message announced.
TEST(WsServer, AMessageOverTheLimitEndsTheConnectionNamingItsSize) {
    if (run("/usr/bin/python3 -c 'import websockets' 2>&1").status != 0)
        GTEST_SKIP() << "python3-websockets is missing";
    testsupport::TempDir dir("tavrel-ws-limit");
    std::ofstream(dir.path / "big.py") << R"py(
import asyncio, sys, websockets
async def main():
    async with websockets.connect(sys.argv[1], open_timeout=10, max_size=None) as ws:
        try:
            await ws.send("x" * int(sys.argv[2]))
            print("echo", len(await asyncio.wait_for(ws.recv(), 20)))
            await ws.close(1000, "done")
        except websockets.ConnectionClosed as e:
            print("closed", e.rcvd.code if e.rcvd else None)
asyncio.run(main())
)py";
    const struct {
        std::size_t size;
        const char* printed;
        const char* ended;
    } cases[] = {
        {16'777'216, "echo 16777216\n", "Disconnected: closed by the client (1000 done)"},
        {16'777'217, "closed None\n",
         "Disconnected: message of 16777217 bytes is larger than the limit (16777216 bytes)"},
    };
    for (const auto& c : cases) {
        MockPeer peer;
        peer.start_or_fail(ws_server());
        const auto out = run(fmt::format("timeout 40 /usr/bin/python3 '{}' '{}' {} 2>&1",
                                         (dir.path / "big.py").string(), peer.url(), c.size));
        EXPECT_EQ(out.text, c.printed) << c.size;
        const auto closes = peer.wait_for(TrafficKind::close, 1);
        ASSERT_EQ(closes.size(), 1u) << c.size;
        EXPECT_EQ(closes[0].summary, c.ended) << c.size;
    }
}

TEST(WsServer, AClientThatStopsReadingFillsItsQueueAndCanStillBeClosed) {
    if (run("/usr/bin/python3 -c 'import websockets' 2>&1").status != 0)
        GTEST_SKIP() << "python3-websockets is missing";
    auto def = ws_server();
    def.websocket.mode = workspace::ReplyMode::manual;
    MockPeer peer;
    peer.start_or_fail(def);
    auto client = std::async(std::launch::async, [&] {
        return run(fmt::format("timeout 20 /usr/bin/python3 '{}' '{}' - --stall 2>&1",
                               (testing::ws_peers_dir() / "ws_client.py").string(), peer.url()));
    });
    ASSERT_EQ(peer.wait_for(TrafficKind::open, 1).size(), 1u);
    // The write in progress waits on the client; then the queue takes 256 and refuses the rest.
    const auto big = testing::text_message(std::string(65'536, 'x'));
    CommandReply reply = 1u;
    int sent = 0;
    for (; sent < 5000 && reply; ++sent) reply = testing::command(peer.server(), ServerCommand::Kind::send_to, 1, big);
    EXPECT_EQ(reply,
              CommandReply(std::unexpected("Not sent: client #1 is not reading (256 messages are still waiting)")));
    EXPECT_GT(sent, 256);
    // Sending to all skips a full queue without a word. The kernel may take another message off
    // the queue meanwhile (its send buffer grows), so the queue can have room for a few more first;
    // it fills again while the client sleeps, and then the client is skipped.
    CommandReply to_all = 1u;
    for (int i = 0; i < 1000 && to_all == CommandReply(1u); ++i)
        to_all = testing::command(peer.server(), ServerCommand::Kind::send_all, 0, big);
    EXPECT_EQ(to_all, CommandReply(0u));
    testing::close_connection(peer.server(), 1);
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by you");
    // The close did not wait for the client, which is still asleep.
    EXPECT_EQ(client.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    client.get();
}

TEST(WsServer, WssWithTheUsersCertificate) {
    if (testsupport::find_program("python3").empty()) GTEST_SKIP() << "python3 is missing";
    testsupport::TempDir dir;
    ASSERT_TRUE(testing::make_certificate(dir.path));
    auto def = ws_server();
    def.tls.enabled = true;
    def.tls.cert_path = (dir.path / "cert.pem").string();
    def.tls.key_path = (dir.path / "key.pem").string();
    MockPeer peer;
    peer.start_or_fail(def);
    ASSERT_TRUE(peer.url().starts_with("wss://127.0.0.1:")) << peer.url();
    const auto out = run(fmt::format("/usr/bin/python3 '{}' '{}' '{}' hello secure 2>&1",
                                     (testing::ws_peers_dir() / "ws_client.py").string(), peer.url(),
                                     (dir.path / "cert.pem").string()));
    if (out.text.find("No module named 'websockets'") != std::string::npos)
        GTEST_SKIP() << "python3-websockets is missing";
    EXPECT_EQ(out.text, "hello\nsecure\n");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by the client (1000 done)");
    // A plain client on the TLS port fails the TLS handshake and never counts as open.
    run(fmt::format("curl -s --max-time 5 -o /dev/null 'http://{}/'", peer.url().substr(6)));
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].summary.starts_with("TLS handshake failed: ")) << errors[0].summary;
    EXPECT_EQ(peer.wait_for(TrafficKind::open, 1).size(), 1u);
}

}  // namespace ws_server_test
}  // namespace tavrel::servers
