// "ws.*" through `api::rpc` against a python3-websockets peer on 127.0.0.1 that writes every
// connection and message it gets to a log file: "open N", "N text T", "N binary HEX".
#include "api/tests/live/live_fixture.hpp"
#include "core/text/case.hpp"

#include <map>
#include <string>
#include <utility>

#include "api/live/open_options.hpp"
#include "api/live/registry.hpp"
#include "api/live/ws_driver.hpp"
#include "engine/http/options.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::testing {
namespace {

constexpr const char* ws_peer = R"PY(
import asyncio
import sys

import websockets

port, log_path = int(sys.argv[1]), sys.argv[2]
count = 0


def log(line):
    with open(log_path, "a") as out:
        out.write(line + "\n")


async def handler(ws, path=None):
    global count
    count += 1
    n = count
    log("open %d" % n)
    try:
        async for message in ws:
            if isinstance(message, bytes):
                log("%d binary %s" % (n, message.hex()))
                await ws.send(message)
                continue
            log("%d text %s" % (n, message))
            if message == "close":
                await ws.close(1000, "bye")
                return
            await ws.send("pong" if message == "ping" else message)
    except websockets.ConnectionClosed:
        pass


async def main():
    async with websockets.serve(handler, "127.0.0.1", port):
        await asyncio.Future()


asyncio.run(main())
)PY";

class LiveWs : public LiveFixture {
protected:
    void SetUp() override {
        if (std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0)
            GTEST_FAIL() << "the test peer python3-websockets is not installed (see scripts/bootstrap)";
        std::ofstream(dir_.path / "ws_peer.py") << ws_peer;
        port_ = testsupport::free_port();
        peer_ = start_peer(
            {"/usr/bin/python3", (dir_.path / "ws_peer.py").string(), std::to_string(port_), log_.string()}, port_);
    }
    Json request(Json websocket = Json::object()) {
        Json r{{"name", "Chat"}, {"kind", "websocket"}, {"url", "ws://127.0.0.1:" + std::to_string(port_) + "/chat"}};
        if (!websocket.empty()) r["websocket"] = std::move(websocket);
        return r;
    }
    ApiResult connect(const std::string& id, Json req) {
        return call("ws.connect", Json{{"connId", id}, {"request", std::move(req)}});
    }
    std::vector<std::string> lines(const std::function<bool(const std::vector<std::string>&)>& done) {
        return wait_lines(log_, done);
    }
    static Json without_timestamp(Json e) {
        e.erase("timestamp");
        return e;
    }

    std::uint16_t port_ = 0;
    std::filesystem::path log_ = dir_.path / "arrivals.log";
    testsupport::Child peer_;
};

TEST_F(LiveWs, SendsBothKindsSeesEveryMessageAndClosesWithACode) {
    auto opened = connect("c1", request());
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ((*opened)["meta"]["status"], 101);
    EXPECT_TRUE((*opened)["unresolved"].empty());

    ASSERT_TRUE(call("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "text"}, {"text", "hello"}}}}));
    events_->wait("ws", "c1", [](const auto& es) {
        return has_event(es, {{"direction", "received"}, {"kind", "text"}});
    });
    ASSERT_TRUE(call("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "binary"}, {"base64", "AQI="}}}}));
    auto got = events_->wait("ws", "c1", [](const auto& es) {
        return has_event(es, {{"direction", "received"}, {"kind", "binary"}});
    });
    std::vector<std::string> shapes;
    for (const auto& e : got) shapes.push_back(without_timestamp(e).dump());
    const std::vector<std::string> want{
        R"({"type":"message","direction":"sent","kind":"text","text":"hello","base64":null,"size":5})",
        R"({"type":"message","direction":"received","kind":"text","text":"hello","base64":null,"size":5})",
        R"({"type":"message","direction":"sent","kind":"binary","text":null,"base64":"AQI=","size":2})",
        R"({"type":"message","direction":"received","kind":"binary","text":null,"base64":"AQI=","size":2})"};
    EXPECT_EQ(shapes, want);
    EXPECT_EQ(lines([](const auto& l) { return l.size() >= 3; }),
              (std::vector<std::string>{"open 1", "1 text hello", "1 binary 0102"}));

    ASSERT_TRUE(call("ws.close", Json{{"connId", "c1"}, {"code", 4000}, {"reason", "done"}}));
    got = events_->wait("ws", "c1", [](const auto& es) { return has_event(es, {{"type", "closed"}}); });
    EXPECT_TRUE(has_event(got, {{"type", "closed"}, {"code", 4000}, {"reason", "done"}, {"byClient", true}}))
        << Json(got).dump();
    // The pump removes the entry once the closing handshake is over.
    std::string after;
    for (int i = 0; i < 1500 && after != "notFound: WebSocket is not connected"; ++i) {
        after = error_of("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "ping"}}}});
        if (after != "notFound: WebSocket is not connected") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(after, "notFound: WebSocket is not connected");

    // The attempt is in the request console, under the request's name and protocol, with the
    // handshake in full: the request as sent and the response head.
    auto console = call("console.list", Json::object());
    ASSERT_TRUE(console);
    Json entry;
    for (const auto& e : *console)
        if (e["item"].value("protocol", "") == "WebSocket") entry = e;
    ASSERT_FALSE(entry.is_null()) << console->dump();
    EXPECT_EQ(entry["item"]["status"], 101);
    auto details = call("console.details", Json{{"id", entry["id"]}});
    ASSERT_TRUE(details);
    ASSERT_TRUE(details->is_object()) << details->dump();
    EXPECT_EQ((*details)["response"]["status"], 101);
    auto has_header = [](const Json& rows, std::string_view name) {
        for (const auto& h : rows)
            if (text::ascii_lower(h["name"].get<std::string>()) == name) return true;
        return false;
    };
    EXPECT_TRUE(has_header((*details)["response"]["headers"], "upgrade")) << details->dump();
    EXPECT_TRUE(has_header((*details)["requestHeaders"], "sec-websocket-key")) << details->dump();
    // Closing twice, or an id never used, is no error.
    EXPECT_EQ(error_of("ws.close", Json{{"connId", "c1"}}), "<ok>");
    EXPECT_EQ(error_of("ws.close", Json{{"connId", "never"}}), "<ok>");
    // The codes a client may send, and the reason's bytes, at each end.
    const std::string bad_code = "invalidInput: Close with 1000, or a code from 3000 to 4999";
    const std::pair<Json, std::string> closes[] = {
        {Json{{"code", 999}}, bad_code},
        {Json{{"code", 1000}}, "<ok>"},
        {Json{{"code", 1001}}, bad_code},
        {Json{{"code", 2999}}, bad_code},
        {Json{{"code", 3000}}, "<ok>"},
        {Json{{"code", 4999}}, "<ok>"},
        {Json{{"code", 5000}}, bad_code},
        {Json{{"reason", std::string(123, 'r')}}, "<ok>"},
        {Json{{"reason", std::string(124, 'r')}}, "invalidInput: The close reason can be at most 123 bytes"},
    };
    for (auto [params, want] : closes) {
        SCOPED_TRACE(params.dump());
        params["connId"] = "never";
        EXPECT_EQ(error_of("ws.close", params), want);
    }
}

// A log that keeps secrets of its own (an agent's) hides the values of the request's sensitive
// headers in what the peer echoes back, and in what was sent.
TEST_F(LiveWs, ALogWithSecretsHidesSensitiveHeaderValuesTheRequestCarried) {
    const std::string token = "tok-abcdefgh-12345";
    Json req = request();
    req["headers"] = Json::array({{{"key", "Authorization"}, {"value", "Bearer " + token}}});
    auto read = rec::from_value<workspace::Request>(req);
    ASSERT_TRUE(read);
    auto log = live::MessageLog::create(true, std::vector<live::Redaction>{});
    auto opened = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                        live::connect_ws(api_, "w2", std::move(*read), std::nullopt, log),
                                        boost::asio::use_future)
                      .get();
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(
        call("ws.send", Json{{"connId", "w2"}, {"message", {{"type", "text"}, {"text", "token " + token + " here"}}}}));
    events_->wait("ws", "w2", [](const auto& es) {
        return has_event(es, {{"direction", "received"}, {"kind", "text"}});
    });
    // The pump logs an event before it tells the front end of it.
    const auto messages = log->since(0);
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& m : messages) EXPECT_EQ(m.text, "token \u2022\u2022\u2022\u2022\u2022\u2022 here");
    ASSERT_TRUE(call("ws.close", Json{{"connId", "w2"}}));
}

TEST_F(LiveWs, AServerCloseReachesTheFrontEndAndEndsTheConnection) {
    ASSERT_TRUE(connect("c1", request()));
    ASSERT_TRUE(call("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "text"}, {"text", "close"}}}}));
    auto got = events_->wait("ws", "c1", [](const auto& es) { return has_event(es, {{"type", "closed"}}); });
    EXPECT_TRUE(has_event(got, {{"type", "closed"}, {"code", 1000}, {"reason", "bye"}, {"byClient", false}}))
        << Json(got).dump();
    // After the closed event the pump drops the entry.
    std::string after;
    for (int i = 0; i < 1500 && after != "notFound: WebSocket is not connected"; ++i) {
        after = error_of("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "text"}, {"text", "x"}}}});
        if (after != "notFound: WebSocket is not connected") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(after, "notFound: WebSocket is not connected");
}

TEST_F(LiveWs, ReconnectingUnderOneIdReplacesTheConnectionAndTheOldOneLeavesTheNewAlone) {
    ASSERT_TRUE(connect("c1", request()));
    ASSERT_TRUE(connect("c1", request()));
    // The first connection ended (its pump ran its end) while the second stays usable.
    lines([](const auto& l) { return count_of(l, "open 2") == 1; });
    ASSERT_TRUE(call("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "text"}, {"text", "second"}}}}));
    auto l = lines([](const auto& l) { return count_of(l, "2 text second") == 1; });
    EXPECT_EQ(count_of(l, "2 text second"), 1u);
    EXPECT_EQ(count_of(l, "1 text second"), 0u);
    ASSERT_TRUE(call("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "text"}, {"text", "again"}}}}));
    l = lines([](const auto& l) { return count_of(l, "2 text again") == 1; });
    EXPECT_EQ(count_of(l, "2 text again"), 1u);
}

TEST_F(LiveWs, OnConnectStepsSendWaitAndKeepSending) {
    Json ws{
        {"messages", Json::array({{{"name", "hello"}, {"text", "ping"}}, {{"name", "beat"}, {"text", "beat"}}})},
        {"onConnect", Json::array({{{"type", "send"}, {"message", "hello"}},
                                   {{"type", "wait"}, {"match", "exact"}, {"pattern", "pong"}, {"timeoutMs", 30000}},
                                   {{"type", "repeat"}, {"message", "beat"}, {"everyMs", 10}}})}};
    ASSERT_TRUE(connect("c1", request(ws)));
    auto l = lines([](const auto& l) { return count_of(l, "1 text beat") >= 3; });
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[1], "1 text ping");
    EXPECT_GE(count_of(l, "1 text beat"), 3u);
    auto got = events_->wait("ws", "c1", [](const auto& es) {
        return has_event(es, {{"type", "info"}, {"text", "On connect: sending beat every 10 ms"}});
    });
    EXPECT_TRUE(has_event(got, {{"type", "info"}, {"text", "On connect: sent hello"}}));
    bool got_note = false;
    for (const auto& e : got)
        if (e.value("text", "").starts_with("On connect: got the message \"pong\" after ")) got_note = true;
    EXPECT_TRUE(got_note) << Json(got).dump();
    // Closing stops the steps' sender with the connection.
    ASSERT_TRUE(call("ws.close", Json{{"connId", "c1"}}));
    events_->wait("ws", "c1", [](const auto& es) { return has_event(es, {{"type", "closed"}}); });
}

TEST_F(LiveWs, AJsonWaitMatchesOnlyADocumentWithTheValue) {
    // The peer echoes each message: the note alone never satisfies the wait; the order does.
    const Json messages = Json::array({{{"name", "note"}, {"text", R"({"kind":"note","id":1})"}},
                                       {{"name", "order"}, {"text", R"({"kind":"order","id":7})"}},
                                       {{"name", "after"}, {"text", "after"}}});
    auto steps = [&](bool with_order) {
        Json list = Json::array({{{"type", "send"}, {"message", "note"}}});
        if (with_order) list.push_back({{"type", "send"}, {"message", "order"}});
        list.push_back({{"type", "wait"}, {"match", "json"}, {"pattern", "$.kind == order"}, {"timeoutMs", 300}});
        list.push_back({{"type", "send"}, {"message", "after"}});
        return Json{{"messages", messages}, {"onConnect", list}};
    };

    ASSERT_TRUE(connect("c1", request(steps(false))));
    auto got = events_->wait("ws", "c1", [](const auto& es) { return has_event(es, {{"type", "error"}}); });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back()["message"],
              "On connect: waited for a JSON message where $.kind == order: Nothing matched within 300 ms");

    ASSERT_TRUE(connect("c2", request(steps(true))));
    auto l = lines([](const auto& l) { return count_of(l, "2 text after") == 1; });
    EXPECT_EQ(count_of(l, "2 text after"), 1u);
    EXPECT_EQ(count_of(l, "1 text after"), 0u);
    got = events_->wait("ws", "c2", [](const auto& es) {
        for (const auto& e : es)
            if (e.value("text", "").starts_with("On connect: got a JSON message where $.kind == order after "))
                return true;
        return false;
    });
    EXPECT_FALSE(has_event(got, {{"type", "error"}})) << Json(got).dump();
}

TEST_F(LiveWs, AFailedWaitIsAnErrorEventAndLaterStepsDoNotRun) {
    Json ws{{"messages", Json::array({{{"name", "later"}, {"text", "later"}}})},
            {"onConnect", Json::array({{{"type", "wait"}, {"match", "regex"}, {"pattern", "("}},
                                       {{"type", "send"}, {"message", "later"}}})}};
    ASSERT_TRUE(connect("c1", request(ws)));
    auto got = events_->wait("ws", "c1", [](const auto& es) { return has_event(es, {{"type", "error"}}); });
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(
        got.back()["message"].get<std::string>().starts_with("On connect: can't wait for a message matching /(/"));
    ASSERT_TRUE(call("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "text"}, {"text", "marker"}}}}));
    auto l = lines([](const auto& l) { return count_of(l, "1 text marker") == 1; });
    EXPECT_EQ(count_of(l, "1 text later"), 0u);
}

TEST_F(LiveWs, RepeatReplacesTheRunningSenderAndStopRepeatEndsIt) {
    ASSERT_TRUE(connect("c1", request()));
    auto repeat = [&](std::string name) {
        return call("ws.repeat",
                    Json{{"connId", "c1"}, {"message", {{"name", name}, {"text", name}}}, {"everyMs", 10}});
    };
    ASSERT_TRUE(repeat("first"));
    lines([](const auto& l) { return count_of(l, "1 text first") >= 3; });
    ASSERT_TRUE(repeat("second"));
    auto l = lines([](const auto& l) { return count_of(l, "1 text second") >= 5; });
    // Once the second sender runs, the first sends no more (one send may have been under way).
    auto first_second = std::find(l.begin(), l.end(), "1 text second");
    EXPECT_LE(std::count(first_second, l.end(), "1 text first"), 1);

    ASSERT_TRUE(call("ws.stopRepeat", Json{{"connId", "c1"}}));
    ASSERT_TRUE(call("ws.stopRepeat", Json{{"connId", "c1"}}));
    ASSERT_TRUE(call("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "text"}, {"text", "end"}}}}));
    l = lines([](const auto& l) { return count_of(l, "1 text end") == 1; });
    ASSERT_TRUE(call("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "text"}, {"text", "end2"}}}}));
    l = lines([](const auto& l) { return count_of(l, "1 text end2") == 1; });
    auto end = std::find(l.begin(), l.end(), "1 text end");
    EXPECT_LE(std::count(end, l.end(), "1 text second"), 1);
}

TEST_F(LiveWs, ARunningSenderKeepsTheVariablesItStartedWithAndANewOneTakesTheirChange) {
    auto env_with = [](const char* who) {
        return Json{{"name", "Dev"}, {"variables", Json::array({Json{{"key", "who"}, {"value", who}}})}};
    };
    auto env = call("env.create", Json{{"environment", env_with("alice")}});
    ASSERT_TRUE(env) << env.error().message;
    ASSERT_TRUE(call("env.setActive", Json{{"id", *env}}));
    ASSERT_TRUE(connect("c1", request()));
    const Json repeat{{"connId", "c1"}, {"message", {{"name", "hi"}, {"text", "hi {{who}}"}}}, {"everyMs", 10}};
    ASSERT_TRUE(call("ws.repeat", repeat));
    ASSERT_GE(count_of(lines([](const auto& l) { return count_of(l, "1 text hi alice") >= 2; }), "1 text hi alice"),
              2u);

    auto saved = call("env.save", Json{{"id", *env}, {"environment", env_with("bob")}});
    ASSERT_TRUE(saved) << saved.error().message;
    // Queued after the change, so every later message of the sender was rendered after it too.
    ASSERT_TRUE(call("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "text"}, {"text", "changed"}}}}));
    auto alice_after_change = [](const std::vector<std::string>& l) {
        auto marker = std::find(l.begin(), l.end(), "1 text changed");
        return marker == l.end() ? 0 : std::count(marker, l.end(), "1 text hi alice");
    };
    auto l = lines([&](const auto& l) { return alice_after_change(l) >= 3; });
    EXPECT_GE(alice_after_change(l), 3);
    EXPECT_EQ(count_of(l, "1 text hi bob"), 0u);

    ASSERT_TRUE(call("ws.repeat", repeat));
    EXPECT_GE(count_of(lines([](const auto& l) { return count_of(l, "1 text hi bob") >= 1; }), "1 text hi bob"), 1u);
}

TEST_F(LiveWs, ChecksRefuseBadCallsAndChangeNothing) {
    ASSERT_TRUE(connect("c1", request()));
    const std::string long_reason(124, 'r');
    std::string two_byte;
    for (int i = 0; i < 62; ++i) two_byte += "\xc3\xa9";
    const std::vector<std::tuple<std::string, Json, std::string>> cases{
        {"ws.close", Json{{"connId", "c1"}, {"code", 1001}},
         "invalidInput: Close with 1000, or a code from 3000 to 4999"},
        {"ws.close", Json{{"connId", "c1"}, {"code", 2999}},
         "invalidInput: Close with 1000, or a code from 3000 to 4999"},
        {"ws.close", Json{{"connId", "c1"}, {"code", 5000}},
         "invalidInput: Close with 1000, or a code from 3000 to 4999"},
        {"ws.close", Json{{"connId", "c1"}, {"reason", long_reason}},
         "invalidInput: The close reason can be at most 123 bytes"},
        {"ws.close", Json{{"connId", "c1"}, {"reason", two_byte}},
         "invalidInput: The close reason can be at most 123 bytes"},
        {"ws.repeat", Json{{"connId", "c1"}, {"message", {{"name", "m"}, {"text", "x"}}}, {"everyMs", 9}},
         "invalidInput: Send at most every 10 ms"},
        {"ws.repeat",
         Json{{"connId", "c1"}, {"message", {{"name", "m"}, {"format", "binary"}, {"text", "zz"}}}, {"everyMs", 10}},
         "invalidInput: The message 'm' is not valid hex: 'z' is not a hex digit"},
        {"ws.repeat", Json{{"connId", "gone"}, {"message", {{"name", "m"}, {"text", "x"}}}, {"everyMs", 10}},
         "notFound: WebSocket is not connected"},
        {"ws.send", Json::array({"c1"}),
         "invalidInput: Invalid parameters: invalid length 1, expected struct P with 2 elements"},
        {"ws.frobnicate", Json::object(), "notFound: Unknown method 'ws.frobnicate'"},
        {"ws.connect", Json(nullptr), "invalidInput: Invalid parameters: missing field `connId`"},
    };
    for (const auto& [method, params, want] : cases) {
        SCOPED_TRACE(method + " " + params.dump().substr(0, 80));
        EXPECT_EQ(error_of(method, params), want);
    }
    // None of them touched the connection.
    ASSERT_TRUE(call("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "text"}, {"text", "still"}}}}));
    lines([](const auto& l) { return count_of(l, "1 text still") == 1; });
    // A close code the front end may use, and a close message sent as an ordinary message.
    EXPECT_EQ(error_of("ws.close", Json{{"connId", "other"}, {"code", 3000}}), "<ok>");
    EXPECT_EQ(error_of("ws.close", Json{{"connId", "other"}, {"code", 4999}}), "<ok>");
}

TEST_F(LiveWs, RequestsWithScriptsConnectOnceTheirPreRequestScriptRan) {
    Json req = request();
    req["scripts"] = Json{{"preRequest", "console.log('ready')"}};
    EXPECT_EQ(error_of("ws.connect", Json{{"connId", "c1"}, {"request", req}}), "<ok>");
    Json with_message_script = request(Json{{"onMessage", Json::array({{{"script", "console.log(1)"}}})}});
    EXPECT_EQ(error_of("ws.connect", Json{{"connId", "c2"}, {"request", with_message_script}}), "<ok>");
    EXPECT_EQ(error_of("ws.send", Json{{"connId", "c1"}, {"message", {{"type", "ping"}}}}), "<ok>");
}

// A name left in the host has nowhere to go; one left in the path or a header goes as written.
TEST_F(LiveWs, AnUndefinedNameInTheUrlFailsBeforeAnyNetworkActivity) {
    Json req = request();
    req["url"] = "ws://{{room}}:" + std::to_string(port_) + "/chat";
    auto r = call("ws.connect", Json{{"connId", "c1"}, {"request", req}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("room"), std::string::npos) << r.error().message;
    req = request();
    req["url"] = "ws://127.0.0.1:" + std::to_string(port_) + "/{{room}}";
    auto in_path = call("ws.connect", Json{{"connId", "c2"}, {"request", req}});
    ASSERT_TRUE(in_path) << in_path.error().message;
    EXPECT_EQ((*in_path)["unresolved"], Json::array({"room"}));
    req = request();
    req["headers"] = Json::array({{{"key", "X-Room"}, {"value", "{{room}}"}}});
    auto ok = call("ws.connect", Json{{"connId", "c1"}, {"request", req}});
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ((*ok)["unresolved"], Json::array({"room"}));
}

}  // namespace
}  // namespace tavrel::api::testing

namespace tavrel::api::testing {
namespace {

class AllowEveryHost final : public engine::http::HostApproval {
public:
    bool allows_host(std::string_view) const override { return true; }
};

// The console entry of a connect names who it was for: a connect made for an agent (through its
// host hook) is the agent's, one from the front end the user's; an attempt that never got an
// address shows the saved one with the workspace's values filled in.
TEST_F(LiveWs, TheConnectEntryNamesWhoItWasForAndFillsInTheSavedAddress) {
    ASSERT_TRUE(connect("user", request()));
    auto read = rec::from_value<workspace::Request>(request());
    ASSERT_TRUE(read);
    workspace::Request req = std::move(*read);
    req.name = "For the agent";
    live::LiveOpenOptions extras;
    extras.host_hook = std::make_shared<AllowEveryHost>();
    auto opened = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                        live::connect_ws(api_, "agent", req, std::nullopt, nullptr, extras),
                                        boost::asio::use_future)
                      .get();
    ASSERT_TRUE(opened) << opened.error().message;
    Json failing = request();
    failing["name"] = "Unsent";
    failing["url"] = "ws://{{room}}:" + std::to_string(port_) + "/{{$guid}}";
    ASSERT_FALSE(connect("unsent", failing));

    auto console = call("console.list", Json::object());
    ASSERT_TRUE(console);
    std::map<std::string, Json> by_request;
    for (const auto& line : *console) by_request[line["request"].get<std::string>()] = line;
    ASSERT_EQ(by_request.size(), 3u) << console->dump();
    EXPECT_EQ(by_request["Chat"]["source"], "user");
    EXPECT_EQ(by_request["For the agent"]["source"], "agent");
    const auto shown = by_request["Unsent"]["item"]["url"].get<std::string>();
    EXPECT_EQ(shown.find("{{$guid}}"), std::string::npos) << shown;
    EXPECT_NE(shown.find("{{room}}"), std::string::npos) << shown;
    ASSERT_TRUE(call("ws.close", Json{{"connId", "user"}}));
    ASSERT_TRUE(call("ws.close", Json{{"connId", "agent"}}));
}

// A WebSocket and a socket connection may share a connId: the ws.* methods reach only the one,
// the socket.* methods only the other, and closing or reopening either leaves the other open.
TEST_F(LiveWs, AWebSocketAndASocketUnderOneIdLiveSideBySide) {
    const auto socat = testsupport::find_program("socat");
    ASSERT_FALSE(socat.empty()) << "the test peer socat is not installed (see scripts/bootstrap)";
    const auto tcp_port = testsupport::free_port();
    auto tcp_peer = start_peer(
        {socat, "-T", "60", "TCP-LISTEN:" + std::to_string(tcp_port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"},
        tcp_port);
    const Json tcp{{"name", "Echo"}, {"kind", "tcp"}, {"url", "127.0.0.1:" + std::to_string(tcp_port)}};
    const auto socket_connect = [&] { return call("socket.connect", Json{{"connId", "both"}, {"request", tcp}}); };
    const auto socket_send = [&](const std::string& text) {
        return error_of("socket.send", Json{{"connId", "both"}, {"message", {{"type", "text"}, {"text", text}}}});
    };
    const auto ws_send = [&](const std::string& text) {
        return error_of("ws.send", Json{{"connId", "both"}, {"message", {{"type", "text"}, {"text", text}}}});
    };
    const auto echoed = [&](const std::string& text) {
        const Json like{{"type", "message"}, {"direction", "received"}, {"text", text}};
        return has_event(events_->wait("socket", "both", [&](const auto& es) { return has_event(es, like); }), like);
    };

    ASSERT_TRUE(connect("both", request()));
    ASSERT_TRUE(socket_connect());
    auto& reg = api_->live();
    ASSERT_TRUE(reg.find(live::LiveWire::websocket, "both"));
    ASSERT_TRUE(reg.find(live::LiveWire::socket, "both"));
    EXPECT_EQ(reg.find(live::LiveWire::websocket, "both")->kind, workspace::RequestKind::websocket);
    EXPECT_EQ(reg.find(live::LiveWire::socket, "both")->kind, workspace::RequestKind::tcp);
    EXPECT_EQ(ws_send("one"), "<ok>");
    EXPECT_EQ(socket_send("one"), "<ok>");
    EXPECT_TRUE(echoed("one"));

    // Reopening the socket leaves the WebSocket on its first connection.
    ASSERT_TRUE(socket_connect());
    EXPECT_EQ(ws_send("two"), "<ok>");
    EXPECT_EQ(socket_send("two"), "<ok>");
    EXPECT_TRUE(echoed("two"));
    auto l = lines([](const auto& l) { return count_of(l, "1 text two") == 1; });
    EXPECT_EQ(count_of(l, "open 1"), 1u);
    EXPECT_EQ(count_of(l, "open 2"), 0u);

    // Closing the socket leaves the WebSocket open.
    ASSERT_TRUE(call("socket.close", Json{{"connId", "both"}}));
    EXPECT_EQ(socket_send("three"), "notFound: Not connected");
    EXPECT_EQ(ws_send("three"), "<ok>");
    l = lines([](const auto& l) { return count_of(l, "1 text three") == 1; });
    EXPECT_EQ(count_of(l, "1 text three"), 1u);

    // Closing the WebSocket leaves a socket open.
    ASSERT_TRUE(socket_connect());
    ASSERT_TRUE(call("ws.close", Json{{"connId", "both"}}));
    events_->wait("ws", "both", [](const auto& es) { return has_event(es, {{"type", "closed"}}); });
    std::string after;
    for (int i = 0; i < 1500 && after != "notFound: WebSocket is not connected"; ++i) {
        after = ws_send("four");
        if (after != "notFound: WebSocket is not connected") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(after, "notFound: WebSocket is not connected");
    EXPECT_FALSE(reg.find(live::LiveWire::websocket, "both"));
    EXPECT_EQ(socket_send("four"), "<ok>");
    EXPECT_TRUE(echoed("four"));
    ASSERT_TRUE(call("socket.close", Json{{"connId", "both"}}));
    EXPECT_FALSE(reg.find(live::LiveWire::socket, "both"));
}

}  // namespace
}  // namespace tavrel::api::testing
