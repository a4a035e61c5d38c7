// GraphQL subscriptions opened through the socket opener against real servers under node on
// 127.0.0.1 (graphql-ws, subscriptions-transport-ws, graphql-sse and a scripted ws peer; see
// engine/tests/peers/graphql_server.js), and the message helpers the transports share.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/graphql/subscription.hpp"
#include "engine/tests/live/live_peer.hpp"
#include "testsupport/recording_http.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::engine::graphql {
namespace {

namespace fs = std::filesystem;
using live::testing::next_event;
using workspace::GraphqlTransport;

std::string text_of(const std::optional<live::SessionEvent>& e) {
    if (!e) return "<none>";
    if (const auto* m = std::get_if<live::SessionMessage>(&*e))
        return std::string(!m->incoming ? "sent " : "got ") + m->text.value_or("<binary>") +
               (m->detail ? " (" + *m->detail + ")" : "");
    if (const auto* i = std::get_if<live::SessionInfo>(&*e)) return "info " + i->text;
    if (const auto* r = std::get_if<live::SessionError>(&*e)) return "error " + r->message;
    const auto& c = std::get<live::SessionClosed>(*e);
    return (c.by_client ? "closed by client " : "closed ") + c.reason;
}

class GraphqlSubscription : public ::testing::Test {
protected:
    void SetUp() override {
        node_ = testsupport::find_program("node");
        if (node_.empty() || !fs::exists(peers() / "node_modules" / "graphql-ws"))
            GTEST_FAIL() << "the GraphQL test peers are not installed (the npm ci of scripts/bootstrap installs "
                            "engine/tests/peers)";
    }
    static fs::path peers() { return fs::path(__FILE__).parent_path().parent_path() / "peers"; }

    std::uint16_t start(std::string mode) {
        port_ = testsupport::free_port();
        server_ = testsupport::Child({node_, (peers() / "graphql_server.js").string(), std::move(mode),
                                      std::to_string(port_), log_path().string()},
                                     dir_.path / "server.out");
        EXPECT_TRUE(testsupport::wait_for_port(port_));
        return port_;
    }
    fs::path log_path() const { return dir_.path / "received.log"; }
    std::string log() const {
        std::ifstream in(log_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The server's log once it holds `line` (the server writes it as it reads).
    std::string log_with(std::string_view line) const {
        std::string text;
        (void)core::tests::wait_until([&] { return (text = log()).find(line) != std::string::npos; });
        return text;
    }

    Result<live::SocketSession> open(GraphqlTransport transport, std::string path, std::string body,
                                     http::Headers headers = {}, std::optional<Json> params = std::nullopt,
                                     http::ClientOptions options = {}, std::stop_token stop = {}) {
        GraphqlOpenRequest g;
        g.request.method = "GET";
        g.request.url = "http://127.0.0.1:1/unused";
        g.request.headers = std::move(headers);
        g.request.body = std::make_shared<const std::string>(std::move(body));
        const auto scheme = transport == GraphqlTransport::sse ? "http" : "ws";
        g.connect_url = fmt::format("{}://127.0.0.1:{}{}", scheme, port_, path);
        g.connection_params = std::move(params);
        g.transport = transport;
        live::SocketOpenRequest req{workspace::RequestKind::http, "", {}, true, stop};
        req.graphql = std::move(g);
        return live::testing::open(rt_, cache_, std::move(req), std::move(options));
    }
    std::string next(live::SocketSession& s) { return text_of(next_event(rt_, s.events)); }

    static std::string subscribe_to(std::string_view field) {
        return fmt::format(R"({{"query":"subscription {{ {} }}"}})", field);
    }

    std::string node_;
    testsupport::TempDir dir_;
    std::uint16_t port_ = 0;
    testsupport::Child server_;
    core::Runtime rt_{2, 1};
    http::TlsConfigCache cache_;
};

TEST(GraphqlMessages, CloseTextsPongsAndBadMessages) {
    struct CloseCase {
        std::optional<std::uint16_t> code;
        std::string_view reason, text;
    };
    for (const auto& c :
         {CloseCase{4403, "Forbidden", "code 4403 · Forbidden · forbidden: check the connection params and auth"},
          CloseCase{4401, "", "code 4401 · not authorized: the connection needs credentials"},
          CloseCase{4002, "", "code 4002"}, CloseCase{std::nullopt, "Connection lost", "Connection lost"},
          // Each code the subscription protocols define, and the codes beside them that they do not.
          CloseCase{4400, "", "code 4400 · the server couldn't read a message"}, CloseCase{4402, "", "code 4402"},
          CloseCase{4406, "",
                    "code 4406 · the server doesn't speak this subscription protocol; try the other WebSocket "
                    "protocol"},
          CloseCase{4408, "", "code 4408 · the server waited too long for the connection to start"},
          CloseCase{4409, "", "code 4409 · a subscription with this id already runs"}, CloseCase{4410, "", "code 4410"},
          CloseCase{4429, "", "code 4429 · too many connection attempts"},
          CloseCase{4500, "", "code 4500 · the server failed"}, CloseCase{4501, "", "code 4501"},
          CloseCase{std::nullopt, "", "no reason given"}})
        EXPECT_EQ(describe_subscription_close(c.code, c.reason), c.text);

    struct PongCase {
        std::string_view ping, pong;
    };
    for (const auto& c :
         {PongCase{R"({"type":"ping","payload":{"b":2,"a":1}})", R"({"type":"pong","payload":{"b":2,"a":1}})"},
          PongCase{R"({"type":"ping","payload":null})", R"({"type":"pong","payload":null})"},
          PongCase{R"({"type":"ping"})", R"({"type":"pong"})"}})
        EXPECT_EQ(compact_json(build_graphql_pong(*parse_graphql_message(c.ping))), c.pong);

    const std::string long_text(150, 'x');
    for (const auto& bad :
         {std::string("[1]"), std::string("\"s\""), long_text + std::string(100, '\xc3') + "é" + long_text}) {
        auto r = parse_graphql_message(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, http::ErrorKind::protocol);
        EXPECT_TRUE(r.error().message.starts_with("The server sent something that isn't a GraphQL message: ")) << bad;
    }
    // 200 characters, not bytes: a two-byte character counts once.
    auto cut = parse_graphql_message(std::string(199, 'y') + "éé");
    EXPECT_EQ(cut.error().message,
              "The server sent something that isn't a GraphQL message: " + std::string(199, 'y') + "é");
    EXPECT_EQ(message_type(*parse_graphql_message(R"({"type":3})")), "");
    EXPECT_FALSE(is_not_content_type("CONTENT-type"));
    EXPECT_TRUE(is_not_content_type("content-length"));

    // The echo of a long operation shows a preview and the whole size.
    auto echo = operation_echo(Json{{"query", std::string(20000, 'q')}});
    EXPECT_EQ(echo.detail, "subscribe");
    EXPECT_EQ(echo.size, 20000u + 12u);
    EXPECT_EQ(echo.text->size(), 16384u);
}

TEST_F(GraphqlSubscription, GraphqlWsRunsToCompletionAndUnsubscribes) {
    start("ws");
    auto s = open(GraphqlTransport::websocket, "/graphql", subscribe_to("count(to: 3)"),
                  {{"Content-Type", "application/json"}}, Json{{"token", "ok"}});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->protocol, "GraphQL over WebSocket (graphql-transport-ws)");
    EXPECT_EQ(s->response_head->status, 101);
    EXPECT_EQ(s->remote_addr, fmt::format("127.0.0.1:{}", port_));
    EXPECT_EQ(next(*s), R"(sent {"query":"subscription { count(to: 3) }"} (subscribe))");
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(next(*s), fmt::format(R"(got {{"data":{{"count":{}}}}})", i));
    EXPECT_EQ(next(*s), "closed The server completed the subscription");
    EXPECT_EQ(next(*s), "<none>");
    const auto wire = log_with("close 1000");
    EXPECT_NE(wire.find("upgrade /graphql protocol=graphql-transport-ws content-type=-\n"), std::string::npos) << wire;
    EXPECT_NE(
        wire.find("{\"type\":\"connection_init\",\"payload\":{\"token\":\"ok\"}}\n"
                  "{\"id\":\"1\",\"type\":\"subscribe\",\"payload\":{\"query\":\"subscription { count(to: 3) }\"}}\n"),
        std::string::npos)
        << wire;

    // A running subscription refuses commands, then the owner lets go.
    auto f = open(GraphqlTransport::websocket, "/graphql", subscribe_to("forever"));
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(next(*f), R"(sent {"query":"subscription { forever }"} (subscribe))");
    EXPECT_EQ(next(*f), R"(got {"data":{"forever":"tick"}})");
    ASSERT_TRUE(live::SocketSession::send(f->commands, workspace::SocketOutgoing{workspace::SocketText{"hi"}}));
    EXPECT_EQ(next(*f), "error A subscription only receives");
    f->commands = {};
    EXPECT_EQ(next(*f), "closed by client Unsubscribed");
    EXPECT_NE(log_with("{\"id\":\"1\",\"type\":\"complete\"}\nclose 1000")
                  .find("{\"id\":\"1\",\"type\":\"complete\"}\nclose 1000"),
              std::string::npos);

    // A stop of the connection's stop token ends the session at once, as this side's doing.
    std::stop_source stop;
    auto stopped =
        open(GraphqlTransport::websocket, "/graphql", subscribe_to("forever"), {}, std::nullopt, {}, stop.get_token());
    ASSERT_TRUE(stopped) << stopped.error().message;
    next(*stopped);
    EXPECT_EQ(next(*stopped), R"(got {"data":{"forever":"tick"}})");
    stop.request_stop();
    // Ticks already on their way may still arrive before the close.
    auto closed = next(*stopped);
    while (closed == R"(got {"data":{"forever":"tick"}})") closed = next(*stopped);
    EXPECT_TRUE(closed.starts_with("closed by client ")) << closed;
    EXPECT_EQ(next(*stopped), "<none>");
}

// Closing the connection of a running subscription (a stop of its stop token) unsubscribes on the
// wire: the stop sequence, then a close frame with 1000, not a dropped socket.
TEST_F(GraphqlSubscription, StopOfARunningSubscriptionSaysGoodbye) {
    struct Case {
        const char* mode;
        GraphqlTransport transport;
        const char* path;
        std::string goodbye;
    };
    for (const auto& c :
         {Case{"ws", GraphqlTransport::websocket, "/graphql", "{\"id\":\"1\",\"type\":\"complete\"}\nclose 1000\n"},
          Case{"legacy", GraphqlTransport::websocket_legacy, "/",
               "{\"id\":\"1\",\"type\":\"stop\"}\n{\"type\":\"connection_terminate\"}\nclose 1000\n"}}) {
        SCOPED_TRACE(c.mode);
        start(c.mode);
        std::stop_source stop;
        auto s = open(c.transport, c.path, subscribe_to("forever"), {}, std::nullopt, {}, stop.get_token());
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(next(*s), R"(sent {"query":"subscription { forever }"} (subscribe))");
        EXPECT_EQ(next(*s), R"(got {"data":{"forever":"tick"}})");
        stop.request_stop();
        EXPECT_EQ(next(*s), "closed by client Unsubscribed");
        EXPECT_EQ(next(*s), "<none>");
        const auto wire = log_with("close ");
        EXPECT_NE(wire.find(c.goodbye), std::string::npos) << wire;
        EXPECT_EQ(wire.find("close 1006"), std::string::npos) << wire;
        server_ = {};
        std::filesystem::remove(log_path());
    }
}

TEST_F(GraphqlSubscription, GraphqlWsRefusalsAndRejectedOperations) {
    start("ws");
    auto refused = open(GraphqlTransport::websocket, "/graphql", subscribe_to("forever"), {}, Json{{"token", "bad"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, http::ErrorKind::protocol);
    EXPECT_EQ(refused.error().message,
              "The server closed the connection before accepting it (code 4403 · Forbidden · forbidden: check the "
              "connection params and auth)");

    auto rejected = open(GraphqlTransport::websocket, "/graphql", subscribe_to("nothing"));
    ASSERT_TRUE(rejected) << rejected.error().message;
    EXPECT_EQ(next(*rejected), R"(sent {"query":"subscription { nothing }"} (subscribe))");
    const auto error = next(*rejected);
    EXPECT_TRUE(
        error.starts_with(R"(error The server rejected the subscription: [{"message":"Cannot query field \"nothing\")"))
        << error;
    EXPECT_EQ(next(*rejected), "closed The subscription failed");

    auto bad_json = open(GraphqlTransport::websocket, "/graphql", "{query");
    ASSERT_FALSE(bad_json);
    EXPECT_EQ(bad_json.error().kind, http::ErrorKind::invalid_request);
    EXPECT_TRUE(bad_json.error().message.starts_with("The GraphQL operation is not valid JSON: "))
        << bad_json.error().message;
}

TEST_F(GraphqlSubscription, LegacyProtocolDataKeepAliveAndStop) {
    start("legacy");
    auto s = open(GraphqlTransport::websocket_legacy, "/", subscribe_to("count(to: 2)"));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->protocol, "GraphQL over WebSocket (subscriptions-transport-ws)");
    EXPECT_EQ(next(*s), R"(sent {"query":"subscription { count(to: 2) }"} (subscribe))");
    // The server's keep-alive messages ("ka", every 50 ms) show nothing.
    EXPECT_EQ(next(*s), R"(got {"data":{"count":1}})");
    EXPECT_EQ(next(*s), R"(got {"data":{"count":2}})");
    EXPECT_EQ(next(*s), "closed The server completed the subscription");
    EXPECT_NE(log_with("upgrade / protocol=graphql-ws")
                  .find("{\"type\":\"connection_init\"}\n"
                        "{\"id\":\"1\",\"type\":\"start\","),
              std::string::npos)
        << log();

    auto f = open(GraphqlTransport::websocket_legacy, "/", subscribe_to("forever"));
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(next(*f), R"(sent {"query":"subscription { forever }"} (subscribe))");
    EXPECT_EQ(next(*f), R"(got {"data":{"forever":"tick"}})");
    f->commands = {};
    EXPECT_EQ(next(*f), "closed by client Unsubscribed");
    const auto stop = "{\"id\":\"1\",\"type\":\"stop\"}\n{\"type\":\"connection_terminate\"}\n";
    EXPECT_NE(log_with(stop).find(stop), std::string::npos) << log();
}

TEST_F(GraphqlSubscription, ScriptedPeerPingsOddMessagesAndCloses) {
    start("scripted");
    // Before the ack: the ping is answered with its payload, a "next" and a binary frame are ignored.
    auto s = open(GraphqlTransport::websocket, "/", subscribe_to("x"), {{"SEC-WEBSOCKET-PROTOCOL", "graphql-ws"}});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(next(*s), R"(sent {"query":"subscription { x }"} (subscribe))");
    EXPECT_EQ(next(*s), "error Ignored a binary message (GraphQL messages are text)");
    EXPECT_EQ(next(*s), "error The server sent something that isn't a GraphQL message: not json");
    EXPECT_EQ(next(*s), R"(info Message "hello": {"type":"hello","n":1})");
    EXPECT_EQ(next(*s), R"(info Message "": {"payload":2})");
    EXPECT_EQ(next(*s), R"(got {"n":1})");
    EXPECT_EQ(next(*s), "closed code 4401 · not authorized: the connection needs credentials");
    const auto wire = log_with("close 4401");
    // The user's own subprotocol header is offered; the messages still follow the transport.
    EXPECT_NE(wire.find("upgrade / protocol=graphql-ws "), std::string::npos) << wire;
    EXPECT_NE(wire.find("{\"type\":\"pong\",\"payload\":{\"a\":1}}\n{\"id\":\"1\",\"type\":\"subscribe\""),
              std::string::npos)
        << wire;
    EXPECT_NE(wire.find("{\"type\":\"pong\"}\n"), std::string::npos) << wire;

    auto e = open(GraphqlTransport::websocket, "/error", subscribe_to("x"));
    ASSERT_TRUE(e) << e.error().message;
    for (int i = 0; i < 6; ++i) next(*e);  // the echo and the odd messages, as above
    EXPECT_EQ(next(*e), R"(error The server rejected the subscription: [{"message":"bad"}])");
    EXPECT_EQ(next(*e), "closed The subscription failed");
}

TEST_F(GraphqlSubscription, OpenFailsBeforeTheAcknowledgement) {
    start("scripted");
    struct Case {
        std::string path, message;
        http::ErrorKind kind;
    };
    for (const auto& c :
         {Case{"/refuse", R"(The server refused the connection: {"reason":"no"})", http::ErrorKind::protocol},
          Case{"/forbidden",
               "The server closed the connection before accepting it (code 4403 · Forbidden · forbidden: "
               "check the connection params and auth)",
               http::ErrorKind::protocol},
          Case{"/close-early", "The server closed the connection before accepting it (no reason given)",
               http::ErrorKind::protocol},
          Case{"/not-graphql", "The server sent something that isn't a GraphQL message: " + std::string(200, 'x'),
               http::ErrorKind::protocol},
          Case{"/silent", "Waiting for the server to accept the connection (connection_ack) timed out after 300ms",
               http::ErrorKind::timeout}}) {
        SCOPED_TRACE(c.path);
        http::ClientOptions options;
        options.timeout = std::chrono::milliseconds(300);
        auto s = open(GraphqlTransport::websocket, c.path, subscribe_to("x"), {}, std::nullopt, options);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, c.message);
        EXPECT_EQ(s.error().kind, c.kind);
    }
}

TEST_F(GraphqlSubscription, ServerSentEventsRoad) {
    start("sse");
    auto s = open(GraphqlTransport::sse, "/graphql/stream", subscribe_to("count(to: 2)"),
                  {{"Content-Type", "application/json"}});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->protocol, "GraphQL over SSE (HTTP/1.1)");
    EXPECT_EQ(s->response_head->status, 200);
    EXPECT_EQ(s->remote_addr, fmt::format("127.0.0.1:{}", port_));
    EXPECT_EQ(next(*s), R"(sent {"query":"subscription { count(to: 2) }"} (subscribe))");
    EXPECT_EQ(next(*s), R"(got {"data":{"count":1}})");
    EXPECT_EQ(next(*s), R"(got {"data":{"count":2}})");
    EXPECT_EQ(next(*s), "closed The server completed the subscription");
    EXPECT_EQ(next(*s), "<none>");
    EXPECT_NE(log().find("POST /graphql/stream accept=text/event-stream"), std::string::npos) << log();

    // Named events, a result without a name, and a "complete" that hides what follows it.
    auto e = open(GraphqlTransport::sse, "/events", "not json", {{"accept", "application/json"}});
    ASSERT_TRUE(e) << e.error().message;
    EXPECT_EQ(next(*e), "sent null (subscribe)");
    EXPECT_EQ(next(*e), R"(info Event "ping": p)");
    EXPECT_EQ(next(*e), R"(got {"x":1})");
    EXPECT_EQ(next(*e), R"(got {"y":2})");
    EXPECT_EQ(next(*e), "closed The server completed the subscription");
    EXPECT_EQ(next(*e), "<none>");
    EXPECT_NE(log().find("POST /events accept=application/json"), std::string::npos) << log();

    // Any 2xx status starts the stream.
    for (const char* path : {"/ends", "/ends299"}) {
        SCOPED_TRACE(path);
        auto ends = open(GraphqlTransport::sse, path, subscribe_to("x"));
        ASSERT_TRUE(ends) << ends.error().message;
        next(*ends);
        EXPECT_EQ(next(*ends), "got 1");
        EXPECT_EQ(next(*ends), "closed The server ended the stream");
    }

    // A command is answered as over WebSocket; dropping the session unsubscribes.
    auto f =
        open(GraphqlTransport::sse, "/graphql/stream", subscribe_to("forever"), {{"Content-Type", "application/json"}});
    ASSERT_TRUE(f) << f.error().message;
    next(*f);
    EXPECT_EQ(next(*f), R"(got {"data":{"forever":"tick"}})");
    ASSERT_TRUE(live::SocketSession::send(f->commands, workspace::SocketOutgoing{workspace::SocketText{"hi"}}));
    EXPECT_EQ(next(*f), "error A subscription only receives");
    f->commands = {};
    EXPECT_EQ(next(*f), "closed by client Unsubscribed");
    EXPECT_EQ(next(*f), "<none>");
}

core::Task<std::vector<std::string>> take_until_closed(live::EventReceiver& events) {
    std::vector<std::string> got;
    for (;;) {
        auto e = co_await events.receive();
        got.push_back(text_of(e));
        if (!e || std::holds_alternative<live::SessionClosed>(*e)) co_return got;
    }
}

// A server that sends results faster than the owner takes them is held back: while the owner
// takes nothing the server's writes stall and the session's queue stays within its bound (over
// SSE past it at most by the events of the one read it was handling), and once the owner takes
// them every result arrives, in order.
TEST_F(GraphqlSubscription, AFloodingServerIsHeldBackAndLosesNothing) {
    struct Case {
        std::string mode;
        GraphqlTransport transport;
        std::size_t past_bound;
    };
    const Case cases[] = {
        {"scripted", GraphqlTransport::websocket, 0},
        {"sse", GraphqlTransport::sse, (256 << 10) / 1000},  // a read of the response holds up to 256 KiB
    };
    const std::string p(1000, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove(log_path());
        start(c.mode);
        auto s = open(c.transport, "/flood", subscribe_to("flood"));
        ASSERT_TRUE(s) << s.error().message;
        ASSERT_TRUE(core::tests::wait_until(
            [&] {
                const auto text = log();
                return text.find("flood stalled") != std::string::npos || text.find("flood sent") != std::string::npos;
            },
            std::chrono::seconds(60)));
        EXPECT_EQ(log().find("flood sent"), std::string::npos)
            << "the server sent everything to an owner taking nothing";
        EXPECT_LE(s->events.queued(), live::session_event_bound.values + c.past_bound);
        const auto got = boost::asio::co_spawn(core::runtime::fresh_strand(rt_.io()), take_until_closed(s->events),
                                               boost::asio::use_future)
                             .get();
        const auto text = log_with("flood sent ");
        const auto at = text.find("flood sent ") + std::string_view("flood sent ").size();
        const auto count = std::stoul(text.substr(at));
        ASSERT_EQ(got.size(), count + 2);
        EXPECT_EQ(got.front(), R"(sent {"query":"subscription { flood }"} (subscribe))");
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(got[i + 1], fmt::format(R"(got {{"data":{{"n":{},"p":"{}"}}}})", i, p));
        EXPECT_EQ(got.back(), "closed The server completed the subscription");
    }
}

TEST_F(GraphqlSubscription, ServerSentEventsRefusals) {
    start("sse");
    struct Case {
        std::string path, message;
    };
    for (
        const auto& c :
        {Case{
             "/json",
             R"(The server didn't start an event stream (200 OK): {"errors":[{"message":"subscriptions need an event stream"}]})"},
         Case{"/denied", "The server answered (401 Unauthorized): no token"},
         Case{"/denied300", "The server answered (300 Multiple Choices): no token"},
         Case{"/big", "The server didn't start an event stream (500 Internal Server Error): " + [] {
                  std::string s;
                  for (int i = 0; i < 2048; ++i) s += "é";
                  return s;
              }()}}) {
        SCOPED_TRACE(c.path);
        auto s = open(GraphqlTransport::sse, c.path, subscribe_to("x"));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, http::ErrorKind::protocol);
        EXPECT_EQ(s.error().message, c.message);
    }
}

// Whether the session's event channel ends within `limit`, which it does once the subscription's
// task let go of it and of the connection; false when the task still runs.
bool channel_ends(core::Runtime& rt, live::EventReceiver& events,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto ended = [&]() -> core::Task<bool> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
        auto r = co_await (events.receive() || timer.async_wait(boost::asio::use_awaitable));
        co_return r.index() == 0 && !std::get<0>(r);
    };
    return boost::asio::co_spawn(core::runtime::fresh_strand(rt.io()), ended(), boost::asio::use_future).get();
}

// The server on 127.0.0.1 answers every request with an event stream of `stream` (after `head`,
// the status line and header fields) and then closes, or holds the connection.
testsupport::RecordingHttp event_stream_server(
    std::string stream, bool hold, std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n") {
    return testsupport::RecordingHttp(
        [stream = std::move(stream), hold, head = std::move(head)](const testsupport::HttpRequest&) {
            testsupport::HttpReply reply(head + stream, !hold);
            reply.hold = hold;
            return reply;
        });
}

Result<live::SocketSession> open_sse_subscription(core::Runtime& rt, http::TlsConfigCache& cache,
                                                  const testsupport::RecordingHttp& server) {
    GraphqlOpenRequest g;
    g.request.method = "POST";
    g.request.url = server.url("/graphql");
    g.request.body = std::make_shared<const std::string>(R"({"query":"subscription { x }"})");
    g.connect_url = server.url("/graphql");
    g.transport = GraphqlTransport::sse;
    live::SocketOpenRequest req{workspace::RequestKind::http, "", {}, true, {}};
    req.graphql = std::move(g);
    return live::testing::open(rt, cache, std::move(req));
}

// However a subscription over SSE ends while the server holds its stream open (unsubscribed,
// completed, a failed read), its task ends with it and lets go of the connection.
TEST(GraphqlSseSubscription, ItsEndLetsGoOfAStreamTheServerHolds) {
    core::Runtime rt{2, 1};
    http::TlsConfigCache cache;
    struct Case {
        std::string_view name;
        std::string stream;
        bool unsubscribe;
        std::string last;
    };
    const Case cases[] = {
        {"unsubscribed", "data: a\n\n", true, "closed by client Unsubscribed"},
        {"completed", "data: a\n\nevent: complete\ndata:\n\n", false, "closed The server completed the subscription"},
        // A chunk of an event and a comment of 1 MiB, then one whose size is no number (so far
        // into the body that the stream is open before it is read).
        {"a failed read",
         fmt::format("{:x}\r\ndata: a\n\n:{}\n\r\nzz\r\n", 9 + 1 + (1 << 20) + 1, std::string(1 << 20, 'c')), false,
         "closed Connection lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = c.name == "a failed read"
                          ? event_stream_server(c.stream, true,
                                                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                                "Transfer-Encoding: chunked\r\n\r\n")
                          : event_stream_server(c.stream, true);
        auto s = open_sse_subscription(rt, cache, server);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(text_of(next_event(rt, s->events)), R"(sent {"query":"subscription { x }"} (subscribe))");
        EXPECT_EQ(text_of(next_event(rt, s->events)), "got a");
        if (c.unsubscribe) s->commands = {};
        std::string last;
        do last = text_of(next_event(rt, s->events, std::chrono::seconds(60)));
        while (last.starts_with("error "));
        EXPECT_EQ(last, c.last);
        EXPECT_TRUE(channel_ends(rt, s->events));
    }
}

// A line or an event's data past the event-stream caps (16,777,216 bytes) is cut to the cap and
// the subscription goes on to the next result and the server's end; exactly the cap is read
// whole, and a line past the cap that never ends is no result. The server on 127.0.0.1 answers
// with a stream of the case and then closes.
TEST(GraphqlSseSubscription, ALineOrAnEventPastTheCapIsCutAndTheStreamGoesOn) {
    constexpr std::size_t cap = 16'777'216;
    const std::string half(cap / 2, 'h');
    const std::string ended = "closed The server ended the stream";
    const auto got = [](std::size_t n) { return fmt::format("got {} bytes", n); };
    struct Case {
        std::string_view name;
        std::string stream;
        std::vector<std::string> seen;  // after the echo of the operation; long results by their size
    };
    const Case cases[] = {
        {"a line of the cap", "data: a\n\ndata: " + std::string(cap - 6, 'x') + "\n\n", {"got a", got(cap - 6), ended}},
        {"a line past the cap",
         "data: a\n\ndata: " + std::string(cap - 5, 'x') + "\n\ndata: b\n\n",
         {"got a", got(cap - 6), "got b", ended}},
        {"a line past the cap that never ends", "data: a\n\ndata: " + std::string(cap - 5, 'x'), {"got a", ended}},
        {"data of the cap",
         "data: a\n\ndata: " + half + "\ndata: " + half.substr(1) + "\n\n",
         {"got a", got(cap), ended}},
        {"data past the cap",
         "data: a\n\ndata: " + half + "\ndata: " + half + "\n\ndata: b\n\n",
         {"got a", got(cap), "got b", ended}},
    };
    core::Runtime rt{2, 1};
    http::TlsConfigCache cache;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = event_stream_server(c.stream, false);
        auto s = open_sse_subscription(rt, cache, server);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(text_of(next_event(rt, s->events)), R"(sent {"query":"subscription { x }"} (subscribe))");
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < c.seen.size(); ++i) {
            auto line = text_of(next_event(rt, s->events, std::chrono::seconds(60)));
            if (line.size() > 200) line = fmt::format("got {} bytes", line.size() - 4);
            seen.push_back(std::move(line));
        }
        EXPECT_EQ(seen, c.seen);
        EXPECT_TRUE(channel_ends(rt, s->events));
    }
}

TEST(GraphqlOpener, KindsAndMissingSettings) {
    core::Runtime rt{1, 1};
    http::TlsConfigCache cache;
    struct Case {
        workspace::RequestKind kind;
        bool subscription;
        std::string_view message;
    };
    for (const auto& c :
         {Case{workspace::RequestKind::http, false, live::not_a_socket_request},
          Case{workspace::RequestKind::websocket, false, live::not_a_socket_request},
          Case{workspace::RequestKind::http, true, "The GraphQL subscription settings of the request are missing"}}) {
        auto s = live::testing::open(rt, cache, live::SocketOpenRequest{c.kind, "127.0.0.1:1", {}, c.subscription, {}});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, http::ErrorKind::invalid_request);
        EXPECT_EQ(s.error().message, c.message);
    }
}

}  // namespace
}  // namespace tavrel::engine::graphql
