// WebSocket connections against python3-websockets peers on 127.0.0.1.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "engine/live/ws_session.hpp"
#include "engine/tests/live/live_peer.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::engine::live {
namespace {

namespace asio = boost::asio;

constexpr std::string_view server_script = R"PY(
# A WebSocket peer for the client tests: echo, a chosen subprotocol, Set-Cookie on the upgrade,
# a refused upgrade with a body, and closes with a code on demand.
import asyncio
import http
import sys

import websockets

port, mode = int(sys.argv[1]), sys.argv[2]


async def handler(ws, path=None):
    try:
        async for message in ws:
            if message == "close 4001":
                await ws.close(4001, "bye")
                return
            if message == "close 3500":
                await ws.close(3500, "")
                return
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass


async def refuse(path, headers):
    return http.HTTPStatus.FORBIDDEN, [], b"  \n no entry here \n"


async def main():
    options = {}
    if mode == "refuse":
        options["process_request"] = refuse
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
        return std::string(m->direction == http::Direction::sent ? "sent " : "got ") +
               std::string(http::enum_names(m->kind)[static_cast<std::size_t>(m->kind)]) + " " +
               m->text.value_or(m->base64.value_or(""));
    if (const auto* i = std::get_if<SessionError>(&*e)) return "error " + i->message;
    if (const auto* c = std::get_if<WsClosed>(&*e))
        return std::string(c->by_client ? "closed by client " : "closed ") +
               (c->code ? std::to_string(*c->code) + " " : "") + c->reason + (c->meaning ? " (" + *c->meaning + ")" : "");
    return "info";
}

core::Task<std::optional<WsEvent>> next_within(WsEventReceiver& events, std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto r = co_await (events.receive() || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::get<0>(r);
    co_return std::nullopt;
}

class WsSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Debian's python3, where python3-websockets is installed (not a PATH shim's).
        if (std::system(std::string(python + " -c 'import websockets' 2>/dev/null").c_str()) != 0)
            GTEST_FAIL() << "the test peer python3-websockets is not installed (see scripts/bootstrap)";
        std::ofstream(dir_.path / "ws_server.py") << server_script;
    }
    std::uint16_t start(std::string mode) {
        const auto port = testsupport::free_port();
        server_ = testsupport::Child({python, (dir_.path / "ws_server.py").string(),
                                      std::to_string(port), std::move(mode)});
        EXPECT_TRUE(testsupport::wait_for_port(port));
        return port;
    }
    Result<WsConnection> connect(std::string url, core::http::Headers headers = {}, http::CookieJar* jar = nullptr,
                                 std::stop_token stop = {}) {
        WsConnectRequest req{std::move(url), std::move(headers), stop};
        return asio::co_spawn(rt_.io(), ws_connect(std::move(req), cache_, http::ClientOptions{}, jar), asio::use_future)
            .get();
    }
    std::string next(WsConnection& c, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return text_of(asio::co_spawn(rt_.io(), next_within(c.events, limit), asio::use_future).get());
    }
    std::set<std::string> two(WsConnection& c) { return {next(c), next(c)}; }
    static std::string url(std::uint16_t port, std::string_view path = "/chat?room=1") {
        return "127.0.0.1:" + std::to_string(port) + std::string(path);
    }

    const std::string python = "/usr/bin/python3";
    testsupport::TempDir dir_;
    core::Runtime rt_{2, 1};
    http::TlsConfigCache cache_;
    testsupport::Child server_;
};

TEST_F(WsSession, HandshakeEchoAndCloseFromThisSide) {
    const auto port = start("echo");
    auto c = connect(url(port));
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_EQ(c->head.status, 101);
    EXPECT_EQ(c->head.status_text, "Switching Protocols");
    EXPECT_EQ(c->head.url, "ws://127.0.0.1:" + std::to_string(port) + "/chat?room=1");
    EXPECT_EQ(c->head.connection.method, "GET");
    ASSERT_GE(c->head.connection.request_headers.size(), 5u);
    EXPECT_EQ(c->head.connection.request_headers[0].value, "127.0.0.1:" + std::to_string(port));

    ASSERT_TRUE(send_ws_message(c->commands, workspace::WsText{"hello"}));
    // The echo of a send and the peer's answer race: compare them as a set.
    EXPECT_EQ(two(*c), (std::set<std::string>{"sent text hello", "got text hello"}));
    ASSERT_TRUE(send_ws_message(c->commands, workspace::WsBinary{"AAEC"}));
    EXPECT_EQ(two(*c), (std::set<std::string>{"sent binary AAEC", "got binary AAEC"}));
    ASSERT_TRUE(send_ws_message(c->commands, workspace::WsPing{}));
    EXPECT_EQ(two(*c), (std::set<std::string>{"sent ping dGF2cmVs", "got pong dGF2cmVs"}));

    ASSERT_TRUE(send_ws_message(c->commands, workspace::WsClose{4002, "done"}));
    ASSERT_TRUE(send_ws_message(c->commands, workspace::WsText{"late"}));
    EXPECT_EQ(next(*c), "error Not sent: the connection is closing");
    EXPECT_EQ(next(*c), "closed by client 4002 done (Defined by the application)");
    EXPECT_EQ(next(*c), "<none>");  // the channel ended after Closed
    EXPECT_FALSE(send_ws_message(c->commands, workspace::WsText{"after"}));
}

TEST_F(WsSession, ServerCloseCodesAndBadBinaryRefusedBeforeQueueing) {
    const auto port = start("echo");
    struct Case {
        std::string command, closed;
    };
    for (const auto& [command, closed] : {Case{"close 4001", "closed 4001 bye (Defined by the application)"},
                                          Case{"close 3500", "closed 3500  (Registered by a library or framework)"}}) {
        auto c = connect(url(port));
        ASSERT_TRUE(c) << c.error().message;
        auto bad = send_ws_message(c->commands, workspace::WsBinary{"AAE"});
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().message.starts_with("Binary payload is not valid base64: ")) << bad.error().message;
        ASSERT_TRUE(send_ws_message(c->commands, workspace::WsText{command}));
        EXPECT_EQ(next(*c), "sent text " + command);
        EXPECT_EQ(next(*c), closed);
    }
}

TEST_F(WsSession, SecondCloseIsASendFailure) {
    const auto port = start("echo");
    auto c = connect(url(port));
    ASSERT_TRUE(c) << c.error().message;
    ASSERT_TRUE(send_ws_message(c->commands, workspace::WsClose{}));
    ASSERT_TRUE(send_ws_message(c->commands, workspace::WsClose{}));
    const auto first = next(*c);
    if (first.starts_with("closed by client 1000")) GTEST_SKIP() << "the peer answered before the second close was taken";
    EXPECT_EQ(first, "error Send failed: WebSocket protocol error: Sending after closing is not allowed");
    EXPECT_EQ(next(*c), "closed Connection lost");
}

TEST_F(WsSession, SubprotocolChoice) {
    const auto port = start("chat");
    auto ok = connect(url(port), {{"Sec-WebSocket-Protocol", "other, chat"}});
    ASSERT_TRUE(ok) << ok.error().message;
    auto none = connect(url(port), {{"Sec-WebSocket-Protocol", "graphql-transport-ws"}});
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.starts_with("The server accepted none of the subprotocols asked for"))
        << none.error().message;
}

TEST_F(WsSession, RefusedUpgradeReportsStatusAndTrimmedBody) {
    const auto port = start("refuse");
    auto c = connect(url(port));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message, "Server rejected the WebSocket upgrade: 403 Forbidden — no entry here");
}

TEST_F(WsSession, SetCookieOnTheUpgradeGoesIntoTheJar) {
    const auto port = start("cookie");
    http::CookieJar jar;
    auto c = connect(url(port, "/"), {}, &jar);
    ASSERT_TRUE(c) << c.error().message;
    EXPECT_TRUE(c->head.cookies.empty());
    EXPECT_EQ(jar.cookie_header(http::CookieUrl{"http", "127.0.0.1", "/"}), "sid=abc");
}

TEST_F(WsSession, UrlRules) {
    EXPECT_TRUE(has_scheme("mailto:x"));
    EXPECT_TRUE(has_scheme("ws:"));
    EXPECT_FALSE(has_scheme("localhost:8080"));
    EXPECT_FALSE(has_scheme("example.com:abc"));
    EXPECT_FALSE(has_scheme("example/path"));
    struct Case {
        std::string_view in, out;
    };
    for (const auto& [in, out] : {Case{" localhost:8080/chat ", "ws://localhost:8080/chat"},
                                  Case{"https://example.com/x", "wss://example.com/x"},
                                  Case{"ws://example.com:80/", "ws://example.com/"},
                                  Case{"", "URL is empty"},
                                  Case{"  ", "URL is empty"},
                                  Case{"ftp://example.com/", "Unsupported WebSocket scheme 'ftp' (use ws or wss)"},
                                  Case{"mailto:x", "Unsupported WebSocket scheme 'mailto' (use ws or wss)"}}) {
        auto u = normalize_ws_url(in);
        EXPECT_EQ(u ? u->href() : u.error().message, out) << in;
    }
}

TEST_F(WsSession, CloseCodeMeanings) {
    EXPECT_EQ(close_code_meaning(1000), "Normal closure");
    EXPECT_EQ(close_code_meaning(1004), std::nullopt);
    EXPECT_EQ(close_code_meaning(1015), "TLS handshake failed");
    EXPECT_EQ(close_code_meaning(2000), std::nullopt);
    EXPECT_EQ(close_code_meaning(4999), "Defined by the application");
}

}  // namespace
}  // namespace tavrel::engine::live
