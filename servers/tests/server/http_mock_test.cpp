// The HTTP mock against curl over HTTP/1.1, h2c and HTTP/2 over TLS, on 127.0.0.1.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/text/case.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <fstream>
#include <future>
#include <limits>
#include <thread>
#include "engine/tests/net/peers.hpp"
#include "servers/core/limits.hpp"
#include "servers/tests/mock_peer.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::servers {
namespace {

using testing::kv;
using testing::MockPeer;
using testing::route;
using testing::run;

std::string curl_base() { return "curl -s -S --max-time 20 "; }

struct Mode {
    std::string_view name;
    bool tls;
    std::string_view flags;
    std::string_view version;  // as the log records it
};
constexpr Mode kModes[] = {
    {"http/1.1", false, "--http1.1", "HTTP/1.1"},
    {"h2c prior knowledge", false, "--http2-prior-knowledge", "HTTP/2"},
    {"h2 over TLS", true, "--http2 -k", "HTTP/2"},
    {"http/1.1 over TLS", true, "--http1.1 -k", "HTTP/1.1"},
};

TEST(HttpMock, AnswersEveryProtocolWithTheRouteAndLogsTheExchange) {
    testsupport::TempDir dir("tavrel-servers-mock");
    const auto body_file = dir.path / "body";
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode.name);
        auto def = testing::http_mock(
            {route("GET", "/users/:id", 201, R"({"id":"{{request.params.id}}","q":"{{request.query.q}}"})")});
        def.http.routes[0].headers.push_back(kv("X-Trace", "{{request.headers.x-in}}"));
        def.tls.enabled = mode.tls;
        MockPeer peer;
        peer.start_or_fail(def);
        const auto out = run(curl_base() + std::string(mode.flags) + " -H 'X-In: abc' -D - -o /dev/stderr '" +
                             peer.url() + "/users/42?q=x%20y' 2>'" + body_file.string() + "'");
        ASSERT_EQ(out.status, 0);
        const auto head = core::text::ascii_lower(out.text);
        EXPECT_NE(head.find(" 201"), std::string::npos) << out.text;
        EXPECT_NE(head.find("content-type: application/json"), std::string::npos) << out.text;
        EXPECT_NE(head.find("x-trace: abc"), std::string::npos) << out.text;
        EXPECT_NE(head.find("content-length: 21"), std::string::npos) << out.text;
        const auto body = run("cat '" + body_file.string() + "'").text;
        EXPECT_EQ(body, R"({"id":"42","q":"x y"})");
        auto http = peer.wait_for(TrafficKind::http, 1);
        ASSERT_EQ(http.size(), 1u);
        ASSERT_TRUE(http[0].http);
        EXPECT_EQ(http[0].http->http_version, mode.version);
        EXPECT_EQ(http[0].http->path, "/users/42?q=x%20y");
        EXPECT_EQ(http[0].http->status, 201);
        EXPECT_EQ(http[0].http->route, "GET /users/:id");
        EXPECT_EQ(http[0].http->response_body, body);
        EXPECT_TRUE(http[0].http->response_body_complete);
        EXPECT_TRUE(http[0].summary.starts_with("GET /users/42?q=x%20y \u2192 201 \u00b7 ")) << http[0].summary;
        const auto stats = peer.server().stats();
        EXPECT_EQ(stats.requests, 1u);
        EXPECT_EQ(stats.connections_open, 0u);
        EXPECT_EQ(stats.connections_total, 0u);
        peer.stop();
        EXPECT_FALSE(peer.stop_error());
    }
}

TEST(HttpMock, HeadGetsTheGetRoutesHeadersWithoutBody) {
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({route("GET", "/a", 200, "0123456789")}));
    for (std::string_view flags : {"--http1.1", "--http2-prior-knowledge"}) {
        SCOPED_TRACE(flags);
        const auto out = run(curl_base() + std::string(flags) + " -I '" + peer.url() + "/a'");
        ASSERT_EQ(out.status, 0) << out.text;
        EXPECT_NE(core::text::ascii_lower(out.text).find("content-length: 10"), std::string::npos) << out.text;
    }
    auto http = peer.wait_for(TrafficKind::http, 2);
    ASSERT_EQ(http.size(), 2u);
    EXPECT_EQ(http[0].http->response_body, "");
    EXPECT_TRUE(http[0].http->response_body_complete);
    EXPECT_EQ(http[0].http->route, "GET /a");
}

// A client that takes the mock for its proxy sends the whole URL as the target: the route is
// matched, and the exchange recorded, by the URL's path and query.
TEST(HttpMock, AnAbsoluteFormTargetIsMatchedByItsPathAndQuery) {
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({route("GET", "/users/:id", 200, "user {{request.params.id}}")}));
    const auto out =
        run(curl_base() + "-w ' %{http_code}' -x '" + peer.url() + "' 'http://api.example.test/users/7?q=1'");
    EXPECT_EQ(out.text, "user 7 200");
    const auto http = peer.wait_for(TrafficKind::http, 1);
    ASSERT_EQ(http.size(), 1u);
    EXPECT_EQ(http[0].http->path, "/users/7?q=1");
}

TEST(HttpMock, NoRouteAnswersNotFoundListingEnabledRoutes) {
    auto off = route("POST", "/hidden", 200, "");
    off.enabled = false;
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({route("", " /a ", 200, ""), off, route("get", "/b/{id}", 200, "")}));
    const auto out = run(curl_base() + "-w '\n%{http_code}' '" + peer.url() + "/nothing?x=1'");
    EXPECT_EQ(out.text,
              "{\n  \"error\": \"No route matches GET /nothing?x=1\",\n  \"routes\": [\n    \"ANY /a\",\n"
              "    \"GET /b/{id}\"\n  ]\n}\n404");
    const auto http = peer.wait_for(TrafficKind::http, 1);
    EXPECT_FALSE(http[0].http->route);
}

// The not-found answer lists the first 100 enabled routes: all of 100, and 100 of 101.
TEST(HttpMock, TheNotFoundAnswerListsAtMostAHundredRoutes) {
    for (std::size_t count : {100u, 101u}) {
        SCOPED_TRACE(count);
        std::vector<workspace::MockRoute> routes;
        for (std::size_t i = 0; i < count; ++i) routes.push_back(route("GET", fmt::format("/r{}", i), 200, ""));
        MockPeer peer;
        peer.start_or_fail(testing::http_mock(routes));
        const auto out = run(curl_base() + "'" + peer.url() + "/nothing'");
        auto answer = json::parse_json(out.text);
        ASSERT_TRUE(answer) << out.text;
        const auto& listed = (*answer)["routes"];
        ASSERT_EQ(listed.size(), 100u);
        EXPECT_EQ(listed.front(), "GET /r0");
        EXPECT_EQ(listed.back(), "GET /r99");
    }
}

TEST(HttpMock, SequencesAnswerStepByStepThenTheRoutesOwnReply) {
    struct Case {
        bool repeat;
        std::vector<std::string> expected;  // "status note" per request
    };
    const Case cases[] = {
        {false, {"201 answer 1 of 3", "202 answer 2 of 3", "200 answer 3 of 3", "200 -", "200 -"}},
        {true,
         {"201 answer 1 of 3", "202 answer 2 of 3", "200 answer 3 of 3", "201 answer 1 of 3", "202 answer 2 of 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repeat);
        auto r = route("GET", "/s", 200, "own");
        workspace::MockStep one, two;
        one.status = 201;
        one.body = "one";
        two.status = 202;
        two.body = "two";
        r.sequence = {one, two};
        r.sequence_repeat = c.repeat;
        MockPeer peer;
        peer.start_or_fail(testing::http_mock({r}));
        for (std::size_t i = 0; i < c.expected.size(); ++i) run(curl_base() + "-o /dev/null '" + peer.url() + "/s'");
        const auto http = peer.wait_for(TrafficKind::http, c.expected.size());
        ASSERT_EQ(http.size(), c.expected.size());
        for (std::size_t i = 0; i < http.size(); ++i)
            EXPECT_EQ(fmt::format("{} {}", http[i].http->status, http[i].http->note.value_or("-")), c.expected[i]) << i;
    }
}

TEST(HttpMock, FaultsBreakTheExchangeAsConfigured) {
    auto error = route("GET", "/error", 200, "fine");
    error.fault = workspace::MockFault::error;
    auto reset = route("GET", "/reset", 200, "fine");
    reset.fault = workspace::MockFault::reset;
    auto never = route("GET", "/never", 200, "fine");
    never.fault = workspace::MockFault::error;
    never.fault_percent = 0;
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({error, reset, never}));
    const auto e = run(curl_base() + "-w ' %{http_code}' '" + peer.url() + "/error'");
    EXPECT_EQ(e.text, R"({"error":"Injected fault on route GET /error"} 500)");
    EXPECT_EQ(run(curl_base() + "--http1.1 -o /dev/null '" + peer.url() + "/reset' 2>/dev/null").status,
              52);  // empty reply
    EXPECT_NE(run(curl_base() + "--http2-prior-knowledge -o /dev/null '" + peer.url() + "/reset' 2>/dev/null").status,
              0);
    EXPECT_EQ(run(curl_base() + "'" + peer.url() + "/never'").text, "fine");
    const auto http = peer.wait_for(TrafficKind::http, 4);
    ASSERT_EQ(http.size(), 4u);
    EXPECT_EQ(http[0].http->note, "error");
    EXPECT_EQ(http[1].http->status, 0);
    EXPECT_EQ(http[1].http->note, "reset");
    EXPECT_TRUE(http[1].summary.find("\u2192 reset \u00b7") != std::string::npos) << http[1].summary;
    EXPECT_FALSE(http[3].http->note);
}

TEST(HttpMock, HangIsRecordedAtOnceAndEndsWithTheConnection) {
    auto hang = route("GET", "/hang", 200, "");
    hang.fault = workspace::MockFault::hang;
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({hang}));
    // curl gives up after one second; the hang is in the log before that.
    const auto out = run("curl -s --max-time 1 '" + peer.url() + "/hang'");
    EXPECT_EQ(out.status, 28);
    const auto http = peer.wait_for(TrafficKind::http, 1);
    ASSERT_EQ(http.size(), 1u);
    EXPECT_EQ(http[0].http->status, 0);
    EXPECT_EQ(http[0].http->note, "hang");
}

TEST(HttpMock, DelaysAreClampedTo24HoursAndNeverWrap) {
    // A delay near the top of the 64-bit range must not wrap into a deadline in the past.
    for (std::uint64_t delay : {std::uint64_t{86'400'001}, std::numeric_limits<std::uint64_t>::max()}) {
        SCOPED_TRACE(delay);
        auto slow = route("GET", "/slow", 200, "late");
        slow.delay_ms = delay;
        workspace::MockStep step;
        step.delay_ms = delay;
        auto stepped = route("GET", "/step", 200, "late");
        stepped.sequence = {step};
        MockPeer peer;
        peer.start_or_fail(testing::http_mock({slow, stepped}));
        EXPECT_EQ(run("curl -s --max-time 1 '" + peer.url() + "/slow'").status, 28);
        EXPECT_EQ(run("curl -s --max-time 1 '" + peer.url() + "/step'").status, 28);
    }
}

TEST(HttpMock, BodyLimitsAnswer413BeforeAndWhileReading) {
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({route("POST", "/up", 200, "{{request.body}}")}));
    // Declared above the limit: answered before any byte of the body is read.
    auto declared =
        run(curl_base() + "--http1.1 -H 'Content-Length: 10485761' -d x -w ' %{http_code}' '" + peer.url() + "/up'");
    EXPECT_EQ(declared.text, R"({"error":"The request body is larger than 10 MB"} 413)");
    // A chunked body that grows past the limit while it streams.
    auto streamed = run("head -c 10485761 /dev/zero | " + curl_base() +
                        "--http1.1 -H 'Transfer-Encoding: chunked' --data-binary @- -o /dev/null -w '%{http_code}' '" +
                        peer.url() + "/up'");
    EXPECT_EQ(streamed.text, "413");
    auto h2 = run("head -c 10485761 /dev/zero | " + curl_base() +
                  "--http2-prior-knowledge --data-binary @- -o /dev/null -w '%{http_code}' '" + peer.url() + "/up'");
    EXPECT_EQ(h2.text, "413");
    // Exactly the limit is read whole.
    auto exact =
        run("head -c 10485760 /dev/zero | tr '\\0' a | " + curl_base() +
            "--http1.1 --data-binary @- -o /dev/null -w '%{http_code} %{size_download}' '" + peer.url() + "/up'");
    EXPECT_EQ(exact.text, "200 10485760");
}

// A client that sends its whole body before it reads the answer, as most simple clients do.
struct WholeUpload {
    std::string failure;  // where the exchange broke, if it did
    std::string reply;
};

template <class Stream>
WholeUpload upload_then_read(Stream& stream, std::size_t size) {
    namespace asio = boost::asio;
    WholeUpload out;
    boost::system::error_code ec;
    const auto head = fmt::format("POST /up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {}\r\n\r\n", size);
    asio::write(stream, asio::buffer(head), ec);
    const std::string block(65'536, 'a');
    for (std::size_t sent = 0; !ec && sent < size;)
        sent += asio::write(stream, asio::buffer(block.data(), std::min(block.size(), size - sent)), ec);
    if (ec) {
        out.failure = "sending: " + ec.message();
        return out;
    }
    std::array<char, 4096> buf;
    for (;;) {
        const auto n = stream.read_some(asio::buffer(buf), ec);
        out.reply.append(buf.data(), n);
        if (ec) break;
    }
    if (ec != asio::error::eof) out.failure = "reading: " + ec.message();
    return out;
}

// The 413 given before any byte of the body is read reaches a client that goes on sending the
// body: the connection drops what still comes instead of resetting, over TLS as over TCP.
TEST(HttpMock, A413BeforeTheBodyReachesAClientThatSendsItWhole) {
    namespace asio = boost::asio;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        auto def = testing::http_mock({route("POST", "/up", 200, "{{request.body}}")});
        def.tls.enabled = tls;
        MockPeer peer;
        peer.start_or_fail(def);
        asio::io_context io;
        const asio::ip::tcp::endpoint to(asio::ip::make_address("127.0.0.1"), peer.server().port());
        WholeUpload got;
        if (tls) {
            asio::ssl::context context(asio::ssl::context::tls_client);
            context.set_verify_mode(asio::ssl::verify_none);
            asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
            stream.next_layer().connect(to);
            stream.handshake(asio::ssl::stream_base::client);
            got = upload_then_read(stream, limits::request_body_bytes + 1);
        } else {
            asio::ip::tcp::socket stream(io);
            stream.connect(to);
            got = upload_then_read(stream, limits::request_body_bytes + 1);
        }
        EXPECT_EQ(got.failure, "");
        EXPECT_TRUE(got.reply.starts_with("HTTP/1.1 413 ")) << got.reply;
        EXPECT_TRUE(got.reply.ends_with(R"({"error":"The request body is larger than 10 MB"})")) << got.reply;
    }
}

// A request body of exactly the limit (10 MiB) is taken; one byte more is answered 413, over
// HTTP/1.1 and over HTTP/2 alike.
TEST(HttpMock, TheRequestBodyLimitTakesItsLastByteAndRefusesTheNext) {
    testsupport::TempDir dir("tavrel-servers-body-limit");
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({route("POST", "/up", 200, "taken")}));
    for (const auto size : {limits::request_body_bytes, limits::request_body_bytes + 1}) {
        const auto file = dir.path / fmt::format("body-{}", size);
        std::ofstream(file, std::ios::binary) << std::string(size, 'b');
        for (const std::string_view flags : {"--http1.1", "--http2-prior-knowledge"}) {
            SCOPED_TRACE(fmt::format("{} bytes, {}", size, flags));
            const auto out = run(curl_base() + std::string(flags) + " -o /dev/null -w '%{http_code}' --data-binary '@" +
                                 file.string() + "' '" + peer.url() + "/up'");
            EXPECT_EQ(out.text, size == limits::request_body_bytes ? "200" : "413");
        }
    }
}

TEST(HttpMock, EditsApplyToTheNextRequestAndPortChangesNeedARestart) {
    auto def = testing::http_mock({route("GET", "/v", 200, "one")});
    MockPeer peer;
    peer.start_or_fail(def);
    EXPECT_EQ(run(curl_base() + "'" + peer.url() + "/v'").text, "one");
    def.http.routes[0].body = "two";
    EXPECT_TRUE(peer.server().apply_definition(def, {}));
    EXPECT_EQ(run(curl_base() + "'" + peer.url() + "/v'").text, "two");
    auto moved = def;
    moved.port = 1;
    moved.http.routes[0].body = "three";
    EXPECT_FALSE(peer.server().apply_definition(moved, {}));
    auto tls = def;
    tls.tls.cert_path = " ";
    EXPECT_FALSE(peer.server().apply_definition(tls, {}));
    EXPECT_EQ(run(curl_base() + "'" + peer.url() + "/v'").text, "two");
}

TEST(HttpMock, CorsAnswersPreflightsAndGrantsCredentialsOnlyToLoopbackOrigins) {
    auto def = testing::http_mock({route("GET", "/c", 200, "{}")});
    def.http.cors = true;
    MockPeer peer;
    peer.start_or_fail(def);
    auto pre = run(curl_base() +
                   "-X OPTIONS -D - -o /dev/null -H 'Origin: http://localhost:5173' "
                   "-H 'Access-Control-Request-Method: PURGE' "
                   "-H 'Access-Control-Request-Private-Network: true' '" +
                   peer.url() + "/c'");
    const auto p = core::text::ascii_lower(pre.text);
    EXPECT_NE(p.find(" 204"), std::string::npos) << pre.text;
    EXPECT_NE(p.find("access-control-allow-origin: http://localhost:5173"), std::string::npos);
    EXPECT_NE(p.find("access-control-allow-credentials: true"), std::string::npos);
    EXPECT_NE(p.find("access-control-allow-methods: get, post, put, patch, delete, head, options, purge"),
              std::string::npos);
    EXPECT_NE(p.find("access-control-allow-private-network: true"), std::string::npos);
    auto other = run(curl_base() + "-D - -o /dev/null -H 'Origin: https://evil.example' '" + peer.url() + "/c'");
    const auto o = core::text::ascii_lower(other.text);
    EXPECT_NE(o.find("access-control-allow-origin: *"), std::string::npos) << other.text;
    EXPECT_EQ(o.find("access-control-allow-credentials"), std::string::npos);
    EXPECT_NE(o.find("access-control-expose-headers: content-type"), std::string::npos);
    const auto http = peer.wait_for(TrafficKind::http, 2);
    EXPECT_EQ(http[0].http->note, "CORS preflight");
}

TEST(HttpMock, StoppingEndsOpenRequestsAndReportsStopped) {
    auto slow = route("GET", "/slow", 200, "late");
    slow.delay_ms = 600'000;
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({slow}));
    // curl tells (verbose, on its error output) once it sent the request.
    testsupport::ShellLines client("/usr/bin/curl -v -s --max-time 30 '" + peer.url() + "/slow' 2>&1");
    for (;;) {
        const auto line = client.next_line(std::chrono::seconds(20));
        ASSERT_TRUE(line) << "curl did not send its request";
        if (line->starts_with("> GET /slow")) break;
    }
    peer.stop();
    EXPECT_FALSE(peer.stop_error());
    // The delayed exchange ended with its connection and was not recorded.
    EXPECT_TRUE(peer.wait_for(TrafficKind::http, 0).empty());
}

// A mock only answers requests: sends are refused with the kind's text, a close is ignored
// without a reply, and the mock serves on.
TEST(HttpMock, CommandsFindNoConnectionToSendTo) {
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({route("GET", "/a", 200, "a")}));
    EXPECT_EQ(run(curl_base() + "'" + peer.url() + "/a'").text, "a");
    const auto send = [&](ServerCommand::Kind kind, std::uint64_t conn) {
        auto reply = std::make_shared<std::promise<CommandReply>>();
        ServerCommand cmd;
        cmd.kind = kind;
        cmd.conn = conn;
        cmd.message.body = workspace::OutgoingText{"hi"};
        cmd.reply = [reply](CommandReply r) { reply->set_value(std::move(r)); };
        auto answered = reply->get_future();
        peer.server().send(std::move(cmd));
        return answered;
    };
    auto close_replied = std::make_shared<std::atomic<bool>>(false);
    ServerCommand close;
    close.kind = ServerCommand::Kind::close;
    close.conn = 1;
    close.reply = [close_replied](CommandReply) { close_replied->store(true); };
    peer.server().send(std::move(close));
    for (const auto kind : {ServerCommand::Kind::send_to, ServerCommand::Kind::send_all}) {
        auto answered = send(kind, 1);
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto r = answered.get();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "A mock API only answers requests: there is no connection to send to");
    }
    // The commands are handled in their order: the close was handled before the sends were answered.
    EXPECT_FALSE(close_replied->load());
    EXPECT_EQ(run(curl_base() + "'" + peer.url() + "/a'").text, "a");
    EXPECT_TRUE(peer.wait_for(TrafficKind::error, 0).empty());
}

TEST(HttpMock, BindErrorsNameTheCause) {
    MockPeer first;
    first.start_or_fail(testing::http_mock({}));
    auto def = testing::http_mock({});
    def.port = first.server().port();
    MockPeer second;
    EXPECT_FALSE(second.start(def));
    EXPECT_EQ(second.error(), fmt::format("Port {} is already in use by another server in Tavrel. Stop it or pick "
                                          "another port.",
                                          def.port));
    def.host = "192.0.2.7";
    def.port = 0;
    EXPECT_FALSE(second.start(def));
    EXPECT_EQ(second.error(), "This computer has no address 192.0.2.7. Use 127.0.0.1 or 0.0.0.0.");
}

TEST(HttpMock, BindErrorsNameTheProgramHoldingThePort) {
    engine::net::testing::SocatListener socat;
    if (socat.port == 0) GTEST_SKIP() << "socat missing";
    ASSERT_TRUE(socat.ready);
    auto def = testing::http_mock({});
    def.port = socat.port;
    MockPeer peer;
    EXPECT_FALSE(peer.start(def));
    const auto prefix = fmt::format("Port {} is already in use by socat (PID ", socat.port);
    EXPECT_TRUE(peer.error().starts_with(prefix)) << peer.error();
    EXPECT_TRUE(peer.error().ends_with("). Stop it or pick another port.")) << peer.error();
}

}  // namespace
}  // namespace tavrel::servers
