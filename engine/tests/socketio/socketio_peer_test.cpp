// The Socket.IO client against real servers under node: socket.io 4.8 (over WebSocket and
// long-polling, a polling-only one, one that stops answering) and socket.io 2. The servers come
// from engine/tests/peers-sio (installed by the npm ci of scripts/bootstrap).
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "engine/live/open_socket.hpp"
#include "engine/socketio/connect.hpp"
#include "engine/socketio/transport.hpp"
#include "engine/tests/socketio/sio_test_support.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::socketio {
namespace {

namespace asio = boost::asio;
using testing::next_line;
using workspace::SocketIoTransport;

std::filesystem::path peers_dir() { return std::filesystem::path(__FILE__).parent_path().parent_path() / "peers-sio"; }

// A node server of the peers folder on a port it chose itself (told on its first line, so no other
// test can take the port between its choice and the listen); `port` stays 0 when it could not start.
struct NodePeer {
    std::uint16_t port = 0;
    std::unique_ptr<testsupport::ShellLines> child;
    NodePeer(const std::string& script, std::vector<std::string> args = {}) {
        const auto node = testsupport::find_program("node");
        if (node.empty() || !std::filesystem::exists(peers_dir() / "node_modules" / "socket.io")) return;
        std::string command = "exec '" + node + "' '" + (peers_dir() / script).string() + "' 0";
        for (const auto& a : args) command += " '" + a + "'";
        child = std::make_unique<testsupport::ShellLines>(command);
        // Node under a loaded sanitizer run can take many seconds to load socket.io; the line (or
        // the end of the output when node fails) ends the wait.
        const auto first = child->next_line(std::chrono::seconds(60));
        if (first && first->starts_with("listening ")) port = static_cast<std::uint16_t>(std::stoi(first->substr(10)));
    }
    std::string url(std::string_view path = "") const { return fmt::format("http://127.0.0.1:{}{}", port, path); }
};

#define REQUIRE_PEER(peer) \
    if ((peer).port == 0) GTEST_FAIL() << "the node test peers are not installed (see scripts/bootstrap)"

class SocketIoPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new NodePeer("sio4_server.js");
        polling_only = new NodePeer("sio4_server.js", {"polling"});
    }
    static void TearDownTestSuite() {
        delete server;
        delete polling_only;
    }
    static inline NodePeer* server = nullptr;
    static inline NodePeer* polling_only = nullptr;

    http::Result<live::SocketSession> connect(SocketIoConnectRequest r, http::ClientOptions options = {}) {
        return asio::co_spawn(::tavrel::core::runtime::fresh_strand(where_),
                              socketio_connect(std::move(r), cache_, std::move(options), nullptr), asio::use_future)
            .get();
    }
    static SocketIoConnectRequest request(std::string url, SocketIoTransport transport) {
        SocketIoConnectRequest r;
        r.url = std::move(url);
        r.transport = transport;
        return r;
    }
    std::string line(live::SocketSession& s) { return next_line(rt_, s.events); }
    static void emit(live::SocketSession& s, std::string event, std::string args, bool ack = false,
                     std::optional<std::string> base64 = std::nullopt) {
        ASSERT_TRUE(
            live::SocketSession::send(s.commands, workspace::SocketOutgoing{workspace::SocketEmit{
                                                      std::move(event), std::move(args), std::move(base64), ack}})
                .has_value());
    }

    core::Runtime& rt_ = testing::shared_runtime();
    // Where sessions are opened: the shared context, or a lane (one thread) as the desktop program
    // opens the page's.
    asio::any_io_executor where_ = rt_.io().get_executor();
    http::TlsConfigCache cache_;
};

TEST_F(SocketIoPeer, EventsAcknowledgementsAndBinaryOverEachTransport) {
    REQUIRE_PEER(*server);
    struct Case {
        SocketIoTransport transport;
        std::string label, name;
    };
    const Case cases[] = {{SocketIoTransport::websocket, "WebSocket", "websocket"},
                          {SocketIoTransport::polling, "HTTP long-polling", "polling"},
                          {SocketIoTransport::auto_, "WebSocket", "websocket"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = request(server->url(), c.transport);
        r.auto_ack_args = std::vector<Json>{"ok", 2};
        r.headers = {{"X-Trace", "t-1"}, {"Content-Type", "text/x"}, {"CONTENT-LENGTH", "9"}};
        auto s = connect(std::move(r));
        ASSERT_TRUE(s.has_value()) << s.error().message;
        EXPECT_EQ(s->protocol, "Socket.IO over " + c.label);
        EXPECT_TRUE(s->remote_addr.starts_with("127.0.0.1:")) << s->remote_addr;
        ASSERT_TRUE(s->response_head.has_value());
        EXPECT_TRUE(line(*s).starts_with("info Joined / as "));
        EXPECT_EQ(line(*s), fmt::format("got hello [\"/\",{{\"transport\":\"{}\"}}]", c.name));

        emit(*s, "echo", "[\"hi\",{\"n\":1}]", true);
        EXPECT_EQ(line(*s), "sent echo [\"hi\",{\"n\":1}] (asks for an acknowledgement (#1))");
        EXPECT_EQ(line(*s), "got echo [\"hi\",{\"n\":1}]");
        EXPECT_EQ(line(*s), "got - [\"got\",\"hi\",{\"n\":1}] (acknowledgement of #1)");

        // Binary from the server, and to it (with the server's binary acknowledgement).
        emit(*s, "bin", "");
        EXPECT_EQ(line(*s), "sent bin []");
        EXPECT_EQ(line(*s), "got file [{\"base64\":\"AQIDBAU=\",\"bytes\":5},\"name.bin\"]");
        emit(*s, "upload", "", true, "AAEC");
        EXPECT_EQ(line(*s), "sent upload [{\"base64\":\"AAEC\",\"bytes\":3}] (asks for an acknowledgement (#2))");
        EXPECT_EQ(line(*s), "got uploaded [{\"bytes\":[0,1,2]}]");
        EXPECT_EQ(line(*s), "got - [{\"base64\":\"AgEA\",\"bytes\":3}] (acknowledgement of #2)");

        // The server asks; the automatic acknowledgement answers; the server shows the answer.
        emit(*s, "ask", "");
        EXPECT_EQ(line(*s), "sent ask []");
        const auto question = line(*s);
        EXPECT_TRUE(question.starts_with("got question [\"q1\"] (asks for an acknowledgement (#")) << question;
        EXPECT_TRUE(line(*s).starts_with("sent - [\"ok\",2] (acknowledgement of #"));
        EXPECT_EQ(line(*s), "got answered [\"ok\",2]");

        // Content-Type and Content-Length never go out; other headers do.
        emit(*s, "headers", "", true);
        EXPECT_EQ(line(*s), "sent headers [] (asks for an acknowledgement (#3))");
        const auto headers = line(*s);
        EXPECT_NE(headers.find("\"x-trace\":\"t-1\""), std::string::npos) << headers;
        EXPECT_EQ(headers.find("text/x"), std::string::npos) << headers;

        s->commands = {};
        EXPECT_EQ(line(*s), "closed by client Disconnected");
        EXPECT_EQ(line(*s), "<none>");
    }
}

TEST_F(SocketIoPeer, NamespacesAuthAndTheServersOwnEnd) {
    REQUIRE_PEER(*server);
    auto chat = connect(request(server->url("/chat/"), SocketIoTransport::websocket));
    ASSERT_TRUE(chat.has_value()) << chat.error().message;
    EXPECT_TRUE(line(*chat).starts_with("info Joined /chat as "));
    EXPECT_EQ(line(*chat), "got hello [\"/chat\",{\"transport\":\"websocket\"}]");
    emit(*chat, "bye", "");
    EXPECT_EQ(line(*chat), "sent bye []");
    EXPECT_EQ(line(*chat), "closed The server disconnected this client");

    struct Case {
        std::string path;
        std::optional<Json> auth;
        std::string error;  // empty: joins
    };
    const Case cases[] = {
        {"/admin", std::nullopt, "The server refused to let this client join /admin: not authorized"},
        {"/admin", Json::parse(R"({"token":"wrong"})"),
         "The server refused to let this client join /admin: not authorized"},
        {"/admin", Json::parse(R"({"token":"s3cret"})"), ""},
        {"/nowhere", std::nullopt, "The server refused to let this client join /nowhere: Invalid namespace"},
    };
    for (const auto transport : {SocketIoTransport::websocket, SocketIoTransport::polling}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + (c.auth ? c.auth->dump() : ""));
            auto r = request(server->url(c.path), transport);
            r.auth = c.auth;
            auto s = connect(std::move(r));
            if (!c.error.empty()) {
                ASSERT_FALSE(s.has_value());
                EXPECT_EQ(s.error().message, c.error);
                EXPECT_EQ(s.error().kind, http::ErrorKind::protocol);
                continue;
            }
            ASSERT_TRUE(s.has_value()) << s.error().message;
            EXPECT_TRUE(line(*s).starts_with("info Joined /admin as "));
        }
    }
}

TEST_F(SocketIoPeer, LettingGoDisconnectsFromTheNamespaceOnEachTransport) {
    REQUIRE_PEER(*server);
    auto watcher = connect(request(server->url("/chat"), SocketIoTransport::websocket));
    ASSERT_TRUE(watcher.has_value()) << watcher.error().message;
    EXPECT_TRUE(line(*watcher).starts_with("info Joined /chat as "));
    EXPECT_TRUE(line(*watcher).starts_with("got hello"));
    emit(*watcher, "watch", "", true);
    EXPECT_EQ(line(*watcher), "sent watch [] (asks for an acknowledgement (#1))");
    EXPECT_EQ(line(*watcher), "got - [] (acknowledgement of #1)");
    for (const auto transport : {SocketIoTransport::websocket, SocketIoTransport::polling}) {
        SCOPED_TRACE(transport == SocketIoTransport::polling ? "polling" : "websocket");
        auto s = connect(request(server->url(), transport));
        ASSERT_TRUE(s.has_value()) << s.error().message;
        s->commands = {};
        // The server learns of the end from this side's DISCONNECT, not from a lost transport.
        EXPECT_EQ(line(*watcher), "got left [\"/\",\"client namespace disconnect\"]");
        EXPECT_TRUE(line(*s).starts_with("info Joined / as "));
    }
}

TEST_F(SocketIoPeer, PollingOnlyServer) {
    REQUIRE_PEER(*polling_only);
    auto s = connect(request(polling_only->url(), SocketIoTransport::auto_));
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(s->protocol, "Socket.IO over HTTP long-polling");
    EXPECT_EQ(line(*s), "info The server didn't take WebSocket (400 Bad Request); using HTTP long-polling");
    EXPECT_TRUE(line(*s).starts_with("info Joined / as "));
    EXPECT_EQ(line(*s), "got hello [\"/\",{\"transport\":\"polling\"}]");

    auto ws = connect(request(polling_only->url(), SocketIoTransport::websocket));
    ASSERT_FALSE(ws.has_value());
    EXPECT_TRUE(ws.error().message.starts_with("Server rejected the WebSocket upgrade: 400")) << ws.error().message;
}

TEST_F(SocketIoPeer, ServerThatStopsAnswering) {
    for (const auto transport : {SocketIoTransport::websocket, SocketIoTransport::polling}) {
        SCOPED_TRACE(transport == SocketIoTransport::polling ? "polling" : "websocket");
        // Pings every second, one more second to answer: a silent server is given up after 2 s.
        NodePeer frozen("sio4_server.js", {"all", "1000", "1000"});
        REQUIRE_PEER(frozen);
        auto s = connect(request(frozen.url(), transport));
        ASSERT_TRUE(s.has_value()) << s.error().message;
        EXPECT_TRUE(line(*s).starts_with("info Joined / as "));
        EXPECT_TRUE(line(*s).starts_with("got hello"));
        emit(*s, "freeze", "");
        EXPECT_EQ(line(*s), "sent freeze []");
        EXPECT_EQ(line(*s), "closed The server stopped answering (no ping for 2 s)");
    }
}

core::Task<std::optional<live::SessionEvent>> event_within(live::EventReceiver& events,
                                                           std::chrono::milliseconds limit) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto r = co_await (events.receive() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (r.index() == 0) co_return std::get<0>(r);
    co_return std::nullopt;
}

// The events up to the session's end, counted; the last one's line ("<none>" when nothing came
// for `quiet`: a session that never ends).
core::Task<std::pair<std::size_t, std::string>> count_until_closed(live::EventReceiver& events,
                                                                   std::chrono::milliseconds quiet) {
    for (std::size_t n = 0;; ++n) {
        auto e = co_await event_within(events, quiet);
        if (!e || std::holds_alternative<live::SessionClosed>(*e)) co_return std::pair{n, testing::line_of(e)};
    }
}

// The ping window's timer rings while events keep coming (its deadline has moved on by then), so
// the wake-ups in which it rings also carry events; a server that goes silent afterwards is still
// given up once the window passes.
TEST_F(SocketIoPeer, AServerGoingSilentAfterAStreamOfEventsIsFoundOut) {
    for (const auto transport : {SocketIoTransport::websocket, SocketIoTransport::polling}) {
        SCOPED_TRACE(transport == SocketIoTransport::polling ? "polling" : "websocket");
        // Pings every half second, one and a half seconds to answer: a client slowed down (a sanitizer
        // build on a busy machine) still answers in time, and a silent server is given up after 2 s.
        NodePeer streaming("sio4_server.js", {"all", "500", "1500"});
        REQUIRE_PEER(streaming);
        auto s = connect(request(streaming.url(), transport));
        ASSERT_TRUE(s.has_value()) << s.error().message;
        EXPECT_TRUE(line(*s).starts_with("info Joined / as "));
        EXPECT_TRUE(line(*s).starts_with("got hello"));
        // Three windows of events, so the timer rings at least twice meanwhile.
        emit(*s, "stream_then_freeze", "6000");
        EXPECT_EQ(line(*s), "sent stream_then_freeze [6000]");
        const auto [events, last] =
            asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                           count_until_closed(s->events, std::chrono::seconds(15)), asio::use_future)
                .get();
        EXPECT_GT(events, 1000u);
        EXPECT_EQ(last, "closed The server stopped answering (no ping for 2 s)");
    }
}

// On a lane every task of the session (the connection's, the pump, the session's) shares one
// thread: events, acknowledgements and the ping window still work over each transport.
TEST_F(SocketIoPeer, OnALaneEventsFlowAndASilentServerIsFoundOut) {
    where_ = rt_.lane();
    for (const auto transport : {SocketIoTransport::websocket, SocketIoTransport::polling}) {
        SCOPED_TRACE(transport == SocketIoTransport::polling ? "polling" : "websocket");
        NodePeer streaming("sio4_server.js", {"all", "500", "1500"});
        REQUIRE_PEER(streaming);
        auto r = request(streaming.url(), transport);
        r.auto_ack_args = std::vector<Json>{"ok"};
        auto s = connect(std::move(r));
        ASSERT_TRUE(s.has_value()) << s.error().message;
        EXPECT_TRUE(line(*s).starts_with("info Joined / as "));
        EXPECT_TRUE(line(*s).starts_with("got hello"));
        emit(*s, "echo", "[\"hi\"]", true);
        EXPECT_EQ(line(*s), "sent echo [\"hi\"] (asks for an acknowledgement (#1))");
        EXPECT_EQ(line(*s), "got echo [\"hi\"]");
        EXPECT_EQ(line(*s), "got - [\"got\",\"hi\"] (acknowledgement of #1)");
        emit(*s, "ask", "");
        EXPECT_EQ(line(*s), "sent ask []");
        EXPECT_TRUE(line(*s).starts_with("got question [\"q1\"] (asks for an acknowledgement (#"));
        EXPECT_TRUE(line(*s).starts_with("sent - [\"ok\"] (acknowledgement of #"));
        EXPECT_EQ(line(*s), "got answered [\"ok\"]");
        emit(*s, "stream_then_freeze", "6000");
        EXPECT_EQ(line(*s), "sent stream_then_freeze [6000]");
        const auto [events, last] =
            asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                           count_until_closed(s->events, std::chrono::seconds(15)), asio::use_future)
                .get();
        EXPECT_GT(events, 1000u);
        EXPECT_EQ(last, "closed The server stopped answering (no ping for 2 s)");
    }
}

core::Task<std::vector<std::string>> lines_until_closed(live::EventReceiver& events) {
    std::vector<std::string> got;
    for (;;) {
        auto e = co_await events.receive();
        got.push_back(testing::line_of(e));
        if (!e || std::holds_alternative<live::SessionClosed>(*e)) co_return got;
    }
}

// An owner that takes nothing for longer than the server's ping window holds a long-polling
// session back: the reader polls no more, the server's ping waits undelivered and the server ends
// the session over its missing answer. That end is what the session reports once the owner takes
// its events, after every event it had read, not a silence of its own making.
TEST_F(SocketIoPeer, AServerEndsASessionHeldPastItsPingWindow) {
    NodePeer quick("sio4_server.js", {"all", "300", "300"});
    REQUIRE_PEER(quick);
    auto watcher = connect(request(quick.url(), SocketIoTransport::websocket));
    ASSERT_TRUE(watcher.has_value()) << watcher.error().message;
    EXPECT_TRUE(line(*watcher).starts_with("info Joined / as "));
    EXPECT_TRUE(line(*watcher).starts_with("got hello"));
    emit(*watcher, "watch", "", true);
    EXPECT_EQ(line(*watcher), "sent watch [] (asks for an acknowledgement (#1))");
    EXPECT_EQ(line(*watcher), "got - [] (acknowledgement of #1)");

    auto s = connect(request(quick.url(), SocketIoTransport::polling));
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_TRUE(line(*s).starts_with("info Joined / as "));
    EXPECT_EQ(line(*s), "got hello [\"/\",{\"transport\":\"polling\"}]");
    const std::size_t n = 3 * live::session_event_bound.values;
    emit(*s, "flood", std::to_string(n));
    EXPECT_EQ(line(*watcher), "got left [\"/\",\"ping timeout\"]");

    const auto got =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), lines_until_closed(s->events), asio::use_future)
            .get();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front(), fmt::format("sent flood [{}]", n));
    std::size_t ticks = 0;
    for (std::size_t i = 1; i + 1 < got.size(); ++i) {
        if (got[i].starts_with("error Not sent: ")) continue;  // a pong after the end
        if (got[i] == "got done []") continue;
        ASSERT_EQ(got[i], fmt::format("got tick [{},\"payload\"]", ticks)) << i;
        ++ticks;
    }
    EXPECT_GE(ticks, live::session_event_bound.values);
    // The next poll is refused (or one still waiting when the server gave up brings its close).
    EXPECT_TRUE(got.back().starts_with("closed Connection closed (The server refused the Socket.IO session (400)") ||
                got.back() == "closed The server closed the session")
        << got.back();
}

TEST_F(SocketIoPeer, OlderAndOtherServers) {
    NodePeer old("sio2_server.js");
    REQUIRE_PEER(old);
    // Socket.IO 2 answers EIO=4 in its own framing: named for what it is.
    auto polled = connect(request(old.url(), SocketIoTransport::polling));
    ASSERT_FALSE(polled.has_value());
    EXPECT_EQ(polled.error().message, socketio2_message);
    EXPECT_EQ(polled.error().kind, http::ErrorKind::protocol);

    // Not a Socket.IO server at all, and no server.
    NodePeer plain("not_socketio_server.js");
    REQUIRE_PEER(plain);
    auto refused = connect(request(plain.url(), SocketIoTransport::polling));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "The server refused the Socket.IO session (200): hello world");
    // The older framing, in a successful answer, is a length in digits, ":" and an open packet;
    // anything short of that is no session.
    const struct {
        std::string query, message;
    } answers[] = {
        {"body=7:0", std::string(socketio2_message)},
        {"body=7:0&status=299", std::string(socketio2_message)},
        {"body=7:0&status=300", "The server refused the Socket.IO session (300): 7:0"},
        {"body=:0", "The server refused the Socket.IO session (200): :0"},
        {"body=7", "The server refused the Socket.IO session (200): 7"},
        {"body=7:", "The server refused the Socket.IO session (200): 7:"},
        {"body=7:4", "The server refused the Socket.IO session (200): 7:4"},
    };
    for (const auto& [query, message] : answers) {
        SCOPED_TRACE(query);
        auto answered = connect(request(plain.url("/?" + query), SocketIoTransport::polling));
        ASSERT_FALSE(answered.has_value());
        EXPECT_EQ(answered.error().message, message);
    }
    // A polling answer is read whole up to the response size limit: its 11 bytes fit a limit of 11,
    // not one of 10.
    for (const std::uint64_t limit : {11u, 10u}) {
        SCOPED_TRACE(limit);
        http::ClientOptions options;
        options.max_response_bytes = limit;
        auto bounded = connect(request(plain.url(), SocketIoTransport::polling), options);
        ASSERT_FALSE(bounded.has_value());
        EXPECT_EQ(bounded.error().message, limit == 11 ? "The server refused the Socket.IO session (200): hello world"
                                                       : "The server sent more than 10 bytes in one answer");
        EXPECT_EQ(bounded.error().kind, http::ErrorKind::protocol);
    }
    struct Case {
        std::string query, error;
        http::ErrorKind kind = http::ErrorKind::protocol;
    };
    const Case cases[] = {
        {"", fmt::format("This isn't a Socket.IO server (it sent \"{}…\")", std::string(80, 'w'))},
        {"?mode=binary", "This isn't a Socket.IO server (it sent binary data first)"},
        {"?mode=close", "The connection closed while joining / (code 1000 · bye)"},
        {"?mode=silent", "Waiting for the Socket.IO open packet timed out after 1s", http::ErrorKind::timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        http::ClientOptions options;
        options.timeout = std::chrono::seconds(1);
        auto upgraded = connect(request(plain.url("/" + c.query), SocketIoTransport::websocket), options);
        ASSERT_FALSE(upgraded.has_value());
        EXPECT_EQ(upgraded.error().message, c.error);
        EXPECT_EQ(upgraded.error().kind, c.kind);
    }

    auto closed = connect(request(fmt::format("127.0.0.1:{}", testsupport::free_port()), SocketIoTransport::auto_));
    ASSERT_FALSE(closed.has_value());
    EXPECT_EQ(closed.error().kind, http::ErrorKind::connect) << closed.error().message;
}

TEST_F(SocketIoPeer, TheOpenerOpensSocketIoRequests) {
    REQUIRE_PEER(*server);
    live::SocketOpenRequest open;
    open.kind = workspace::RequestKind::socketio;
    open.socketio = request(fmt::format("ws://127.0.0.1:{}/chat", server->port), SocketIoTransport::auto_);
    auto s = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                            live::open_socket_connection(std::move(open), {}, cache_), asio::use_future)
                 .get();
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(s->protocol, "Socket.IO over WebSocket");
    EXPECT_TRUE(line(*s).starts_with("info Joined /chat as "));
}

// The opener hands the workspace's jar to the Socket.IO handshake: its cookies go out, and none
// without a jar.
TEST_F(SocketIoPeer, TheOpenerSendsTheJarsCookies) {
    REQUIRE_PEER(*server);
    http::CookieJar jar;
    jar.store_response_cookies({"http", "127.0.0.1", "/"}, {"sid=j-42; Path=/"});
    for (http::CookieJar* given : {&jar, static_cast<http::CookieJar*>(nullptr)}) {
        SCOPED_TRACE(given ? "with the jar" : "without a jar");
        for (const auto transport : {SocketIoTransport::websocket, SocketIoTransport::polling}) {
            live::SocketOpenRequest open;
            open.kind = workspace::RequestKind::socketio;
            open.socketio = request(server->url(), transport);
            auto s = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                    live::open_socket_connection(std::move(open), {}, cache_, given), asio::use_future)
                         .get();
            ASSERT_TRUE(s.has_value()) << s.error().message;
            EXPECT_TRUE(line(*s).starts_with("info Joined / as "));
            EXPECT_TRUE(line(*s).starts_with("got hello "));
            emit(*s, "headers", "", true);
            EXPECT_EQ(line(*s), "sent headers [] (asks for an acknowledgement (#1))");
            const auto headers = line(*s);
            EXPECT_EQ(headers.find("\"cookie\":\"sid=j-42\"") != std::string::npos, given != nullptr) << headers;
            s->commands = {};
            EXPECT_EQ(line(*s), "closed by client Disconnected");
        }
    }
}

TEST(SocketIoUrl, EngineIoUrlAndNamespace) {
    struct Case {
        std::string_view text, path;
        std::string_view url;  // or the error
        std::string_view nsp;  // empty: must fail
    };
    const Case cases[] = {
        {"localhost:3000", "/socket.io/", "http://localhost:3000/socket.io/?EIO=4", "/"},
        {"wss://h/chat/?token=x#f", "/socket.io/", "https://h/socket.io/?token=x&EIO=4", "/chat"},
        {"ws://h/a/b//", "custom", "http://h/custom/?EIO=4", "/a/b"},
        {" http://h ", "/custom/", "http://h/custom/?EIO=4", "/"},
        {"https://h/", "", "https://h/?EIO=4", "/"},
        {"https://h", "/", "https://h/?EIO=4", "/"},
        {"https://h", "  ", "https://h/?EIO=4", "/"},
        {"ftp://h", "/socket.io/", "Unsupported scheme 'ftp' (use http, https, ws or wss)", ""},
        {"  ", "/socket.io/", "URL is empty", ""},
        {"http://", "/socket.io/", "Invalid URL 'http://': ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto u = build_engineio_url(c.text, c.path);
        if (c.nsp.empty()) {
            ASSERT_FALSE(u.has_value());
            EXPECT_TRUE(u.error().message.starts_with(c.url)) << u.error().message;
            EXPECT_EQ(u.error().kind, http::ErrorKind::invalid_request);
            continue;
        }
        ASSERT_TRUE(u.has_value()) << u.error().message;
        EXPECT_EQ(u->url.href(), c.url);
        EXPECT_EQ(u->namespace_, c.nsp);
    }
    // A poll answered at once with nothing or only noops waits before the next; one that brought
    // packets, or took its time, does not.
    using std::chrono::milliseconds;
    const auto noop = EngineIoFrame::text("6");
    const std::tuple<milliseconds, std::vector<EngineIoFrame>, milliseconds> pauses[] = {
        {milliseconds(1), {}, quick_poll_pause},
        {milliseconds(1), {noop, noop}, quick_poll_pause},
        {milliseconds(1), {noop, EngineIoFrame::text("42[\"a\"]")}, milliseconds(0)},
        {milliseconds(1), {EngineIoFrame::binary("6")}, milliseconds(0)},
        {milliseconds(1), {EngineIoFrame::text("2")}, milliseconds(0)},
        {milliseconds(10), {noop}, milliseconds(0)},
        {milliseconds(5000), {}, milliseconds(0)},
    };
    for (const auto& [took, frames, pause] : pauses) EXPECT_EQ(poll_pause(took, frames), pause) << took.count();
    EXPECT_NE(poll_token(), poll_token());  // the same millisecond, another counter value
    // Many in a row cross many milliseconds: each token is still new.
    std::set<std::string> tokens;
    constexpr int polls = 200'000;
    for (int i = 0; i < polls; ++i) tokens.insert(poll_token());
    EXPECT_EQ(tokens.size(), static_cast<std::size_t>(polls));
    EXPECT_EQ(refused_session_error(400, "  {\"code\":5,\"message\":\"Unsupported protocol version\"} ").message,
              socketio2_message);
    EXPECT_EQ(refused_session_error(404, std::string(400, 'z')).message,
              "The server refused the Socket.IO session (404): " + std::string(300, 'z'));
    EXPECT_EQ(quoted_preview("hello world"), "\"hello world\"");
}

}  // namespace
}  // namespace tavrel::engine::socketio
