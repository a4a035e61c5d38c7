// WebSocket and Socket.IO requests sent through "http.send" with their message scripts, against a
// python3-websockets peer that greets and echoes and the npm socket.io server
// (engine/tests/peers-sio), both on 127.0.0.1: the answer lists the messages both ways, the
// scripts' tests and lines come back, and post-response scripts read the list.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/live/live_send.hpp"
#include "api/tests/send/send_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"

namespace tavrel::api::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view greeting_peer = R"PY(
import asyncio
import sys

import websockets


async def handler(ws, path=None):
    try:
        await ws.send("welcome")
        async for message in ws:
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass


async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1])):
        await asyncio.Future()


asyncio.run(main())
)PY";

Json message_script(std::string name, std::string direction, std::string script, std::string match = "any",
                    std::string pattern = "", std::string event = "") {
    return Json{{"name", std::move(name)},       {"direction", std::move(direction)}, {"match", std::move(match)},
                {"pattern", std::move(pattern)}, {"event", std::move(event)},         {"script", std::move(script)}};
}

using LiveSend = SendFixture;

// The pumps of a send's connection: the events in engine order go to the log; nothing after the
// close is taken, and a connection whose events end without a close (its stop) still records
// "The connection closed", so a wait step reading the log ends at once. A close the peer made
// keeps its own reason.
TEST(LiveSendPumps, LogUntilTheCloseAndRecordAReasonWhenTheEventsJustEnd) {
    namespace el = engine::live;
    namespace http = engine::http;
    auto received = [](std::string text) {
        el::SessionMessage m;
        m.text = text;
        m.size = text.size();
        return m;
    };
    auto ws_received = [](std::string text) {
        http::WsMessage m;
        m.text = text;
        m.size = text.size();
        return m;
    };
    struct Case {
        const char* name;
        bool websocket;
        bool closed_by_peer;  // else the events end with no close
        std::vector<std::string> logged;
        std::string reason;
    };
    const Case cases[] = {
        {"socket closed by the peer", false, true, {"one"}, "The connection closed: bye"},
        {"socket events ending", false, false, {"one", "two"}, "The connection closed"},
        {"WebSocket closed by the peer",
         true,
         true,
         {"one"},
         "The server closed the connection (code 1000 \u00b7 bye)"},
        {"WebSocket events ending", true, false, {"one", "two"}, "The connection closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = live::MessageLog::create(true);
        boost::asio::io_context io;
        std::future<void> done;
        if (c.websocket) {
            auto ch = core::runtime::make_channel<el::WsEvent>();
            ASSERT_TRUE(ch.sender.send(ws_received("one")));
            if (c.closed_by_peer) ASSERT_TRUE(ch.sender.send(el::WsClosed{1000, "bye", false}));
            ASSERT_TRUE(ch.sender.send(ws_received("two")));
            ch.sender = {};
            done = boost::asio::co_spawn(
                io,
                [&, r = std::move(ch.receiver)]() mutable -> core::Task<void> {
                    co_await live::ws_quiet_pump(r, *log, nullptr);
                },
                boost::asio::use_future);
        } else {
            auto ch = core::runtime::make_channel<el::SessionEvent>();
            ASSERT_TRUE(ch.sender.send(received("one")));
            if (c.closed_by_peer) ASSERT_TRUE(ch.sender.send(el::SessionClosed{"bye", false}));
            ASSERT_TRUE(ch.sender.send(received("two")));
            ch.sender = {};
            done = boost::asio::co_spawn(
                io,
                [&, r = std::move(ch.receiver)]() mutable -> core::Task<void> {
                    co_await live::socket_quiet_pump(r, *log, nullptr);
                },
                boost::asio::use_future);
        }
        io.run();
        done.get();
        std::vector<std::string> logged;
        for (const auto& m : log->since(0)) logged.push_back(m.text.value_or(""));
        EXPECT_EQ(logged, c.logged);
        EXPECT_EQ(log->close_reason(), c.reason);
    }
}

// The body's rows: a binary message lists "base64" and no "text", a Socket.IO message its "event",
// a timestamp that is not a number is null, and a message with neither payload lists neither.
TEST(LiveSendBody, EachMessageIsOneRowWithItsKeysInOrder) {
    using live::LiveMessage;
    struct Case {
        const char* name;
        LiveMessage message;
        const char* row;
    };
    const Case cases[] = {
        {"text", LiveMessage{"hi", std::nullopt, std::nullopt, std::nullopt, 1, 2, 1.5, live::direction_received},
         R"({"direction":"received","size":2,"timestamp":1.5,"text":"hi"})"},
        {"binary", LiveMessage{std::nullopt, "AQI=", std::nullopt, std::nullopt, 2, 2, 7, live::direction_sent},
         R"({"direction":"sent","size":2,"timestamp":7.0,"base64":"AQI="})"},
        {"event", LiveMessage{R"(["a"])", std::nullopt, "echo", "acknowledgement of #1", 3, 5, 8, live::direction_sent},
         R"({"direction":"sent","size":5,"timestamp":8.0,"event":"echo","text":"[\"a\"]"})"},
        {"text before base64", LiveMessage{"t", "AQI=", std::nullopt, std::nullopt, 4, 1, 9, live::direction_received},
         R"({"direction":"received","size":1,"timestamp":9.0,"text":"t"})"},
        {"no timestamp",
         LiveMessage{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5, 0,
                     std::numeric_limits<double>::quiet_NaN(), live::direction_received},
         R"({"direction":"received","size":0,"timestamp":null})"},
        {"infinite timestamp",
         LiveMessage{"x", std::nullopt, std::nullopt, std::nullopt, 6, 1, std::numeric_limits<double>::infinity(),
                     live::direction_sent},
         R"({"direction":"sent","size":1,"timestamp":null,"text":"x"})"},
    };
    std::vector<LiveMessage> all;
    Json rows = Json::array();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = live::message_log_json({c.message});
        const auto parsed = Json::parse(body);
        ASSERT_EQ(parsed.size(), 1u) << body;
        EXPECT_EQ(parsed[0].dump(), c.row);
        all.push_back(c.message);
        rows.push_back(Json::parse(c.row));
    }
    // Oldest first, written with two-space indentation.
    EXPECT_EQ(live::message_log_json(all), rows.dump(2));
    EXPECT_EQ(live::message_log_json({}), "[]");
}

TEST_F(LiveSend, AWebSocketRequestAnswersItsPeerAndListsTheMessages) {
    const std::string python = "/usr/bin/python3";
    if (std::system((python + " -c 'import websockets' 2>/dev/null").c_str()) != 0)
        GTEST_FAIL() << "the test peer python3-websockets is not installed (see scripts/bootstrap)";
    std::ofstream(dir_ / "greet.py") << greeting_peer;
    const auto port = testsupport::free_port();
    testsupport::Child peer({python, (dir_ / "greet.py").string(), std::to_string(port)});
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(30)));

    Json req{
        {"name", "Chat"},
        {"kind", "websocket"},
        {"method", "GET"},
        {"url", fmt::format("ws://127.0.0.1:{}/", port)},
        {"scripts", Json{{"preRequest", ""},
                         {"postResponse",
                          "pm.test('three messages', () => "
                          "pm.expect(pm.response.json().length).to.equal(3));"}}},
        // The wait holds the connection open until the script's answer has come back.
        {"websocket",
         Json{{"onConnect", Json::array({Json{
                                {"type", "wait"}, {"match", "exact"}, {"pattern", "hi there"}, {"timeoutMs", 30000}}})},
              {"onMessage", Json::array({message_script("Greet", "received",
                                                        "pm.test('welcomed', () => {});\n"
                                                        "pm.collectionVariables.set('greeted', 'yes');\n"
                                                        "pm.connection.send('hi there');",
                                                        "exact", "welcome")})}}}};
    auto r = call("http.send", send_params(req));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["meta"]["status"], 101) << r->dump().substr(0, 3000);
    const auto body = Json::parse((*r)["body"]["text"].get<std::string>());
    ASSERT_EQ(body.size(), 3u) << body.dump();
    EXPECT_EQ(body[0]["direction"], "received");
    EXPECT_EQ(body[0]["text"], "welcome");
    EXPECT_EQ(body[1]["direction"], "sent");
    EXPECT_EQ(body[1]["text"], "hi there");
    EXPECT_EQ(body[2]["direction"], "received");
    EXPECT_EQ(body[2]["text"], "hi there");
    EXPECT_EQ(body[2]["size"], 8);
    // Each row's keys, in order; the driver's notes are not listed.
    for (const auto& m : body) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : m.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"direction", "size", "timestamp", "text"})) << m.dump();
        EXPECT_TRUE(m["timestamp"].is_number()) << m.dump();
    }

    // The post-response tests, then the exchange's own: its steps, then its message scripts.
    const auto& tests = (*r)["scripts"]["tests"];
    ASSERT_EQ(tests.size(), 3u) << tests.dump();
    EXPECT_EQ(tests[0]["name"], "three messages");
    EXPECT_EQ(tests[0]["passed"], true) << tests.dump();
    EXPECT_TRUE(tests[1]["name"].get<std::string>().starts_with("Wait for")) << tests.dump();
    EXPECT_EQ(tests[1]["passed"], true);
    EXPECT_EQ(tests[2]["name"], "Greet: welcomed");
    EXPECT_EQ(tests[2]["passed"], true);
    // What the message script set is stored as any script's values are.
    auto local = call("vars.local", nullptr);
    ASSERT_TRUE(local);
    EXPECT_NE(local->dump().find("greeted"), std::string::npos) << local->dump();
}

TEST_F(LiveSend, OnConnectStepsSendRenderedMessagesAndWait) {
    const std::string python = "/usr/bin/python3";
    if (std::system((python + " -c 'import websockets' 2>/dev/null").c_str()) != 0)
        GTEST_FAIL() << "the test peer python3-websockets is not installed (see scripts/bootstrap)";
    std::ofstream(dir_ / "greet.py") << greeting_peer;
    const auto port = testsupport::free_port();
    testsupport::Child peer({python, (dir_ / "greet.py").string(), std::to_string(port)});
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(30)));

    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    meta["variables"] = Json::array({Json{{"key", "who"}, {"value", "world"}, {"enabled", true}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));
    Json req{
        {"name", "Steps"},
        {"kind", "websocket"},
        {"method", "GET"},
        {"url", fmt::format("ws://127.0.0.1:{}/", port)},
        {"websocket",
         Json{{"messages", Json::array({Json{{"name", "hello"}, {"text", "hello {{who}}"}}})},
              {"onConnect",
               Json::array(
                   {Json{{"type", "send"}, {"message", "hello"}},
                    Json{{"type", "wait"}, {"match", "contains"}, {"pattern", "hello world"}, {"timeoutMs", 30000}},
                    Json{{"type", "send"}, {"message", "missing"}}})}}}};
    auto r = call("http.send", send_params(req));
    ASSERT_TRUE(r) << r.error().message;
    const auto body = Json::parse((*r)["body"]["text"].get<std::string>());
    bool sent = false, echoed = false;
    for (const auto& m : body) {
        if (m["direction"] == "sent" && m["text"] == "hello world") sent = true;
        if (m["direction"] == "received" && m["text"] == "hello world") echoed = true;
    }
    EXPECT_TRUE(sent) << body.dump();
    EXPECT_TRUE(echoed) << body.dump();
    // The wait passed; the send of a message that does not exist failed the steps.
    const auto& tests = (*r)["scripts"]["tests"];
    ASSERT_EQ(tests.size(), 2u) << tests.dump();
    EXPECT_TRUE(tests[0]["name"].get<std::string>().starts_with("Wait for")) << tests.dump();
    EXPECT_EQ(tests[0]["passed"], true);
    EXPECT_EQ(tests[1]["name"], "Send missing");
    EXPECT_EQ(tests[1]["passed"], false);
    EXPECT_EQ(tests[1]["error"], "There's no saved message named 'missing'");
    // The steps' own lines come back last and are written to the request console at level info.
    const auto& lines = (*r)["scripts"]["console"];
    ASSERT_FALSE(lines.empty()) << r->dump().substr(0, 3000);
    const auto own = lines.back()["message"].get<std::string>();
    auto listed = call("console.list", nullptr);
    ASSERT_TRUE(listed);
    bool logged = false;
    for (const auto& e : *listed)
        if (e["item"]["type"] == "log" && e["item"]["level"] == "info" && e["item"]["message"] == own) logged = true;
    EXPECT_TRUE(logged) << own << "\n" << listed->dump().substr(0, 3000);
}

TEST_F(LiveSend, ASocketIoRequestRunsTheScriptsOfItsEvents) {
    const auto peers =
        fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "engine/tests/peers-sio";
    const auto node = testsupport::find_program("node");
    if (node.empty() || !fs::exists(peers / "node_modules" / "socket.io"))
        GTEST_FAIL() << "the node test peers are not installed (see scripts/bootstrap)";
    const auto port = testsupport::free_port();
    testsupport::Child server({node, (peers / "sio4_server.js").string(), std::to_string(port)});
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(30)));

    Json req{
        {"name", "Room"},
        {"kind", "socketio"},
        {"method", "GET"},
        {"url", fmt::format("http://127.0.0.1:{}/chat", port)},
        {"socketio",
         Json{{"onConnect",
               Json::array({Json{{"type", "wait"}, {"match", "any"}, {"event", "echo"}, {"timeoutMs", 30000}}})},
              {"onMessage",
               Json::array({message_script("On hello", "received",
                                           "pm.test('namespace', () => pm.expect(pm.message.args[0])"
                                           ".to.equal('/chat'));\npm.connection.emit('echo', 'back');",
                                           "any", "", "hello"),
                            message_script("Never", "received", "throw new Error('no')", "any", "", "nothing")})}}}};
    auto r = call("http.send", send_params(req));
    ASSERT_TRUE(r) << r.error().message;
    const auto body = Json::parse((*r)["body"]["text"].get<std::string>());
    ASSERT_GE(body.size(), 2u) << body.dump();
    EXPECT_EQ(body[0]["direction"], "received");
    EXPECT_EQ(body[0]["event"], "hello");
    EXPECT_EQ(body[1]["direction"], "sent");
    EXPECT_EQ(body[1]["event"], "echo");
    EXPECT_EQ(body[1]["text"], R"(["back"])");
    for (const auto& m : body) {
        std::vector<std::string> keys;
        for (const auto& [k, v] : m.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"direction", "size", "timestamp", "event", "text"})) << m.dump();
    }
    const auto& tests = (*r)["scripts"]["tests"];
    ASSERT_EQ(tests.size(), 2u) << tests.dump();
    EXPECT_EQ(tests[0]["passed"], true) << tests.dump();  // the wait for the echo
    EXPECT_EQ(tests[1]["name"], "On hello: namespace");
    EXPECT_EQ(tests[1]["passed"], true) << tests.dump();
}

// A Socket.IO request to a port where nothing answers fails as a network failure, with the
// connection's own text.
TEST_F(LiveSend, ASocketIoRequestThatCannotConnectFailsAsANetworkFailure) {
    const auto port = testsupport::free_port();
    Json req{{"name", "Nobody"},
             {"kind", "socketio"},
             {"method", "GET"},
             {"url", fmt::format("http://127.0.0.1:{}/", port)},
             {"socketio", Json{{"transport", "websocket"}}}};
    auto r = call("http.send", send_params(req));
    ASSERT_FALSE(r) << r->dump().substr(0, 2000);
    EXPECT_EQ(r.error().code, ErrorCode::network) << r.error().message;
    EXPECT_FALSE(r.error().message.empty());
}

}  // namespace
}  // namespace tavrel::api::testing
