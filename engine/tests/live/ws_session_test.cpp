// WebSocket connections against python3-websockets peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/live/ws_session.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "engine/tests/live/live_peer.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::engine::live {
namespace {

namespace asio = boost::asio;

constexpr std::string_view server_script = R"PY(
# A WebSocket peer for the client tests: echo, a chosen subprotocol, Set-Cookie on the upgrade,
# a refused upgrade with a body, closes with a code on demand, wss with the given certificate, and
# a raw peer whose close frame carries the reserved code 1004, a raw peer that never answers, and
# raw peers that never end their side of the connection, and a raw peer that reads late.
import asyncio
import base64
import fcntl
import hashlib
import http
import ssl
import struct
import sys
import termios
import time

import websockets

port, mode = int(sys.argv[1]), sys.argv[2]
max_message = 64 * 1024 * 1024
max_frame = 16 * 1024 * 1024


def frames(message):
    # A long message as the fragments a client takes: none longer than the frame limit.
    return [message[i:i + max_frame] for i in range(0, len(message), max_frame)]


async def handler(ws, path=None):
    try:
        async for message in ws:
            if message == "close 4001":
                await ws.close(4001, "bye")
                return
            if message == "close 3500":
                await ws.close(3500, "")
                return
            if message == "too big":
                await ws.send(frames("b" * (max_message + 1)))
                continue
            await ws.send(frames(message) if len(message) > max_frame else message)
    except websockets.ConnectionClosed:
        pass


async def refuse(path, headers):
    return http.HTTPStatus.FORBIDDEN, [], b"  \n no entry here \n"


async def refuse_wide(path, headers):
    # The body between a no-break space and an ideographic space.
    return http.HTTPStatus.FORBIDDEN, [], "\u00a0no entry here\u3000".encode()


async def raw_upgrade(reader, writer):
    head = await reader.readuntil(b"\r\n\r\n")
    key = [line.split(b":", 1)[1].strip() for line in head.split(b"\r\n") if line.lower().startswith(b"sec-websocket-key:")][0]
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return head


async def read_client_frame(reader):
    # The payload of the client's next frame, unmasked (a short frame: length under 126).
    first, second = await reader.readexactly(2)
    mask = await reader.readexactly(4)
    return bytes(b ^ mask[i % 4] for i, b in enumerate(await reader.readexactly(second & 0x7F)))


async def raw_record(reader, writer):
    # The upgrade by hand, then the client's close frame is written to the file named after the
    # mode ("code reason", or "-" for a close without a body) and answered with an empty close,
    # or with none at all (the connection just ends) when the next argument is "drop".
    await raw_upgrade(reader, writer)
    await writer.drain()
    body = await read_client_frame(reader)
    with open(sys.argv[3], "w") as out:
        out.write("%d %s" % (struct.unpack("!H", body[:2])[0], body[2:].decode()) if body else "-")
    if len(sys.argv) <= 4 or sys.argv[4] != "drop":
        writer.write(b"\x88\x00")
        await writer.drain()
    writer.close()


async def raw_silent(reader, writer):
    # The upgrade by hand, then nothing: frames are read and never answered, a close included.
    await raw_upgrade(reader, writer)
    await writer.drain()
    while await reader.read(65536):
        pass
    writer.close()


async def raw_close_1004(reader, writer):
    # The upgrade by hand, then a close frame with the code named after the file (1004, which no
    # endpoint may send, when none is named; "none" for a close without a body) and the reason
    # after it; what the client answers is written to the file ("-" for an answer without a body).
    await raw_upgrade(reader, writer)
    code = sys.argv[4] if len(sys.argv) > 4 else "1004"
    reason = sys.argv[5].encode() if len(sys.argv) > 5 else b""
    sent = b"" if code == "none" else struct.pack("!H", int(code)) + reason
    writer.write(bytes([0x88, len(sent)]) + sent)
    await writer.drain()
    body = await read_client_frame(reader)
    with open(sys.argv[3], "w") as out:
        out.write("%d %s" % (struct.unpack("!H", body[:2])[0], body[2:].decode()) if body else "-")
    writer.close()


async def raw_text(reader, writer):
    # The upgrade by hand, then the text frames named by the path (hex, "~" between frames: the
    # first a text frame without FIN, the rest continuations, the last with FIN); then reads on,
    # and closes the socket once a close frame comes.
    head = await raw_upgrade(reader, writer)
    frames = [bytes.fromhex(h) for h in head.split(b" ")[1].decode().strip("/").split("~")]
    for i, body in enumerate(frames):
        fin = 0x80 if i == len(frames) - 1 else 0
        writer.write(bytes([fin | (1 if i == 0 else 0), len(body)]) + body)
    await writer.drain()
    while True:
        data = await reader.read(65536)
        if not data or data[0] == 0x88:
            break
    writer.close()


async def raw_hold(reader, writer):
    # The upgrade by hand, then what the path names, and the socket is held open for good, even
    # once the client ended its side: "/bad" sends a text frame that is not UTF-8, "/close" a close
    # frame 4001 bye, "/answer" answers the client's close frame with the same code and reason.
    head = await raw_upgrade(reader, writer)
    what = head.split(b" ")[1]
    if what == b"/bad":
        writer.write(b"\x81\x02\x68\xff")
    if what == b"/close":
        writer.write(b"\x88\x05" + struct.pack("!H", 4001) + b"bye")
    if what == b"/answer":
        body = await read_client_frame(reader)
        writer.write(bytes([0x88, len(body)]) + body)
    await writer.drain()
    while await reader.read(65536):
        pass
    await asyncio.Future()


async def raw_send(reader, writer):
    # The upgrade by hand, then what the path names, written at once and for the kernel to hold
    # until the client reads: "/frame/N" a text frame of N bytes and then the text frame "after",
    # "/flood/N" N text frames holding their numbers ("%08d"). Then reads on until a close frame.
    head = await raw_upgrade(reader, writer)
    what, count = head.split(b" ")[1].decode().strip("/").split("/")
    texts = ["f" * int(count), "after"] if what == "frame" else ["%08d" % i for i in range(int(count))]
    for text in texts:
        n = len(text)
        size = bytes([n]) if n < 126 else (b"\x7e" + struct.pack("!H", n) if n < 65536 else b"\x7f" + struct.pack("!Q", n))
        writer.write(b"\x81" + size + text.encode())
        await writer.drain()
    while True:
        data = await reader.read(65536)
        if not data or data[0] == 0x88:
            break
    writer.close()


async def raw_late(reader, writer):
    # The upgrade by hand, then no reading until the client's first frame bytes wait in the
    # socket: the time they were seen (Unix milliseconds) goes to the file named after the mode;
    # the frames are read 200 ms later, until the client closes.
    await raw_upgrade(reader, writer)
    await writer.drain()
    writer.transport.pause_reading()
    sock = writer.get_extra_info("socket")
    waiting = bytearray(4)
    while True:
        fcntl.ioctl(sock.fileno(), termios.FIONREAD, waiting)
        if struct.unpack("i", waiting)[0] > 0:
            break
        await asyncio.sleep(0.001)
    with open(sys.argv[3], "w") as out:
        out.write("%.3f" % (time.time() * 1000))
    await asyncio.sleep(0.2)
    writer.transport.resume_reading()
    while await reader.read(1 << 20):
        pass
    writer.close()
async def main():
    if mode in ("raw1004", "silent", "rawtext", "rawhold", "rawlate", "rawsend", "rawrecord"):
        handlers = {"raw1004": raw_close_1004, "silent": raw_silent, "rawtext": raw_text, "rawhold": raw_hold,
                    "rawlate": raw_late, "rawsend": raw_send, "rawrecord": raw_record}
        server = await asyncio.start_server(handlers[mode], "127.0.0.1", port)
        async with server:
            await asyncio.Future()
    options = {"max_size": max_message}
    if mode == "tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        options["ssl"] = context
    if mode == "refuse":
        options["process_request"] = refuse
    if mode == "refusewide":
        options["process_request"] = refuse_wide
    if mode == "chat":
        options["subprotocols"] = ["chat"]
    if mode == "cookie":
        options["extra_headers"] = [("Set-Cookie", "sid=abc; Path=/")]
    async with websockets.serve(handler, "127.0.0.1", port, **options):
        await asyncio.Future()


asyncio.run(main())
)PY";

std::string text_of(const std::optional<WsEvent>& e) {
    if (!e) return "<none>";
    if (const auto* m = std::get_if<http::WsMessage>(&*e))
        return std::string(m->incoming ? "got " : "sent ") +
               std::string(http::enum_names(m->kind)[static_cast<std::size_t>(m->kind)]) + " " +
               m->text.value_or(m->base64.value_or(""));
    if (const auto* i = std::get_if<WsError>(&*e)) return "error " + i->message;
    if (const auto* c = std::get_if<WsClosed>(&*e))
        return std::string(c->by_client ? "closed by client " : "closed ") +
               (c->code ? std::to_string(*c->code) + " " : "") + c->reason +
               (c->meaning ? " (" + *c->meaning + ")" : "");
    return "info";
}

core::Task<std::optional<WsEvent>> next_within(WsEventReceiver& events, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto r = co_await (events.receive() || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::get<0>(r);
    co_return std::nullopt;
}

class WsSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Debian's python3, where python3-websockets is installed (not a PATH shim's).
        if (std::system(std::string(python + " -c 'import websockets' 2>/dev/null").c_str()) != 0)
            GTEST_FAIL() << "the test peer python3-websockets is not installed (see scripts/bootstrap)";
        std::ofstream(dir_.path / "ws_server.py") << server_script;
    }
    std::uint16_t start(std::string mode, std::vector<std::string> extra = {}) {
        const auto port = testsupport::free_port();
        std::vector<std::string> argv{python, (dir_.path / "ws_server.py").string(), std::to_string(port),
                                      std::move(mode)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        servers_.emplace_back(std::move(argv));
        EXPECT_TRUE(testsupport::wait_for_port(port));
        return port;
    }
    Result<WsConnection> connect(std::string url, core::http::Headers headers = {}, http::CookieJar* jar = nullptr,
                                 std::stop_token stop = {}, http::ClientOptions options = {}) {
        WsConnectRequest req{std::move(url), std::move(headers), stop};
        return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                              ws_connect(std::move(req), cache_, std::move(options), jar), asio::use_future)
            .get();
    }
    std::string next(WsConnection& c, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return text_of(asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), next_within(c.events, limit),
                                      asio::use_future)
                           .get());
    }
    std::set<std::string> two(WsConnection& c) { return {next(c), next(c)}; }
    static std::string url(std::uint16_t port, std::string_view path = "/chat?room=1") {
        return "127.0.0.1:" + std::to_string(port) + std::string(path);
    }

    const std::string python = "/usr/bin/python3";
    testsupport::TempDir dir_;
    core::Runtime rt_{2, 1};
    http::TlsConfigCache cache_;
    std::vector<testsupport::Child> servers_;
};

TEST_F(WsSessionTest, HandshakeEchoAndCloseFromThisSide) {
    const auto port = start("echo");
    auto c = connect(url(port));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->head.status, 101);
    EXPECT_EQ(c->head.status_text, "Switching Protocols");
    EXPECT_EQ(c->head.url, "ws://127.0.0.1:" + std::to_string(port) + "/chat?room=1");
    EXPECT_EQ(c->head.connection.method, "GET");
    ASSERT_GE(c->head.connection.request_headers.size(), 5u);
    EXPECT_EQ(c->head.connection.request_headers[0].value, "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(c->head.connection.remote_ip, "127.0.0.1:" + std::to_string(port)) << "the peer with its port";
    // The connection in its order: the upgrade's head, the command sender, the events, the timing.
    const auto& [head, commands, events, timing] = *c;
    EXPECT_EQ(&head, &c->head);
    EXPECT_EQ(&timing, &c->timing);
    EXPECT_EQ(timing.redirect_ms, 0);
    EXPECT_EQ(timing.download_ms, 0);

    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsText{"hello"}));
    // The echo of a send and the peer's answer race: compare them as a set.
    EXPECT_EQ(two(*c), (std::set<std::string>{"sent text hello", "got text hello"}));
    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsBinary{"AAEC"}));
    EXPECT_EQ(two(*c), (std::set<std::string>{"sent binary AAEC", "got binary AAEC"}));
    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsPing{}));
    EXPECT_EQ(two(*c), (std::set<std::string>{"sent ping dGF2cmVs", "got pong dGF2cmVs"}));

    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsClose{4002, "done"}));
    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsText{"late"}));
    EXPECT_EQ(next(*c), "error Not sent: the connection is closing");
    EXPECT_EQ(next(*c), "closed by client 4002 done (Defined by the application)");
    EXPECT_EQ(next(*c), "<none>");  // the channel ended after Closed
    EXPECT_FALSE(WsSession::send(c->commands, workspace::WsText{"after"}));
}

// A close code goes out as given, whatever its value: 0 too, which the frame library would take
// for no code at all, and the ends of the 16-bit range.
TEST_F(WsSessionTest, ACloseCodeGoesOutAsGiven) {
    struct Case {
        workspace::WsClose close;
        std::string_view wire;  // what the peer read: "code reason"
    };
    const Case cases[] = {
        {{0, "zero"}, "0 zero"}, {{0, std::nullopt}, "0 "}, {{1, std::nullopt}, "1 "},
        {{}, "1000 "},           {{1005, "r"}, "1005 r"},   {{65535, "x"}, "65535 x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wire));
        const auto seen = dir_.path / ("close-" + std::to_string(&c - cases));
        const auto port = start("rawrecord", {seen.string()});
        auto conn = connect(url(port));
        ASSERT_TRUE(conn) << conn.error().message;
        ASSERT_TRUE(WsSession::send(conn->commands, c.close));
        EXPECT_EQ(next(*conn), "closed by client ");
        std::string written;
        (void)core::tests::wait_until([&] {
            std::ifstream in(seen);
            std::getline(in, written);
            return !written.empty();
        });
        EXPECT_EQ(written, c.wire);
    }
}

// After this side's close, a peer that answers with a close frame without a body gives Closed
// with no code and an empty reason; one that ends the connection without answering gives
// "Connection closed". Both by the client.
TEST_F(WsSessionTest, TheAnswerToThisSidesCloseIsReportedAsItCame) {
    for (const auto& [how, closed] :
         {std::pair{"answer", "closed by client "}, std::pair{"drop", "closed by client Connection closed"}}) {
        SCOPED_TRACE(how);
        const auto seen = dir_.path / (std::string("answer-") + how);
        const auto port = start("rawrecord", {seen.string(), how});
        auto c = connect(url(port));
        ASSERT_TRUE(c) << c.error().message;
        ASSERT_TRUE(WsSession::send(c->commands, workspace::WsClose{}));
        EXPECT_EQ(next(*c), closed);
        EXPECT_EQ(next(*c), "<none>");
    }
}

// Whoever sees Closed finds the connection closed: a send right after the event is refused,
// however soon it comes (the session's task may still be ending). Repeated to catch the race.
TEST_F(WsSessionTest, ASendRightAfterClosedIsRefused) {
    const auto port = start("echo");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto c = connect(url(port));
        ASSERT_TRUE(c) << c.error().message;
        ASSERT_TRUE(WsSession::send(c->commands, workspace::WsClose{4002, "done"}));
        ASSERT_EQ(next(*c), "closed by client 4002 done (Defined by the application)");
        EXPECT_FALSE(WsSession::send(c->commands, workspace::WsText{"after"}));
    }
}

TEST_F(WsSessionTest, ServerCloseCodesAndBadBinaryRefusedBeforeQueueing) {
    const auto port = start("echo");
    struct Case {
        std::string command, closed;
    };
    for (const auto& [command, closed] : {Case{"close 4001", "closed 4001 bye (Defined by the application)"},
                                          Case{"close 3500", "closed 3500  (Registered by a library or framework)"}}) {
        auto c = connect(url(port));
        ASSERT_TRUE(c) << c.error().message;
        auto bad = WsSession::send(c->commands, workspace::WsBinary{"AAE"});
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().message.starts_with("Binary payload is not valid base64: ")) << bad.error().message;
        ASSERT_TRUE(WsSession::send(c->commands, workspace::WsText{command}));
        EXPECT_EQ(next(*c), "sent text " + command);
        EXPECT_EQ(next(*c), closed);
    }
}

// A close reason longer than a close frame holds is refused before it is queued, and the
// connection stays usable; the close code itself goes out as given.
TEST_F(WsSessionTest, ALongCloseReasonIsRefusedBeforeQueueing) {
    const auto port = start("echo");
    auto c = connect(url(port));
    ASSERT_TRUE(c) << c.error().message;
    auto bad = WsSession::send(c->commands, workspace::WsClose{1001, std::string(124, 'r')});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "The close reason is 124 bytes long; a close frame holds at most 123");
    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsText{"still open"}));
    EXPECT_EQ(two(*c), (std::set<std::string>{"sent text still open", "got text still open"}));
    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsClose{1001, std::string(123, 'r')}));
    EXPECT_EQ(next(*c), "closed by client 1001 " + std::string(123, 'r') +
                            " (Going away (the server is shutting down, or the page left))");
}

// The peer never answers the close, so the second close always meets a connection that is closing.
TEST_F(WsSessionTest, SecondCloseIsASendFailure) {
    const auto port = start("silent");
    auto c = connect(url(port));
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsClose{}));
    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsClose{}));
    EXPECT_EQ(next(*c), "error Send failed: WebSocket protocol error: Sending after closing is not allowed");
    EXPECT_EQ(next(*c), "closed Connection lost");
}

// A header name goes out trimmed of Unicode white space; one that trims to nothing is dropped.
TEST_F(WsSessionTest, HeaderNamesAreTrimmedOfUnicodeSpace) {
    const auto port = start("echo");
    auto c = connect(url(port), {{"\u00A0X-Trace\u3000", "1"}, {"\u2003", "dropped"}});
    ASSERT_TRUE(c) << c.error().message;
    const auto& sent = c->head.connection.request_headers;
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(sent[5], (core::http::Header{"X-Trace", "1"}));
    EXPECT_EQ(sent[6].name, "User-Agent");
}

TEST_F(WsSessionTest, SubprotocolChoice) {
    const auto port = start("chat");
    auto ok = connect(url(port), {{"Sec-WebSocket-Protocol", "other, chat"}});
    ASSERT_TRUE(ok) << ok.error().message;
    auto none = connect(url(port), {{"Sec-WebSocket-Protocol", "graphql-transport-ws"}});
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.starts_with("The server accepted none of the subprotocols asked for"))
        << none.error().message;
}

TEST_F(WsSessionTest, RefusedUpgradeReportsStatusAndTrimmedBody) {
    for (const auto* mode : {"refuse", "refusewide"}) {
        const auto port = start(mode);
        auto c = connect(url(port));
        ASSERT_FALSE(c) << mode;
        EXPECT_EQ(c.error().message, "Server rejected the WebSocket upgrade: 403 Forbidden — no entry here") << mode;
    }
}

TEST_F(WsSessionTest, SetCookieOnTheUpgradeGoesIntoTheJar) {
    const auto port = start("cookie");
    http::CookieJar jar;
    auto c = connect(url(port, "/"), {}, &jar);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_TRUE(c->head.cookies.empty());
    EXPECT_EQ(jar.cookie_header(http::CookieUrl{"http", "127.0.0.1", "/"}), "sid=abc");
}

TEST_F(WsSessionTest, WssAndTunnelsThroughTinyproxy) {
    const auto cert = http::testing::make_cert(dir_.path, "ws", "localhost", "IP:127.0.0.1");
    const auto tls_port = start("tls", {cert.cert.string(), cert.key.string()});
    http::ClientOptions trusted;
    trusted.tls_files.ca_cert_path = cert.cert.string();
    auto secure = connect("wss://127.0.0.1:" + std::to_string(tls_port) + "/s", {}, nullptr, {}, trusted);
    ASSERT_TRUE(secure) << secure.error().message;
    ASSERT_TRUE(secure->head.tls);
    EXPECT_TRUE(secure->head.tls->version.starts_with("TLS 1.")) << secure->head.tls->version;
    ASSERT_TRUE(WsSession::send(secure->commands, workspace::WsText{"over tls"}));
    EXPECT_EQ(two(*secure), (std::set<std::string>{"sent text over tls", "got text over tls"}));
    auto untrusted = connect("wss://127.0.0.1:" + std::to_string(tls_port) + "/s");
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, http::ErrorKind::tls) << untrusted.error().message;

    // Loopback targets never go through a proxy: they are named in IPv4-mapped IPv6 form.
    const auto tinyproxy = testsupport::find_program("tinyproxy");
    if (tinyproxy.empty()) GTEST_FAIL() << "the test peer tinyproxy is not installed (see scripts/bootstrap)";
    const auto proxy_port = testsupport::free_port();
    std::ofstream(dir_.path / "tinyproxy.conf")
        << fmt::format("Port {}\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\nDisableViaHeader Yes\n", proxy_port);
    servers_.emplace_back(std::vector<std::string>{tinyproxy, "-d", "-c", (dir_.path / "tinyproxy.conf").string()},
                          dir_.path / "tinyproxy.log");
    ASSERT_TRUE(testsupport::wait_for_port(proxy_port));
    const auto echo_port = start("echo");
    http::ClientOptions proxied;
    proxied.proxy.http = http::ProxyUrl{"127.0.0.1", std::nullopt, std::nullopt, proxy_port};
    proxied.proxy.https = proxied.proxy.http;
    proxied.tls_files.verify_tls = false;
    struct Case {
        std::string url;
        bool tls;
    };
    for (const auto& [target, tls] : {Case{fmt::format("ws://[::ffff:127.0.0.1]:{}/chat?room=1", echo_port), false},
                                      Case{fmt::format("wss://[::ffff:127.0.0.1]:{}/s", tls_port), true}}) {
        SCOPED_TRACE(target);
        auto c = connect(target, {}, nullptr, {}, proxied);
        ASSERT_TRUE(c) << c.error().message;
        EXPECT_EQ(c->head.connection.proxy, fmt::format("127.0.0.1:{}", proxy_port));
        EXPECT_EQ(c->head.tls.has_value(), tls);
        ASSERT_TRUE(WsSession::send(c->commands, workspace::WsText{"tunnelled"}));
        EXPECT_EQ(two(*c), (std::set<std::string>{"sent text tunnelled", "got text tunnelled"}));
    }
}

TEST_F(WsSessionTest, SixtyFourMebibyteMessagesGoBothWaysAndOneByteMoreEndsTheConnection) {
    const auto port = start("echo");
    auto c = connect(url(port));
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsText{std::string(ws_max_message_bytes, 'a')}));
    std::set<std::pair<bool, std::size_t>> seen;
    for (int i = 0; i < 2; ++i) {
        auto e = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                next_within(c->events, std::chrono::seconds(60)), asio::use_future)
                     .get();
        ASSERT_TRUE(e && std::holds_alternative<http::WsMessage>(*e)) << text_of(e);
        const auto& m = std::get<http::WsMessage>(*e);
        EXPECT_EQ(m.size, ws_max_message_bytes);
        ASSERT_TRUE(m.text);
        EXPECT_TRUE(std::all_of(m.text->begin(), m.text->end(), [](char ch) { return ch == 'a'; }));
        seen.insert({m.incoming, m.text->size()});
    }
    // The echo of a sent message shows a preview; a received one comes whole.
    EXPECT_EQ(seen, (std::set<std::pair<bool, std::size_t>>{{false, 16384}, {true, ws_max_message_bytes}}));

    // The peer pings every 20 s: on a slow machine one may come between the events this test reads.
    auto next_but_pings = [&](std::chrono::milliseconds limit) {
        for (;;)
            if (auto e = next(*c, limit); !e.starts_with("got ping ")) return e;
    };
    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsText{"too big"}));
    EXPECT_EQ(next_but_pings(std::chrono::seconds(10)), "sent text too big");
    const auto refused = next_but_pings(std::chrono::seconds(60));
    EXPECT_TRUE(refused.starts_with("error Space limit exceeded: ")) << refused;
    EXPECT_EQ(next_but_pings(std::chrono::seconds(10)), "closed Connection lost");
}

// A frame may hold 16 MiB: the last byte allowed arrives as a message and the connection goes on;
// one byte more is refused (Beast answers with 1009) and ends the connection.
TEST_F(WsSessionTest, AFrameOfSixteenMebibytesArrivesAndOneByteMoreEndsTheConnection) {
    const auto port = start("rawsend");
    auto allowed = connect(url(port, "/frame/" + std::to_string(ws_max_frame_bytes)));
    ASSERT_TRUE(allowed) << allowed.error().message;
    auto e = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                            next_within(allowed->events, std::chrono::seconds(60)), asio::use_future)
                 .get();
    const auto* m = e ? std::get_if<http::WsMessage>(&*e) : nullptr;
    ASSERT_TRUE(m) << text_of(e);
    EXPECT_TRUE(m->incoming);
    EXPECT_EQ(m->size, ws_max_frame_bytes);
    EXPECT_EQ(next(*allowed), "got text after");

    auto refused = connect(url(port, "/frame/" + std::to_string(ws_max_frame_bytes + 1)));
    ASSERT_TRUE(refused) << refused.error().message;
    const auto error = next(*refused, std::chrono::seconds(60));
    EXPECT_TRUE(error.starts_with("error Space limit exceeded: ")) << error;
    EXPECT_EQ(next(*refused), "closed Connection lost");
}

core::Task<std::vector<std::string>> take_texts(WsEventReceiver& events, std::size_t n) {
    std::vector<std::string> got;
    while (got.size() < n) {
        auto e = co_await events.receive();
        if (!e) break;
        const auto* m = std::get_if<http::WsMessage>(&*e);
        got.push_back(m && m->text ? *m->text : text_of(e));
    }
    co_return got;
}

// An owner that takes no events holds the peer back: the connection stops reading frames once
// its queue holds the bound, and goes on as the owner takes them, until every message has
// arrived, in order.
TEST_F(WsSessionTest, AnOwnerThatFallsBehindHoldsThePeerBackAndLosesNothing) {
    const auto port = start("rawsend");
    const std::size_t n = 3 * session_event_bound.values;
    auto c = connect(url(port, "/flood/" + std::to_string(n)));
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_TRUE(core::tests::wait_until([&] { return c->events.queued() >= session_event_bound.values; },
                                        std::chrono::seconds(30)))
        << "the queue holds " << c->events.queued();
    EXPECT_EQ(c->events.queued(), session_event_bound.values);
    const auto got =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), take_texts(c->events, n), asio::use_future)
            .get();
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], fmt::format("{:08}", i));
}

// The echo of a sent message is timed the moment before sending, not when the last byte went out:
// a 32 MiB text to a peer that reads it late is echoed with a time before the peer saw its first
// bytes.
TEST_F(WsSessionTest, TheEchoOfASendIsTimedBeforeTheSend) {
    const auto seen = dir_.path / "first-bytes";
    const auto port = start("rawlate", {seen.string()});
    auto c = connect(url(port));
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_TRUE(WsSession::send(c->commands, workspace::WsText{std::string(32 * 1024 * 1024, 'a')}));
    auto e = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                            next_within(c->events, std::chrono::seconds(60)), asio::use_future)
                 .get();
    ASSERT_TRUE(e && std::holds_alternative<http::WsMessage>(*e)) << text_of(e);
    const auto& echo = std::get<http::WsMessage>(*e);
    EXPECT_FALSE(echo.incoming);
    EXPECT_EQ(echo.size, 32u * 1024 * 1024);
    std::ifstream in(seen);
    double first_bytes_ms = 0;
    ASSERT_TRUE(in >> first_bytes_ms) << "the peer wrote no time";
    EXPECT_LE(echo.timestamp, first_bytes_ms);
}

TEST_F(WsSessionTest, AReservedCloseCodeFromThePeerIsAnsweredAsAProtocolViolation) {
    const auto answer = dir_.path / "answer.txt";
    const auto port = start("raw1004", {answer.string()});
    auto c = connect(url(port));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(next(*c), "closed 1002 Protocol violation (Protocol error)");
    std::string written;
    (void)core::tests::wait_until([&] {
        std::ifstream in(answer);
        std::getline(in, written);
        return !written.empty();
    });
    EXPECT_EQ(written, "1002 Protocol violation");
}

// The codes a peer may not put in a close frame are 0 to 999, 1004, 1005, 1006, 1014, 1015, 1016 to
// 2999 and 5000 and above: each end of each range, and its neighbours, from a peer that sends it.
TEST_F(WsSessionTest, EachEndOfTheReservedCloseCodesIsAProtocolViolation) {
    const std::pair<int, bool> codes[] = {
        {999, true},  {1000, false}, {1003, false}, {1004, true},  {1005, true},
        {1006, true}, {1007, false}, {1013, false}, {1014, true},  {1015, true},
        {1016, true}, {2999, true},  {3000, false}, {4999, false}, {5000, true},
    };
    for (const auto& [code, reserved] : codes) {
        SCOPED_TRACE(code);
        const auto answer = dir_.path / ("answer-" + std::to_string(code));
        const auto port = start("raw1004", {answer.string(), std::to_string(code)});
        auto c = connect(url(port));
        ASSERT_TRUE(c) << c.error().message;
        const auto closed = next(*c);
        if (reserved) EXPECT_EQ(closed, "closed 1002 Protocol violation (Protocol error)");
        else EXPECT_TRUE(closed.starts_with("closed " + std::to_string(code))) << closed;
        std::string written;
        (void)core::tests::wait_until([&] {
            std::ifstream in(answer);
            std::getline(in, written);
            return !written.empty();
        });
        EXPECT_EQ(written, reserved ? "1002 Protocol violation" : std::to_string(code) + " ");
    }
}

// The answer to the peer's close repeats its code and reason, a close without a body is answered
// by one without a body, and a code no endpoint may send by 1002 "Protocol violation".
TEST_F(WsSessionTest, ThePeersCloseIsAnsweredWithItsCodeAndReason) {
    struct Case {
        std::string code, reason;
        std::string closed;  // the event
        std::string answer;  // what the peer read back
    };
    const Case cases[] = {
        {"4001", "bye", "closed 4001 bye (Defined by the application)", "4001 bye"},
        {"1000", "", "closed 1000  (Normal closure)", "1000 "},
        {"3500", "done for now", "closed 3500 done for now (Registered by a library or framework)",
         "3500 done for now"},
        {"none", "", "closed ", "-"},
        {"5000", "late", "closed 1002 Protocol violation (Protocol error)", "1002 Protocol violation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code + " " + c.reason);
        const auto answer = dir_.path / ("answer-" + c.code);
        const auto port = start("raw1004", {answer.string(), c.code, c.reason});
        auto conn = connect(url(port));
        ASSERT_TRUE(conn) << conn.error().message;
        EXPECT_EQ(next(*conn), c.closed);
        std::string written;
        ASSERT_TRUE(core::tests::wait_until([&] {
            std::ifstream in(answer);
            std::getline(in, written);
            return !written.empty();
        }));
        EXPECT_EQ(written, c.answer);
    }
}

// A received text is shown as it came only because it is valid UTF-8: a text frame that is not,
// whole or split between frames, ends the connection before any of it is shown.
TEST_F(WsSessionTest, ReceivedTextIsValidUtf8OrEndsTheConnection) {
    const auto port = start("rawtext");
    struct Case {
        std::string frames;
        std::vector<std::string> events;
    };
    const std::vector<std::string> refused{"error UTF-8 encoding error: The WebSocket frame payload was not valid utf8",
                                           "closed Connection lost"};
    for (const auto& c : {Case{"68c3a9", {"got text hé"}}, Case{"68c3~a9", {"got text hé"}}, Case{"68c328", refused},
                          Case{"68c3~28", refused}, Case{"68ff", refused}}) {
        SCOPED_TRACE(c.frames);
        auto conn = connect(url(port, "/" + c.frames));
        ASSERT_TRUE(conn) << conn.error().message;
        std::vector<std::string> got;
        for (std::size_t i = 0; i < c.events.size(); ++i) got.push_back(next(*conn));
        EXPECT_EQ(got, c.events);
    }

    // What this side sends is shown with U+FFFD for bytes that are not UTF-8, wherever they sit
    // (this peer reads and never answers).
    auto conn = connect(url(port, "/68"));
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(next(*conn), "got text h");
    struct Sent {
        std::string text, shown;
    };
    for (const auto& [text, shown] :
         {Sent{"abcdefgh", "abcdefgh"}, Sent{"abcdefg\xff", "abcdefg\uFFFD"}, Sent{"abcdefgh\xff", "abcdefgh\uFFFD"},
          Sent{"\xc3", "\uFFFD"}, Sent{"h\xc3\xa9 and more", "h\xc3\xa9 and more"}}) {
        ASSERT_TRUE(WsSession::send(conn->commands, workspace::WsText{text}));
        EXPECT_EQ(next(*conn), "sent text " + shown) << text;
    }
}

// A peer that never ends its side of the connection holds nothing up: whether it broke the
// protocol, closed first, answered this side's close, or never answered it, the connection ends
// with its Closed within the close wait, all four at once.
TEST_F(WsSessionTest, APeerThatNeverEndsItsSideStillGivesTheClosed) {
    const auto hold = start("rawhold");
    const auto silent = start("silent");
    struct Case {
        std::uint16_t port;
        std::string path;
        bool close_first;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases{
        {hold,
         "/bad",
         false,
         {"error UTF-8 encoding error: The WebSocket frame payload was not valid utf8", "closed Connection lost"}},
        {hold, "/close", false, {"closed 4001 bye (Defined by the application)"}},
        {hold, "/answer", true, {"closed by client 4002 done (Defined by the application)"}},
        {silent, "/", true, {"closed by client Server did not answer the close request"}},
    };
    std::vector<WsConnection> conns;
    for (const auto& c : cases) {
        auto conn = connect(url(c.port, c.path));
        ASSERT_TRUE(conn) << conn.error().message;
        if (c.close_first) ASSERT_TRUE(WsSession::send(conn->commands, workspace::WsClose{4002, "done"}));
        conns.push_back(std::move(*conn));
    }
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(ws_close_wait) + std::chrono::seconds(2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        std::vector<std::string> got;
        for (std::size_t n = 0; n < cases[i].events.size(); ++n) got.push_back(next(conns[i], limit));
        EXPECT_EQ(got, cases[i].events);
        EXPECT_EQ(next(conns[i], std::chrono::seconds(1)), "<none>");  // the channel ended after Closed
    }
}

TEST_F(WsSessionTest, UrlRules) {
    EXPECT_TRUE(has_scheme("mailto:x"));
    EXPECT_TRUE(has_scheme("ws:"));
    EXPECT_FALSE(has_scheme("localhost:8080"));
    EXPECT_FALSE(has_scheme("example.com:abc"));
    EXPECT_FALSE(has_scheme("example/path"));
    struct Case {
        std::string_view in, out;
    };
    for (const auto& [in, out] :
         {Case{" localhost:8080/chat ", "ws://localhost:8080/chat"},
          Case{"https://example.com/x", "wss://example.com/x"},
          Case{"HTTP://user:pw@example.com:8080/a?b#c", "ws://user:pw@example.com:8080/a?b#c"},
          Case{"ws://example.com:80/", "ws://example.com/"}, Case{"", "URL is empty"}, Case{"  ", "URL is empty"},
          // White space is Unicode's: a no-break or ideographic space around a pasted address.
          Case{"\u00A0ws://example.com/a\u3000", "ws://example.com/a"}, Case{"\u2003\u00A0", "URL is empty"},
          Case{"\u00A0 x.test:81", "ws://x.test:81/"},
          Case{"ftp://example.com/", "Unsupported WebSocket scheme 'ftp' (use ws or wss)"},
          Case{"mailto:x", "Unsupported WebSocket scheme 'mailto' (use ws or wss)"}}) {
        auto u = normalize_ws_url(in);
        EXPECT_EQ(u ? u->href() : u.error().message, out) << in;
    }
}

// Each end of each range of codes with a meaning, and its neighbours.
TEST_F(WsSessionTest, CloseCodeMeanings) {
    const std::pair<std::uint16_t, std::optional<std::string_view>> cases[] = {
        {999, std::nullopt},
        {1000, "Normal closure"},
        {1004, std::nullopt},
        {1015, "TLS handshake failed"},
        {1016, std::nullopt},
        {2000, std::nullopt},
        {2999, std::nullopt},
        {3000, "Registered by a library or framework"},
        {3999, "Registered by a library or framework"},
        {4000, "Defined by the application"},
        {4999, "Defined by the application"},
        {5000, std::nullopt},
    };
    for (const auto& [code, meaning] : cases) EXPECT_EQ(close_code_meaning(code), meaning) << code;
}

}  // namespace
}  // namespace tavrel::engine::live
