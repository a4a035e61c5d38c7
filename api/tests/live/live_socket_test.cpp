// "socket.*" through `api::rpc` against real peers on 127.0.0.1: socat echoing TCP and UDP,
// mosquitto for MQTT, and the socket.io 4 server of the engine's tests.
#include "api/live/registry.hpp"
#include "api/live/socket_driver.hpp"
#include "api/tests/live/live_fixture.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::testing {
namespace {

class LiveSocket : public LiveFixture {
protected:
    ApiResult connect(const std::string& id, Json req) {
        return call("socket.connect", Json{{"connId", id}, {"request", std::move(req)}});
    }
    ApiResult send(const std::string& id, Json message) {
        return call("socket.send", Json{{"connId", id}, {"message", std::move(message)}});
    }
    std::vector<Json> wait_for(const std::string& id, Json like) {
        return events_->wait("socket", id, [&](const auto& es) { return has_event(es, like); });
    }
    std::string socat_program() {
        auto p = testsupport::find_program("socat");
        if (p.empty()) ADD_FAILURE() << "the test peer socat is not installed (see scripts/bootstrap)";
        return p;
    }
    // Waits until the connection's entry is gone: a send answers "Not connected".
    void expect_gone(const std::string& id) {
        std::string after;
        for (int i = 0; i < 1500 && after != "notFound: Not connected"; ++i) {
            after = error_of("socket.send", Json{{"connId", id}, {"message", {{"type", "text"}, {"text", "x"}}}});
            if (after != "notFound: Not connected") std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(after, "notFound: Not connected");
    }
};

TEST_F(LiveSocket, TcpSendsKeepsSendingAndCloses) {
    const auto port = testsupport::free_port();
    auto peer = start_peer(
        {socat_program(), "-T", "60", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"},
        port);
    Json req{{"name", "Echo"}, {"kind", "tcp"}, {"url", "127.0.0.1:" + std::to_string(port)}};
    auto opened = connect("t1", req);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ((*opened)["opened"]["protocol"], "TCP");
    EXPECT_EQ((*opened)["opened"]["remoteAddr"], "127.0.0.1:" + std::to_string(port));

    ASSERT_TRUE(send("t1", {{"type", "text"}, {"text", "hi"}}));
    // The echo may be read before the writing side reports its write done: wait for both records.
    auto got = events_->wait("socket", "t1", [](const auto& es) {
        return has_event(es, {{"type", "message"}, {"direction", "received"}, {"text", "hi"}}) &&
               has_event(es, {{"type", "message"}, {"direction", "sent"}, {"text", "hi"}});
    });
    EXPECT_TRUE(has_event(got, {{"type", "message"}, {"direction", "received"}, {"text", "hi"}})) << Json(got).dump();
    EXPECT_TRUE(has_event(got, {{"type", "message"}, {"direction", "sent"}, {"text", "hi"}, {"size", 2}}))
        << Json(got).dump();

    // Bad base64 is refused by the engine; the connection stays open.
    auto bad = error_of("socket.send", Json{{"connId", "t1"}, {"message", {{"type", "binary"}, {"base64", "%%"}}}});
    EXPECT_TRUE(bad.starts_with("network: Binary payload is not valid base64")) << bad;

    ASSERT_TRUE(
        call("socket.repeat", Json{{"connId", "t1"}, {"message", {{"name", "beat"}, {"text", "b"}}}, {"everyMs", 10}}));
    events_->wait("socket", "t1", [](const auto& es) {
        return std::count_if(es.begin(), es.end(), [](const Json& e) {
                   return e.value("direction", "") == "sent" && e.value("text", "") == "b";
               }) >= 3;
    });
    ASSERT_TRUE(call("socket.stopRepeat", Json{{"connId", "t1"}}));
    ASSERT_TRUE(call("socket.stopRepeat", Json{{"connId", "t1"}}));

    ASSERT_TRUE(call("socket.close", Json{{"connId", "t1"}}));
    expect_gone("t1");
    EXPECT_EQ(error_of("socket.close", Json{{"connId", "t1"}}), "<ok>");
    EXPECT_EQ(error_of("socket.stopRepeat", Json{{"connId", "t1"}}), "<ok>");
}

// A log that keeps secrets of its own (an agent's) hides the values of the request's sensitive
// headers in what the peer echoes; closing from this side records "Closed" as the reason, and
// the request console shows the close.
TEST_F(LiveSocket, ALogWithSecretsHidesSensitiveHeaderValuesAndAClientCloseIsClosed) {
    const auto port = testsupport::free_port();
    auto peer = start_peer(
        {socat_program(), "-T", "60", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"},
        port);
    const std::string token = "tok-abcdefgh-12345";
    auto read = rec::from_value<workspace::Request>(
        Json{{"name", "Echo"},
             {"kind", "tcp"},
             {"url", "127.0.0.1:" + std::to_string(port)},
             {"headers", Json::array({{{"key", "Authorization"}, {"value", "Bearer " + token}}})}});
    ASSERT_TRUE(read);
    auto log = live::MessageLog::create(true, std::vector<live::Redaction>{});
    auto opened = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                        live::connect_socket(api_, "t2", std::move(*read), std::nullopt, log),
                                        boost::asio::use_future)
                      .get();
    ASSERT_TRUE(opened) << opened.error().message;

    ASSERT_TRUE(send("t2", {{"type", "text"}, {"text", "token " + token + " here"}}));
    events_->wait("socket", "t2", [](const auto& es) {
        return has_event(es, {{"type", "message"}, {"direction", "received"}}) &&
               has_event(es, {{"type", "message"}, {"direction", "sent"}});
    });
    // The pump logs an event before it tells the front end of it.
    const auto messages = log->since(0);
    ASSERT_GE(messages.size(), 2u);
    for (const auto& m : messages) {
        ASSERT_TRUE(m.text);
        EXPECT_EQ(m.text->find(token), std::string::npos) << *m.text;
    }
    EXPECT_EQ(messages[0].text, "token \u2022\u2022\u2022\u2022\u2022\u2022 here");

    ASSERT_TRUE(call("socket.close", Json{{"connId", "t2"}}));
    auto got = wait_for("t2", {{"type", "closed"}});
    std::optional<Json> closed;
    for (const auto& e : got)
        if (e.value("type", "") == "closed") closed = e;
    ASSERT_TRUE(closed) << Json(got).dump();
    EXPECT_EQ((*closed)["byClient"], true);
    const auto reason = closed->value("reason", "");
    expect_gone("t2");
    EXPECT_EQ(log->close_reason(), reason.empty() ? std::string("Closed") : "Closed: " + reason);
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console) << console.error().message;
    EXPECT_NE(console->dump().find(Json("Connection closed: " + reason).dump()), std::string::npos) << console->dump();
}

TEST_F(LiveSocket, UdpDatagramsComeBack) {
    const auto port = testsupport::free_port();
    testsupport::Child peer(
        {socat_program(), "UDP-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
    Json req{{"name", "Datagrams"}, {"kind", "udp"}, {"url", "udp://127.0.0.1:" + std::to_string(port)}};
    auto opened = connect("u1", req);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ((*opened)["opened"]["protocol"], "UDP");
    // UDP has no connect to wait for: keep sending until the peer is up and answers.
    ASSERT_TRUE(call("socket.repeat",
                     Json{{"connId", "u1"}, {"message", {{"name", "d"}, {"text", "dgram"}}}, {"everyMs", 20}}));
    auto got = wait_for("u1", {{"type", "message"}, {"direction", "received"}, {"text", "dgram"}});
    EXPECT_TRUE(has_event(got, {{"direction", "received"}, {"text", "dgram"}}));
    ASSERT_TRUE(call("socket.close", Json{{"connId", "u1"}}));
    expect_gone("u1");
}

TEST_F(LiveSocket, MqttSubscribesPublishesAndRefusesASavedMessageWithoutTopic) {
    const auto mosquitto = testsupport::find_program("mosquitto");
    ASSERT_FALSE(mosquitto.empty()) << "the test peer mosquitto is not installed (see scripts/bootstrap)";
    const auto port = testsupport::free_port();
    const auto conf = dir_.path / "mosquitto.conf";
    std::ofstream(conf) << "listener " << port << " 127.0.0.1\npersistence false\nallow_anonymous true\n"
                        << (::geteuid() == 0 ? "user root\n" : "");
    auto broker = start_peer({mosquitto, "-c", conf.string()}, port);

    Json req{{"name", "Broker"},
             {"kind", "mqtt"},
             {"url", "mqtt://127.0.0.1:" + std::to_string(port)},
             {"mqtt", {{"clientId", "live-test"}, {"subscriptions", Json::array({{{"topic", "t/#"}, {"qos", 0}}})}}}};
    auto opened = connect("m1", req);
    ASSERT_TRUE(opened) << opened.error().message;
    // The subscription is in place once its acknowledgement came; a publish to it comes back.
    ASSERT_TRUE(send("m1", {{"type", "publish"}, {"topic", "t/a"}, {"text", "one"}}));
    auto got = wait_for("m1", {{"type", "message"}, {"direction", "received"}, {"topic", "t/a"}, {"text", "one"}});
    EXPECT_TRUE(has_event(got, {{"direction", "received"}, {"topic", "t/a"}}));

    EXPECT_EQ(error_of("socket.repeat",
                       Json{{"connId", "m1"}, {"message", {{"name", "x"}, {"event", "  "}}}, {"everyMs", 10}}),
              "invalidInput: 'x' has no topic to publish to");
    ASSERT_TRUE(call(
        "socket.repeat",
        Json{{"connId", "m1"}, {"message", {{"name", "p"}, {"event", "t/b"}, {"text", "tick"}}}, {"everyMs", 10}}));
    wait_for("m1", {{"type", "message"}, {"direction", "received"}, {"topic", "t/b"}, {"text", "tick"}});
    ASSERT_TRUE(call("socket.close", Json{{"connId", "m1"}}));
    expect_gone("m1");
}

TEST_F(LiveSocket, SocketIoRunsItsOnConnectStepsOnEvents) {
    const auto node = testsupport::find_program("node");
    const auto peers = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                       "engine" / "tests" / "peers-sio";
    ASSERT_FALSE(node.empty()) << "node is not installed (see scripts/bootstrap)";
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules" / "socket.io"))
        << "the socket.io test peer is not installed (the npm ci of scripts/bootstrap installs engine/tests/peers-sio)";
    const auto port = testsupport::free_port();
    auto server = start_peer({node, (peers / "sio4_server.js").string(), std::to_string(port)}, port);

    Json sio{{"messages", Json::array({{{"name", "say"}, {"event", "echo"}, {"text", "hi there"}},
                                       {{"name", "tick"}, {"event", "echo"}, {"format", "json"}, {"text", "[1]"}}})},
             {"onConnect",
              Json::array({{{"type", "send"}, {"message", "say"}},
                           {{"type", "wait"}, {"event", "echo"}, {"match", "contains"}, {"pattern", "hi there"}},
                           {{"type", "repeat"}, {"message", "tick"}, {"everyMs", 10}}})}};
    Json req{
        {"name", "Chat"}, {"kind", "socketio"}, {"url", "http://127.0.0.1:" + std::to_string(port)}, {"socketio", sio}};
    auto opened = connect("s1", req);
    ASSERT_TRUE(opened) << opened.error().message;
    auto got = events_->wait("socket", "s1", [](const auto& es) {
        return std::count_if(es.begin(), es.end(), [](const Json& e) {
                   return e.value("direction", "") == "received" && e["topic"] == "echo" &&
                          e.value("text", "") == "[1]";
               }) >= 2;
    });
    EXPECT_TRUE(has_event(got, {{"type", "info"}, {"text", "On connect: sent say"}})) << Json(got).dump();
    bool matched = false;
    for (const auto& e : got)
        if (e.value("text", "")
                .starts_with("On connect: got the event \"echo\" with arguments containing \"hi there\" after "))
            matched = true;
    EXPECT_TRUE(matched) << Json(got).dump();
    EXPECT_TRUE(has_event(got, {{"type", "info"}, {"text", "On connect: sending tick every 10 ms"}}));

    // A saved message without an event is refused for a Socket.IO connection.
    EXPECT_EQ(error_of("socket.repeat", Json{{"connId", "s1"}, {"message", {{"name", "n"}}}, {"everyMs", 10}}),
              "invalidInput: 'n' has no event to emit");
    ASSERT_TRUE(call("socket.close", Json{{"connId", "s1"}}));
    expect_gone("s1");
}

TEST_F(LiveSocket, SocketIoAutomaticAcknowledgementsAreShownButNotCountedAsSent) {
    const auto node = testsupport::find_program("node");
    const auto peers = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                       "engine" / "tests" / "peers-sio";
    ASSERT_FALSE(node.empty()) << "node is not installed (see scripts/bootstrap)";
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules" / "socket.io"))
        << "the socket.io test peer is not installed (the npm ci of scripts/bootstrap installs engine/tests/peers-sio)";
    const auto port = testsupport::free_port();
    auto server = start_peer({node, (peers / "sio4_server.js").string(), std::to_string(port)}, port);
    Json req{{"name", "Chat"},
             {"kind", "socketio"},
             {"url", "http://127.0.0.1:" + std::to_string(port)},
             {"socketio", {{"autoAck", R"(["ok", 2])"}}}};
    auto opened = connect("a1", req);
    ASSERT_TRUE(opened) << opened.error().message;
    // What a file stream on this connection paces itself on: the messages the user's side sent.
    auto sent_count = [&] {
        auto entry = api_->live().find(api_->live().socket_connections, "a1");
        return entry && entry->status ? entry->status->sent.load() : ~std::uint64_t{0};
    };

    // "ask" makes the server emit "question" wanting an acknowledgement; the client answers it on
    // its own, and the server reports the answer as "answered".
    ASSERT_TRUE(send("a1", {{"type", "emit"}, {"event", "ask"}, {"args", "[]"}}));
    auto got = wait_for("a1", {{"type", "message"}, {"direction", "received"}, {"topic", "answered"}});
    ASSERT_TRUE(has_event(
        got, {{"type", "message"}, {"direction", "received"}, {"topic", "answered"}, {"text", R"(["ok",2])"}}))
        << Json(got).dump();
    std::vector<Json> sent;
    for (const auto& e : got)
        if (e.value("type", "") == "message" && e.value("direction", "") == "sent") sent.push_back(e);
    ASSERT_EQ(sent.size(), 2u) << Json(got).dump();
    EXPECT_EQ(sent[0]["topic"], "ask");
    ASSERT_TRUE(sent[1]["detail"].is_string()) << sent[1].dump();
    EXPECT_TRUE(sent[1]["detail"].get<std::string>().starts_with("acknowledgement of #")) << sent[1].dump();
    EXPECT_EQ(sent_count(), 1u);

    // An event of the user's that asks for an acknowledgement is counted; the server's answer is not.
    ASSERT_TRUE(send("a1", {{"type", "emit"}, {"event", "echo"}, {"args", R"(["hi"])"}, {"ack", true}}));
    got = events_->wait("socket", "a1", [](const auto& es) {
        for (const auto& e : es)
            if (e.value("direction", "") == "received" && e["detail"].is_string() &&
                e["detail"].template get<std::string>().starts_with("acknowledgement of #"))
                return true;
        return false;
    });
    EXPECT_EQ(sent_count(), 2u) << Json(got).dump();
    ASSERT_TRUE(call("socket.close", Json{{"connId", "a1"}}));
    expect_gone("a1");
}

TEST_F(LiveSocket, ParametersAreCheckedFirstAndASendToAnUnknownIdIsNotConnected) {
    const std::vector<std::tuple<std::string, Json, std::string>> cases{
        {"socket.connect", Json(nullptr), "invalidInput: Invalid parameters: missing field `connId`"},
        {"socket.connect", Json::array({"a", Json{{"name", "n"}, {"kind", "tcp"}}}),
         "invalidInput: Invalid parameters: invalid length 2, expected struct ConnectParams with 3 elements"},
        {"socket.close", Json{{"connId", 7}},
         "invalidInput: Invalid parameters: invalid type: integer `7`, expected a string"},
        {"socket.repeat", Json{{"connId", "a"}, {"message", {{"name", "m"}}}, {"everyMs", 9}},
         "invalidInput: Send at most every 10 ms"},
        {"socket.repeat", Json{{"connId", "a"}, {"message", {{"name", "m"}}}, {"everyMs", 10}},
         "notFound: Not connected"},
        {"socket.send", Json::array({"a", {{"type", "text"}, {"text", "x"}}}), "notFound: Not connected"},
        {"socket.frobnicate", Json::object(), "notFound: Unknown method 'socket.frobnicate'"},
    };
    for (const auto& [method, params, want] : cases) {
        SCOPED_TRACE(method + " " + params.dump());
        EXPECT_EQ(error_of(method, params), want);
    }
}

}  // namespace
}  // namespace tavrel::api::testing
