// The Socket.IO mock against the socket.io v4 client (polling, WebSocket, the upgrade, acks,
// binary attachments, namespaces, rules, the user's sends) and against curl for the Engine.IO
// details: the handshake, the error answers, long-polls, POSTs and the session bound.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "servers/core/limits.hpp"
#include "servers/tests/mock_peer.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::servers {
namespace {

using testing::MockPeer;
using testing::run;

std::filesystem::path sio_peers() { return std::filesystem::path(__FILE__).parent_path().parent_path() / "peers-sio"; }

workspace::Server sio_server(workspace::SocketIoServerConfig config = {}) {
    workspace::Server s;
    s.name = "sio";
    s.kind = workspace::ServerKind::socketio;
    s.host = "127.0.0.1";
    s.socketio = std::move(config);
    return s;
}

// The node client, or an empty path when it is not installed (the test then skips).
std::string node_client() {
    const auto node = testsupport::find_program("node");
    if (node.empty() || !std::filesystem::exists(sio_peers() / "node_modules" / "socket.io-client")) return {};
    return node;
}

// The client accepts the server's self-signed certificate.
std::string client_command(const std::string& node, std::string_view scenario, const std::string& url,
                           std::string_view transports, std::string_view nsp = "") {
    return fmt::format("cd '{}' && timeout 20 '{}' sio_client.mjs {} '{}' '{}' {}", sio_peers().string(), node,
                       scenario, url, transports, nsp);
}

std::vector<std::string> summaries(const std::vector<TrafficEntry>& entries, TrafficKind kind,
                                   std::optional<TrafficDirection> direction = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (e.kind == kind && (!direction || e.direction == direction)) out.push_back(e.summary);
    return out;
}

// The summaries of the log's close entries, once at least `n` are there.
std::vector<std::string> close_reasons(MockPeer& peer, std::size_t n) {
    std::vector<std::string> out;
    for (const auto& e : peer.wait_for(TrafficKind::close, n)) out.push_back(e.summary);
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(SocketIoMock, EchoAnswersTheRealClientOverEveryTransport) {
    const auto node = node_client();
    if (node.empty()) GTEST_SKIP() << "node or socket.io-client is missing (scripts/bootstrap installs it)";
    struct Case {
        std::string_view transports;
        bool tls = false;
        std::string_view expected_tail;  // what the upgrade adds
    };
    const std::string_view upgraded =
        "{\"transport\":\"websocket\"}\n{\"event\":\"chat\",\"args\":[\"over websocket\"]}\n";
    const Case cases[] = {
        {"polling", false, ""},
        {"websocket", false, ""},
        {"polling,websocket", false, upgraded},
        {"websocket", true, ""},
        {"polling,websocket", true, upgraded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}{}", c.transports, c.tls ? " over TLS" : ""));
        workspace::SocketIoServerConfig config;
        config.greeting_event = "welcome";
        config.greeting_args = R"([{"hello": "ann"}])";
        auto def = sio_server(config);
        def.tls.enabled = c.tls;
        MockPeer peer;
        peer.start_or_fail(def);
        const auto out = run(client_command(node, "echo", peer.url(), c.transports));
        EXPECT_EQ(out.text, fmt::format("{{\"ack\":[\"hi\",2]}}\n"
                                        "{{\"event\":\"chat\",\"args\":[\"hi\",2]}}\n"
                                        "{{\"event\":\"blob\",\"args\":[{{\"buffer\":[1,2,3]}},{{\"nested\":{{\"type\":"
                                        "\"Buffer\",\"data\":[104,105]}}}}]}}\n"
                                        "{}"
                                        "{{\"greeting\":[{{\"hello\":\"ann\"}}]}}\n",
                                        c.expected_tail));
        EXPECT_EQ(close_reasons(peer, 2), std::vector<std::string>(2, "Disconnected: closed by the client"));
        const auto entries = peer.entries();
        const auto in = summaries(entries, TrafficKind::data, TrafficDirection::in);
        EXPECT_TRUE(contains(in, "joined /")) << fmt::format("{}", fmt::join(in, " | "));
        EXPECT_TRUE(contains(in, "joined /admin"));
        EXPECT_TRUE(contains(in, "chat (asks for acknowledgement #0)"));
        const auto out_entries = summaries(entries, TrafficKind::data, TrafficDirection::out);
        EXPECT_TRUE(contains(out_entries, "acknowledgement #0"));
        EXPECT_TRUE(contains(out_entries, "/admin welcome"));
        for (const auto& e : entries)
            if (e.kind == TrafficKind::data && e.summary == "blob" && e.direction == TrafficDirection::in)
                EXPECT_EQ(e.text, R"([{"base64":"AQID","bytes":3},{"nested":{"base64":"aGk=","bytes":2}}])");
    }
}

// "status body" of one curl request.
std::string curl_answer(const std::string& args) {
    return run(fmt::format("curl -s --max-time 10 -w ' %{{http_code}}' {}", args)).text;
}

// The sid of a fresh long-polling session.
std::string handshake(const std::string& url, std::string_view path = "/socket.io/") {
    const auto out = run(fmt::format("curl -s --max-time 10 '{}{}?EIO=4&transport=polling'", url, path)).text;
    const auto open = out.find("\"sid\":\"");
    return open == std::string::npos ? std::string() : out.substr(open + 7, 20);
}

// The quoted long-polling URL of a fresh session; empty when the handshake failed.
std::string polling_endpoint(const std::string& url) {
    const auto sid = handshake(url);
    return sid.empty() ? std::string() : fmt::format("'{}/socket.io/?EIO=4&transport=polling&sid={}'", url, sid);
}

TEST(SocketIoMock, EngineIoRequestsGetTheProtocolsAnswers) {
    workspace::SocketIoServerConfig config;
    config.path = "//engine//";
    MockPeer peer;
    peer.start_or_fail(sio_server(config));
    const auto url = peer.url();
    const auto sid = handshake(url, "/engine");
    ASSERT_EQ(sid.size(), 20u);
    EXPECT_EQ(sid.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    struct Case {
        std::string args;
        std::string answer;
    };
    const std::string wrong_version = R"({"code":5,"message":"Unsupported protocol version"} 400)";
    const Case cases[] = {
        {"'URL/'", "This is a Socket.IO server: clients connect to /engine/ 404"},
        {"-X POST 'URL/enginex/?EIO=4&transport=polling'",
         "This is a Socket.IO server: clients connect to /engine/ 404"},
        {"'URL/engine?EIO=3&transport=polling'", wrong_version},
        {"'URL/engine/?EIO=04&transport=polling'", wrong_version},
        {"'URL/engine/?transport=polling'", wrong_version},
        {"'URL/engine/?EIO=3&EIO=4&transport=polling'", wrong_version},
        {"'URL/engine/?EIO=4&transport=WebSocket'", R"({"code":0,"message":"Transport unknown"} 400)"},
        {"'URL/engine/?EIO=4&transport=xhr'", R"({"code":0,"message":"Transport unknown"} 400)"},
        {"'URL/engine/?EIO=4'", R"({"code":0,"message":"Transport unknown"} 400)"},
        {"-X POST 'URL/engine/?EIO=4&transport=polling'", R"({"code":2,"message":"Bad handshake method"} 400)"},
        {"-X PUT 'URL/engine/?EIO=4&transport=websocket'", R"({"code":2,"message":"Bad handshake method"} 400)"},
        {"-X PUT 'URL/engine/?EIO=4&transport=polling&sid=SID'", R"({"code":2,"message":"Bad handshake method"} 400)"},
        {"-X PUT 'URL/engine/?EIO=4&transport=polling&sid=nope'", R"({"code":1,"message":"Session ID unknown"} 400)"},
        {"'URL/engine/?EIO=4&transport=polling&sid=nope'", R"({"code":1,"message":"Session ID unknown"} 400)"},
        {"'URL/engine/?EIO=4&transport=websocket'", R"({"code":3,"message":"Bad request"} 400)"},
        {"-H 'Upgrade: h2c' -H 'Sec-WebSocket-Key: x' 'URL/engine/?EIO=4&transport=websocket'",
         R"({"code":3,"message":"Bad request"} 400)"},
        {"-H 'Upgrade: websocket' -H 'Sec-WebSocket-Key: x' 'URL/engine/?EIO=4&transport=websocket&sid=nope'",
         R"({"code":1,"message":"Session ID unknown"} 400)"},
        {"-X OPTIONS 'URL/anything'", " 204"},
        // HTTP/2 has no upgrade.
        {"--http2-prior-knowledge -H 'Upgrade: websocket' -H 'Sec-WebSocket-Key: x' "
         "'URL/engine/?EIO=4&transport=websocket'",
         R"({"code":3,"message":"Bad request"} 400)"},
        {"--data-binary '' 'URL/engine/?EIO=4&transport=polling&sid=SID'", "ok 200"},
    };
    for (const auto& c : cases) {
        auto args = c.args;
        for (auto at = args.find("URL"); at != std::string::npos; at = args.find("URL")) args.replace(at, 3, url);
        for (auto at = args.find("SID"); at != std::string::npos; at = args.find("SID")) args.replace(at, 3, sid);
        EXPECT_EQ(curl_answer(args), c.answer) << c.args;
    }
    const auto headers = run(fmt::format("curl -s -i -X OPTIONS '{}/engine/'", url)).text;
    EXPECT_EQ(headers.find("access-control-"), std::string::npos) << headers;
    // Served at the root, the landing text puts its "/" behind the served path "/".
    workspace::SocketIoServerConfig root;
    root.path = " / ";
    MockPeer at_root;
    at_root.start_or_fail(sio_server(root));
    EXPECT_EQ(curl_answer(fmt::format("'{}/x'", at_root.url())),
              "This is a Socket.IO server: clients connect to // 404");
}

// The WebSocket upgrade is answered 101 whatever the request's Connection, Sec-WebSocket-Version and
// Host headers say (only Upgrade and Sec-WebSocket-Key are looked at), with Connection "Upgrade", and
// each such connection opens a session of its own.
TEST(SocketIoMock, TheUpgradeLooksOnlyAtItsUpgradeAndKeyHeaders) {
    MockPeer peer;
    peer.start_or_fail(sio_server());
    testsupport::TempDir dir;
    const std::string_view extras[] = {
        "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n",
        "Sec-WebSocket-Version: 13\r\n",
        "Connection: Upgrade\r\n",
        "Connection: keep-alive\r\nSec-WebSocket-Version: 8\r\n",
        "",
    };
    for (const auto extra : extras) {
        SCOPED_TRACE(extra);
        const auto request = dir.path / "request";
        std::ofstream(request, std::ios::binary)
            << "GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\n"
            << (extra.empty() ? "" : "Host: x\r\n")  // the last one has no Host either
            << "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            << extra << "\r\n";
        // The head of the answer, over a connection of its own.
        const auto head = run(fmt::format("bash -c 'exec 3<>/dev/tcp/127.0.0.1/{}; cat \"{}\" >&3; "
                                          "timeout 10 sed -n \"/^\\r$/q;p\" <&3'",
                                          peer.server().port(), request.string()))
                              .text;
        EXPECT_TRUE(head.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << head;
        EXPECT_NE(head.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
    }
    EXPECT_EQ(peer.wait_for(TrafficKind::open, std::size(extras)).size(), std::size(extras));
}

TEST(SocketIoMock, CorsAnswersCarryTheHeadersExceptTheUpgrade) {
    workspace::SocketIoServerConfig config;
    config.cors = true;
    MockPeer peer;
    peer.start_or_fail(sio_server(config));
    const auto url = peer.url();
    const auto preflight = run(fmt::format("curl -s -i -X OPTIONS -H 'Origin: http://localhost:3000' "
                                           "-H 'Access-Control-Request-Method: POST' '{}/socket.io/'",
                                           url))
                               .text;
    EXPECT_TRUE(preflight.starts_with("HTTP/1.1 204")) << preflight;
    EXPECT_NE(preflight.find("access-control-allow-origin: http://localhost:3000"), std::string::npos) << preflight;
    // Like every answer of the endpoint, the preflight then gets the CORS headers: only the
    // exposed names are new.
    EXPECT_NE(preflight.find("access-control-expose-headers: vary"), std::string::npos) << preflight;
    const auto landing = run(fmt::format("curl -s -i -H 'Origin: https://example.com' '{}/other'", url)).text;
    EXPECT_TRUE(landing.starts_with("HTTP/1.1 404")) << landing;
    EXPECT_NE(landing.find("access-control-allow-origin: *"), std::string::npos) << landing;
    const auto open = run(fmt::format("curl -s -i -H 'Origin: http://127.0.0.1:9' "
                                      "'{}/socket.io/?EIO=4&transport=polling'",
                                      url))
                          .text;
    EXPECT_NE(open.find("access-control-allow-credentials: true"), std::string::npos) << open;
}

// The packets of one long-poll answer.
std::vector<std::string> poll_packets(const std::string& endpoint) {
    const auto body = run(fmt::format("curl -s --max-time 10 {}", endpoint)).text;
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto sep = body.find('\x1e');; sep = body.find('\x1e', start)) {
        out.push_back(body.substr(start, sep - start));
        if (sep == std::string::npos) break;
        start = sep + 1;
    }
    return out;
}

TEST(SocketIoMock, PostedPacketsAreSplitAndPollsTakeTheWholeQueue) {
    MockPeer peer;
    peer.start_or_fail(sio_server());
    const auto endpoint = polling_endpoint(peer.url());
    ASSERT_FALSE(endpoint.empty());
    // Join, then an event with a binary attachment (base64 of 1 2 3) and a ping with a text.
    const auto body =
        std::string("40\x1e") + "451-[\"blob\",{\"_placeholder\":true,\"num\":0}]\x1e" + "bAQID\x1e" + "2probe";
    EXPECT_EQ(run(fmt::format("printf '%s' '{}' | curl -s --data-binary @- {}", body, endpoint)).text, "ok");
    const auto pieces = poll_packets(endpoint);
    ASSERT_EQ(pieces.size(), 4u) << fmt::format("{}", fmt::join(pieces, " | "));
    EXPECT_TRUE(pieces[0].starts_with("40{\"sid\":\"")) << pieces[0];
    EXPECT_EQ(pieces[1], "451-[\"blob\",{\"_placeholder\":true,\"num\":0}]");  // the echo, again as an attachment
    EXPECT_EQ(pieces[2], "bAQID");
    EXPECT_EQ(pieces[3], "3probe");
    const auto data = peer.wait_for(TrafficKind::data, 3);
    ASSERT_GE(data.size(), 3u);
    EXPECT_EQ(data[1].summary, "blob");
    EXPECT_EQ(data[1].text, R"([{"base64":"AQID","bytes":3}])");

    // 1,000,000 bytes are taken; one more ends the session.
    EXPECT_EQ(run(fmt::format("head -c 1000000 /dev/zero | tr '\\0' 'x' | curl -s --data-binary @- {}", endpoint)).text,
              "ok");
    const auto big = run(fmt::format("head -c 1000001 /dev/zero | tr '\\0' 'x' | curl -s -w ' %{{http_code}}' "
                                     "--data-binary @- {}",
                                     endpoint))
                         .text;
    EXPECT_EQ(big, R"({"code":3,"message":"Payload too large"} 413)");
    EXPECT_EQ(close_reasons(peer, 1), std::vector<std::string>{"Disconnected: it sent more than 1 MB at once"});
}

// An event without a name (data that is no array, an empty one, or one that does not start with a
// string) is neither logged nor answered; a packet that does not decode is named in an error entry.
TEST(SocketIoMock, AnEventWithoutANameIsIgnoredWhileAnUndecodablePacketIsNamed) {
    MockPeer peer;
    peer.start_or_fail(sio_server());
    const auto endpoint = polling_endpoint(peer.url());
    ASSERT_FALSE(endpoint.empty());
    const auto body = std::string("40\x1e") + "42[1,2]\x1e" + "42[]\x1e" + "42{\"a\":1}\x1e" + "42\x1e" +
                      "42/chat,7[null]\x1e" + "451-[1,{\"_placeholder\":true,\"num\":0}]\x1e" + "bAQID\x1e" + "49\x1e" +
                      "42[\"ok\"]";
    EXPECT_EQ(run(fmt::format("printf '%s' '{}' | curl -s --data-binary @- {}", body, endpoint)).text, "ok");
    const auto packets = poll_packets(endpoint);
    ASSERT_EQ(packets.size(), 2u) << fmt::format("{}", fmt::join(packets, " | "));
    EXPECT_TRUE(packets[0].starts_with("40{\"sid\":\"")) << packets[0];
    EXPECT_EQ(packets[1], "42[\"ok\"]");
    const auto data = peer.wait_for(TrafficKind::data, 3);
    EXPECT_EQ(summaries(data, TrafficKind::data), (std::vector<std::string>{"joined /", "ok", "ok"}));
    EXPECT_EQ(summaries(peer.entries(), TrafficKind::error),
              std::vector<std::string>{"The client sent unknown packet type '9'"});
}

// A binary event without a name replaces the packet being assembled only when it announces
// attachments of its own: one with none leaves the event before it waiting for its attachment,
// one with an attachment takes the next binary packet for itself.
TEST(SocketIoMock, ANamelessBinaryEventDropsTheEventBeingAssembledOnlyWhenItHasAttachments) {
    MockPeer peer;
    peer.start_or_fail(sio_server());
    const auto endpoint = polling_endpoint(peer.url());
    ASSERT_FALSE(endpoint.empty());
    const auto body = std::string("40\x1e") + "451-[\"kept\",{\"_placeholder\":true,\"num\":0}]\x1e" + "450-[1]\x1e" +
                      "bAQID\x1e" + "451-[\"dropped\",{\"_placeholder\":true,\"num\":0}]\x1e" +
                      "451-[2,{\"_placeholder\":true,\"num\":0}]\x1e" + "bAQID\x1e" + "42[\"ok\"]";
    EXPECT_EQ(run(fmt::format("printf '%s' '{}' | curl -s --data-binary @- {}", body, endpoint)).text, "ok");
    const auto packets = poll_packets(endpoint);
    ASSERT_EQ(packets.size(), 4u) << fmt::format("{}", fmt::join(packets, " | "));
    EXPECT_EQ(packets[1], "451-[\"kept\",{\"_placeholder\":true,\"num\":0}]");
    EXPECT_EQ(packets[2], "bAQID");
    EXPECT_EQ(packets[3], "42[\"ok\"]");
    const auto data = peer.wait_for(TrafficKind::data, 5);
    EXPECT_EQ(summaries(data, TrafficKind::data), (std::vector<std::string>{"joined /", "kept", "kept", "ok", "ok"}));
    EXPECT_TRUE(summaries(peer.entries(), TrafficKind::error).empty());
}

TEST(SocketIoMock, EachConnectGetsItsOwnSidAndTheGreetingWhileManualModeAnswersNothing) {
    workspace::SocketIoServerConfig config;
    config.mode = workspace::ReplyMode::manual;
    config.greeting_event = " welcome ";
    config.greeting_args = "[1]";
    MockPeer peer;
    peer.start_or_fail(sio_server(config));
    const auto endpoint = polling_endpoint(peer.url());
    ASSERT_FALSE(endpoint.empty());
    const auto body = std::string("40/admin,{\"token\":\"t\"}\x1e") + "40/admin,\x1e" + "42/admin,4[\"chat\",\"hi\"]";
    EXPECT_EQ(run(fmt::format("printf '%s' '{}' | curl -s --data-binary @- {}", body, endpoint)).text, "ok");
    const auto packets = poll_packets(endpoint);
    ASSERT_EQ(packets.size(), 4u) << fmt::format("{}", fmt::join(packets, " | "));
    EXPECT_TRUE(packets[0].starts_with("40/admin,{\"sid\":\"")) << packets[0];
    EXPECT_EQ(packets[1], "42/admin,[\"welcome\",1]");
    EXPECT_TRUE(packets[2].starts_with("40/admin,{\"sid\":\"")) << packets[2];
    EXPECT_NE(packets[0], packets[2]);
    EXPECT_EQ(packets[0].size(), std::string("40/admin,{\"sid\":\"\"}").size() + 20);
    EXPECT_EQ(endpoint.find(packets[0].substr(17, 20)), std::string::npos);  // not the Engine.IO sid
    EXPECT_EQ(packets[3], "42/admin,[\"welcome\",1]");
    const auto data = peer.wait_for(TrafficKind::data, 5);
    ASSERT_GE(data.size(), 5u);
    EXPECT_EQ(data[0].summary, "joined /admin");
    EXPECT_EQ(data[0].text, R"({"token":"t"})");
    EXPECT_EQ(data[4].summary, "/admin chat (asks for acknowledgement #4)");
    EXPECT_EQ(data[4].text, R"(["hi"])");
    // Manual mode: the event is logged and nothing answers it, not even the acknowledgement.
    EXPECT_EQ(run(fmt::format("curl -s --data-binary 2x {}", endpoint)).text, "ok");
    EXPECT_EQ(poll_packets(endpoint), std::vector<std::string>{"3x"});
}

TEST(SocketIoMock, ASecondPollAtOnceEndsTheSessionButAnAbandonedPollDoesNot) {
    MockPeer peer;
    peer.start_or_fail(sio_server());
    const auto endpoint = polling_endpoint(peer.url());
    ASSERT_FALSE(endpoint.empty());
    // A poll whose client gives up: its connection goes away while it waits.
    run(fmt::format("curl -s --max-time 1 {}", endpoint));
    EXPECT_EQ(run(fmt::format("curl -s --data-binary 2again {}", endpoint)).text, "ok");
    EXPECT_EQ(run(fmt::format("curl -s --max-time 10 {}", endpoint)).text, "3again");
    EXPECT_TRUE(peer.wait_for(TrafficKind::close, 0).empty());

    // Two polls at once: the later one is refused and ends the session; the other gets the close.
    auto poll = [&] { return curl_answer(endpoint); };
    auto one = std::async(std::launch::async, poll);
    auto two = std::async(std::launch::async, poll);
    std::vector<std::string> answers{one.get(), two.get()};
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<std::string>{"1 200", R"({"code":3,"message":"Bad request"} 400)"}));
    EXPECT_EQ(close_reasons(peer, 1), std::vector<std::string>{"Disconnected: it polled twice at once"});
}

// Each session is pinged one interval after it opens and closed when no pong follows within the
// timeout, as the open packet announces: a long-polling client that stops polling is closed with
// "no answer to the server's ping", still fetches what was queued for it (the ping), and then
// finds its session gone, while a client that polls and answers every ping stays open.
TEST(SocketIoMock, AClientHeldPastItsPingWindowIsClosedWhileOneThatAnswersStays) {
    using std::chrono::milliseconds;
    ServerDeps deps;
    deps.sio_ping = {milliseconds(2000), milliseconds(1500)};
    MockPeer peer;
    peer.start_or_fail(sio_server(), std::move(deps));
    const auto open =
        run(fmt::format("curl -s --max-time 10 '{}/socket.io/?EIO=4&transport=polling'", peer.url())).text;
    EXPECT_NE(open.find(R"(,"pingInterval":2000,"pingTimeout":1500,"maxPayload":1000000})"), std::string::npos) << open;
    const auto sid_at = open.find("\"sid\":\"");
    ASSERT_NE(sid_at, std::string::npos) << open;
    const auto held =
        fmt::format("'{}/socket.io/?EIO=4&transport=polling&sid={}'", peer.url(), open.substr(sid_at + 7, 20));

    const auto answering = polling_endpoint(peer.url());
    ASSERT_FALSE(answering.empty());
    const auto closes = [&] {
        std::vector<TrafficEntry> out;
        for (auto& e : peer.entries())
            if (e.kind == TrafficKind::close) out.push_back(std::move(e));
        return out;
    };
    // The answering client polls and answers each ping; `pings` of them, the last once `until` holds.
    const auto answer_pings = [&](std::size_t pings, const std::function<bool()>& until) {
        std::size_t answered = 0;
        for (std::size_t polls = 0; polls < 40 && answered < pings; ++polls) {
            for (const auto& packet : poll_packets(answering)) {
                if (packet != "2") continue;
                EXPECT_EQ(run(fmt::format("curl -s --max-time 10 --data-binary 3 {}", answering)).text, "ok");
                if (answered + 1 < pings || until()) ++answered;
            }
        }
        return answered;
    };
    EXPECT_EQ(answer_pings(1, [&] { return !closes().empty(); }), 1u);
    const auto closed = closes();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].summary, "Disconnected: no answer to the server's ping");
    const auto entries = peer.entries();
    // The first session opened is the held one.
    const auto opened = std::find_if(entries.begin(), entries.end(),
                                     [&](const TrafficEntry& e) { return e.kind == TrafficKind::open; });
    ASSERT_NE(opened, entries.end());
    EXPECT_EQ(opened->conn, closed[0].conn);
    EXPECT_GE(closed[0].timestamp - opened->timestamp, 3500 - 10);  // its ping, then the whole timeout

    // What was queued for the held client is still there for it, then the Engine.IO close (while
    // the session ends), then its sid is unknown.
    EXPECT_EQ(curl_answer(held), "2 200");
    // Polls that come while the session is still ending hear the close again.
    auto after = curl_answer(held);
    for (int i = 0; i < 50 && after == "1 200"; ++i) after = curl_answer(held);
    EXPECT_EQ(after, R"({"code":1,"message":"Session ID unknown"} 400)");

    // The answering client lives on through more windows.
    EXPECT_EQ(answer_pings(2, [] { return true; }), 2u);
    EXPECT_EQ(closes().size(), 1u);
}

TEST(SocketIoMock, HandshakesBeyondTheSessionBoundGet503) {
    MockPeer peer;
    peer.start_or_fail(sio_server());
    testsupport::TempDir dir;
    const auto config = dir.path / "handshakes.txt";
    {
        std::ofstream out(config);
        for (std::size_t i = 0; i <= limits::socketio_sessions; ++i)
            out << fmt::format("url = \"{}/socket.io/?EIO=4&transport=polling\"\noutput = /dev/null\n", peer.url());
    }
    const auto out = run(fmt::format("curl -s -K '{}' -w '%{{http_code}}\\n'", config.string())).text;
    std::size_t ok = 0;
    std::vector<std::string> refused;
    std::size_t start = 0;
    for (auto end = out.find('\n'); end != std::string::npos; start = end + 1, end = out.find('\n', start)) {
        const auto code = out.substr(start, end - start);
        if (code == "200") ++ok;
        else refused.push_back(code);
    }
    EXPECT_EQ(ok, limits::socketio_sessions);
    EXPECT_EQ(refused, std::vector<std::string>{"503"});
    EXPECT_EQ(curl_answer(fmt::format("'{}/socket.io/?EIO=4&transport=polling'", peer.url())),
              R"({"code":4,"message":"Too many sessions"} 503)");
}

workspace::SocketIoRule rule(std::string event, workspace::MatchKind match, std::string pattern) {
    workspace::SocketIoRule r;
    r.event = std::move(event);
    r.match = match;
    r.pattern = std::move(pattern);
    return r;
}

TEST(SocketIoMock, RulesAnswerWithAcksRepliesAndBroadcasts) {
    const auto node = node_client();
    if (node.empty()) GTEST_SKIP() << "node or socket.io-client is missing (scripts/bootstrap installs it)";
    using workspace::MatchKind;
    workspace::SocketIoServerConfig config;
    config.mode = workspace::ReplyMode::rules;
    auto disabled = rule("greet", MatchKind::any, "");
    disabled.enabled = false;
    disabled.reply_event = "never";
    auto greet = rule(" greet ", MatchKind::any, "");
    greet.ack = R"(["hi", {{event.arg0}}])";
    greet.reply_event = "hello";
    greet.reply_args = "[{{event.name}}, {{event.args}}]";
    auto broken = rule("order", MatchKind::regex, "([");
    broken.ack = "[\"from the broken rule\"]";
    auto order = rule("order", MatchKind::json, "$[0].item == tea");
    order.ack = "[true, {{event.args}}]";
    auto shout = rule("*", MatchKind::contains, "all");
    shout.reply_event = "heard";
    shout.reply_args = "{{event.arg0}}";
    shout.broadcast = true;
    shout.delay_ms = 20;
    config.rules = {disabled, greet, broken, order, shout};
    MockPeer peer;
    peer.start_or_fail(sio_server(config));
    const auto out = run(client_command(node, "rules", peer.url(), "polling,websocket"));
    EXPECT_EQ(out.text,
              "{\"ack\":[\"hi\",\"ann\"]}\n"
              "{\"event\":\"hello\",\"args\":[\"greet\",[\"ann\"]]}\n"
              "{\"ack\":[true,[{\"item\":\"tea\",\"qty\":2}]]}\n"
              "{\"event\":\"heard\",\"args\":[\"all\"]}\n");
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].summary.starts_with("Rule 3: ")) << errors[0].summary;
}

CommandReply command(MockPeer& peer, ServerCommand::Kind kind, std::uint64_t conn, workspace::OutgoingMessage message) {
    std::promise<CommandReply> answer;
    auto future = answer.get_future();
    ServerCommand cmd;
    cmd.kind = kind;
    cmd.conn = conn;
    cmd.message = std::move(message);
    cmd.reply = [&answer](CommandReply r) { answer.set_value(std::move(r)); };
    peer.server().send(std::move(cmd));
    return future.get();
}

workspace::OutgoingMessage emit(std::string event, std::string args, std::string ns = "") {
    return workspace::OutgoingMessage{workspace::OutgoingEmit{std::move(event), std::move(args), std::move(ns)}};
}

TEST(SocketIoMock, TheUsersSendsReachTheirClientsAndCloseDisconnectsThem) {
    const auto node = node_client();
    if (node.empty()) GTEST_SKIP() << "node or socket.io-client is missing (scripts/bootstrap installs it)";
    using K = ServerCommand::Kind;
    for (const std::string_view transports : {"polling", "polling,websocket"}) {
        SCOPED_TRACE(transports);
        workspace::SocketIoServerConfig config;
        config.mode = workspace::ReplyMode::manual;
        MockPeer peer;
        peer.start_or_fail(sio_server(config));
        const auto text = workspace::OutgoingMessage{workspace::OutgoingText{"hello"}};
        EXPECT_EQ(command(peer, K::send_all, 0, text), CommandReply(std::unexpected("No client is connected")));
        auto client = std::async(std::launch::async,
                                 [&] { return run(client_command(node, "listen", peer.url(), transports)).text; });
        // The client has joined and, when it may, moved to WebSocket.
        const auto joined = peer.wait_for(TrafficKind::data, 2);
        ASSERT_EQ(joined.size(), 2u);
        ASSERT_EQ(joined[0].summary, "joined /");
        EXPECT_EQ(joined[1].summary, "ready");
        EXPECT_EQ(joined[1].text, transports == "polling" ? "[\"polling\"]" : "[\"websocket\"]");
        const auto conn = *joined[0].conn;
        struct Case {
            K kind;
            std::uint64_t conn;
            workspace::OutgoingMessage message;
            CommandReply reply;
        };
        const Case cases[] = {
            {K::send_all, 0, emit("news", "1", "chat"), std::unexpected("No client has joined /chat")},
            {K::send_to, conn, emit("news", "1", "/chat"),
             std::unexpected(fmt::format("Client #{} hasn't joined /chat", conn))},
            {K::send_to, conn + 7, text, std::unexpected(fmt::format("Connection #{} is closed", conn + 7))},
            {K::send_all, 0, emit("  ", "1"), std::unexpected("Enter the name of the event to emit")},
            {K::send_all, 0, workspace::OutgoingMessage{workspace::OutgoingEvent{"e", "d", ""}},
             std::unexpected("A Socket.IO server emits events: give an event name and arguments")},
            {K::send_all, 0, text, 1u},
            {K::send_all, 0, workspace::OutgoingMessage{workspace::OutgoingBinary{"aGk="}}, 1u},
            {K::send_to, conn, emit(" news ", "[1, \"two\"]"), 1u},
        };
        for (const auto& c : cases) EXPECT_EQ(command(peer, c.kind, c.conn, c.message), c.reply);
        const auto bad_json = command(peer, K::send_all, 0, emit("  ", "{"));
        ASSERT_FALSE(bad_json);
        EXPECT_TRUE(bad_json.error().starts_with("The arguments are not valid JSON: ")) << bad_json.error();
        // A payload that is not base64 is refused with the decoder's reason.
        const std::pair<std::string_view, std::string_view> bad_base64[] = {
            {"%%", "the length 2 is not a multiple of 4"},
            {"aGk*", "invalid character '*' at offset 3"},
        };
        for (const auto& [payload, reason] : bad_base64) {
            const auto refused = command(peer, K::send_all, 0,
                                         workspace::OutgoingMessage{workspace::OutgoingBinary{std::string(payload)}});
            ASSERT_FALSE(refused) << payload;
            EXPECT_EQ(refused.error(), fmt::format("Binary payload is not valid base64: {}", reason));
        }
        ServerCommand close;
        close.kind = K::close;
        close.conn = conn;
        peer.server().send(std::move(close));
        EXPECT_EQ(client.get(),
                  "{\"event\":\"message\",\"args\":[\"hello\"]}\n"
                  "{\"event\":\"message\",\"args\":[{\"buffer\":[104,105]}]}\n"
                  "{\"event\":\"news\",\"args\":[1,\"two\"]}\n"
                  "{\"disconnect\":\"io server disconnect\"}\n");
        EXPECT_EQ(close_reasons(peer, 1), std::vector<std::string>{"Disconnected: closed by you"});
        const auto out = summaries(peer.entries(), TrafficKind::data, TrafficDirection::out);
        EXPECT_EQ(out, (std::vector<std::string>{"message", "message", "news"}));
    }
}

// The user closes the client the moment its join is logged, before the server answers the
// CONNECT: the session is closing, and the answer and the greeting that follow are still queued
// for it like any packet of a closing session; the client sees the user's disconnect.
TEST(SocketIoMock, WhatFollowsTheUsersCloseIsStillQueuedWhileTheSessionCloses) {
    const auto node = node_client();
    if (node.empty()) GTEST_SKIP() << "node or socket.io-client is missing (scripts/bootstrap installs it)";
    for (const std::string_view transports : {"polling", "websocket"}) {
        SCOPED_TRACE(transports);
        std::atomic<int> closes_done{0};
        workspace::SocketIoServerConfig config;
        config.mode = workspace::ReplyMode::manual;
        config.greeting_event = "welcome";
        config.greeting_args = "[1]";
        MockPeer peer;
        peer.on_entry([&closes_done](ServerHandle& server, const TrafficEntry& e) {
            if (e.kind != TrafficKind::data || e.summary != "joined /" || !e.conn) return;
            ServerCommand close;
            close.kind = ServerCommand::Kind::close;
            close.conn = *e.conn;
            server.send(std::move(close));
            // Refused without touching a client: once it is answered, the close was carried out.
            auto answered = std::make_shared<std::promise<CommandReply>>();
            auto reply = answered->get_future();
            ServerCommand barrier;
            barrier.kind = ServerCommand::Kind::send_all;
            barrier.message = workspace::OutgoingMessage{workspace::OutgoingEvent{"e", "d", ""}};
            barrier.reply = [answered](CommandReply r) { answered->set_value(std::move(r)); };
            server.send(std::move(barrier));
            if (reply.wait_for(std::chrono::seconds(5)) == std::future_status::ready) ++closes_done;
        });
        peer.start_or_fail(sio_server(config));
        EXPECT_EQ(run(client_command(node, "listen", peer.url(), transports)).text,
                  "{\"disconnect\":\"io server disconnect\"}\n");
        EXPECT_EQ(close_reasons(peer, 1), std::vector<std::string>{"Disconnected: closed by you"});
        EXPECT_EQ(closes_done.load(), 1);
        const auto entries = peer.entries();
        const auto conn = entries.front().conn.value_or(0);
        std::vector<std::string> seen;
        for (const auto& e : entries)
            if (e.kind != TrafficKind::open) seen.push_back(fmt::format("{} {}", rec::enum_name(e.kind), e.summary));
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0], "data joined /");
        // Over WebSocket the transport may have ended (its session closed) before the greeting
        // comes: then its channel refuses it.
        if (transports == "polling") EXPECT_EQ(seen[1], "data welcome");
        else
            EXPECT_TRUE(seen[1] == "data welcome" ||
                        seen[1] == fmt::format("error Greeting: Not sent: client #{} is not reading (256 packets "
                                               "are still waiting)",
                                               conn))
                << seen[1];
        EXPECT_EQ(seen[2], "close Disconnected: closed by you");
    }
}

std::string raw_ws(const std::string& node, std::string_view scenario, const std::string& endpoint,
                   std::string_view sid = "") {
    return run(fmt::format("cd '{}' && timeout 20 '{}' eio_ws.mjs {} '{}' {}", sio_peers().string(), node, scenario,
                           endpoint, sid))
        .text;
}

TEST(SocketIoMock, WebSocketTransportOpensUpgradesAndKeepsItsLimits) {
    const auto node = node_client();
    if (node.empty()) GTEST_SKIP() << "node or the ws package is missing (scripts/bootstrap installs it)";
    MockPeer peer;
    peer.start_or_fail(sio_server());
    const auto endpoint = peer.url() + "/socket.io/";

    // A WebSocket of its own: the open packet offers no upgrade; a message over 1,000,000 bytes
    // ends the session (the client may see Beast's close 1009 or only the dropped connection).
    const auto direct = raw_ws(node, "direct", endpoint);
    EXPECT_TRUE(direct == "{\"upgrades\":[],\"sid\":20}\n{\"closed\":1009}\n" ||
                direct == "{\"upgrades\":[],\"sid\":20}\n{\"closed\":1006}\n")
        << direct;
    EXPECT_EQ(close_reasons(peer, 1), std::vector<std::string>{"Disconnected: connection lost"});

    // An upgrade that starts with anything but the probe is dropped; the session goes on polling.
    const auto sid = handshake(peer.url());
    ASSERT_FALSE(sid.empty());
    const auto polling = fmt::format("'{}?EIO=4&transport=polling&sid={}'", endpoint, sid);
    EXPECT_EQ(raw_ws(node, "probe-wrong", endpoint, sid), "{\"closed\":1006}\n");
    EXPECT_EQ(run(fmt::format("curl -s --data-binary 2a {}", polling)).text, "ok");
    EXPECT_EQ(run(fmt::format("curl -s --max-time 10 {}", polling)).text, "3a");

    // Packets queued for the long-polls arrive over the WebSocket after the upgrade, in order and
    // without the noop that ended the last poll.
    EXPECT_EQ(run(fmt::format("printf '2b\\0362c' | curl -s --data-binary @- {}", polling)).text, "ok");
    EXPECT_EQ(raw_ws(node, "upgrade", endpoint, sid), "\"3probe\"\n\"3b\"\n\"3c\"\n{\"closed\":1000}\n");
    EXPECT_EQ(close_reasons(peer, 2),
              (std::vector<std::string>{"Disconnected: connection lost", "Disconnected: closed by the client"}));
}

workspace::SocketIoScheduled scheduled(std::string event, std::string args, std::string ns, std::uint64_t every_ms) {
    workspace::SocketIoScheduled entry;
    entry.event = std::move(event);
    entry.args = std::move(args);
    entry.ns = std::move(ns);
    entry.every_ms = every_ms;
    return entry;
}

TEST(SocketIoMock, TheScheduleEmitsToItsNamespaceAndStopsAnEntryThatDoesNotRender) {
    const auto node = node_client();
    if (node.empty()) GTEST_SKIP() << "node or socket.io-client is missing (scripts/bootstrap installs it)";
    workspace::SocketIoServerConfig config;
    config.mode = workspace::ReplyMode::discard;
    auto off = scheduled("off", "1", "chat", 10);
    off.enabled = false;
    config.schedule = {scheduled(" tick ", "\"t\"", "//chat", 0), scheduled("bad", "{", "/", 10), off,
                       scheduled("  ", "1", "chat", 10), scheduled("lobby", "1", "/", 10)};
    MockPeer peer;
    peer.start_or_fail(sio_server(config));
    auto client = std::async(
        std::launch::async, [&] { return run(client_command(node, "listen", peer.url(), "websocket", "/chat")).text; });
    std::vector<std::string> sent;
    for (int i = 0; i < 100 && sent.size() < 3; ++i) {
        auto entries = peer.wait_for(TrafficKind::data, 3 + i);
        sent = summaries(entries, TrafficKind::data, TrafficDirection::out);
    }
    ASSERT_GE(sent.size(), 3u);
    const auto joined = summaries(peer.entries(), TrafficKind::data, TrafficDirection::in);
    ASSERT_FALSE(joined.empty());
    ServerCommand close;
    close.kind = ServerCommand::Kind::close;
    close.conn = 1;
    peer.server().send(std::move(close));
    const auto out = client.get();
    EXPECT_TRUE(out.starts_with("{\"event\":\"tick\",\"args\":[\"t\"]}\n{\"event\":\"tick\",\"args\":[\"t\"]}\n"))
        << out;
    EXPECT_TRUE(out.ends_with("{\"disconnect\":\"io server disconnect\"}\n")) << out;
    const auto entries = peer.entries();
    for (const auto& summary : summaries(entries, TrafficKind::data, TrafficDirection::out))
        EXPECT_EQ(summary, "/chat tick");
    const auto errors = summaries(entries, TrafficKind::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Scheduled event 2: The arguments are not valid JSON: ")) << errors[0];
}

}  // namespace
}  // namespace tavrel::servers
