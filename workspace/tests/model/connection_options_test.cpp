#include "workspace/model/connection_options.hpp"

#include <gtest/gtest.h>

#include "workspace/tests/model/read_cases.hpp"

namespace tavrel::workspace {
namespace {

using testing::ReadCase;

constexpr ReadCase kStepCases[] = {
    {R"([])", R"([])"},
    {R"([{"type":"wait"}])", R"([{"type":"wait","match":"contains"}])"},
    {R"([["wait","regex","^ok",250]])", R"([{"type":"wait","match":"regex","pattern":"^ok","timeoutMs":250}])"},
    {R"([["wait","any","",5000,"pong"]])", R"([{"type":"wait","match":"any","event":"pong"}])"},
    {R"([["repeat","ping",1000]])", R"([{"type":"repeat","message":"ping","everyMs":1000}])"},
    {R"([{"everyMs":0,"message":"m","type":"repeat"}])", R"([{"type":"repeat","message":"m","everyMs":0}])"},
    {R"([{"type":"send","message":"a","extra":true,"note":[1]}])", R"([{"type":"send","message":"a"}])"},
    {R"([["send","hello"]])", R"([{"type":"send","message":"hello"}])"},
    {R"([{"match":{"regex":null},"type":"wait"}])", R"([{"type":"wait","match":"regex"}])"},
    {R"([{"match":{"regex":{}},"type":"wait"}])", R"([{"type":"wait","match":"regex"}])"},
    {R"([{"message":"hello"}])", "missing field `type`"},
    {R"([[]])", "missing field `type`"},
    {R"([{"Type":"send","message":"a"}])", "missing field `type`"},
    {R"([{"type":"send"}])", "missing field `message`"},
    {R"([["send"]])", "invalid length 0, expected struct variant ConnectStep::Send with 1 element"},
    {R"([["send","a","b"]])", "invalid length 2, expected 1 element in sequence"},
    {R"([["wait","any","",1,"",5]])", "invalid length 5, expected 4 elements in sequence"},
    {R"([{"type":"repeat"}])", "missing field `message`"},
    {R"([{"type":"repeat","message":"m"}])", "missing field `everyMs`"},
    {R"([["repeat"]])", "invalid length 0, expected struct RepeatStep with 2 elements"},
    {R"([["repeat","ping"]])", "invalid length 1, expected struct RepeatStep with 2 elements"},
    {R"([["repeat","ping",1,2]])", "invalid length 3, expected 2 elements in sequence"},
    {R"(["send"])", "invalid type: string \"send\", expected internally tagged enum ConnectStep"},
    {R"([null])", "invalid type: null, expected internally tagged enum ConnectStep", false},
    {R"([{"type":"close"}])", "unknown variant `close`, expected one of `send`, `wait`, `repeat`"},
    {R"([{"type":1}])", "invalid type: integer `1`, expected variant identifier"},
    {R"([[1,"m"]])", "invalid type: integer `1`, expected variant identifier"},
    // The tag is checked when met, the other entries only after the walk.
    {R"([{"everyMs":-5,"type":"repeat","message":"m"}])", "invalid value: integer `-5`, expected u64"},
    {R"([{"everyMs":-5,"type":"close"}])", "unknown variant `close`, expected one of `send`, `wait`, `repeat`"},
    {R"([{"type":"wait","pattern":null}])", "invalid type: null, expected a string", false},
    {R"([{"type":"wait","match":"Regex"}])",
     "unknown variant `Regex`, expected one of `any`, `contains`, `exact`, `regex`, `json`"},
    {R"([{"type":"wait","match":{"regex":1}}])", "invalid type: integer `1`, expected unit"},
    {R"([{"type":"wait","match":1}])", "invalid type: integer `1`, expected string or map"},
    {R"({"type":"send"})", "invalid type: map, expected a sequence"},
    // A second failing element is never reached.
    {R"([{"type":"send"},{"type":"close"}])", "missing field `message`"},
};

TEST(ConnectStep, ListReadsAndWritesBack) { testing::check_reads<std::vector<ConnectStep>>(kStepCases); }

TEST(ConnectStep, KeysGivenTwiceInTextAreRefused) {
    struct Case {
        std::string_view text, error;
    };
    constexpr Case cases[] = {
        {R"({"type":"send","type":"send","message":"a"})", "duplicate field `type`"},
        {R"({"type":"send","message":"a","message":"b"})", "duplicate field `message`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = rec::from_text<ConnectStep>(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_TRUE(r.error().has_pos);
    }
}

// Stored request text: the tag is judged where it stands, before what follows it is read, and a
// null is the unit value.
TEST(ConnectStep, TextJudgesTheTagWhereItStands) {
    struct Case {
        std::string_view text, error;
        std::size_t column;
    };
    constexpr Case cases[] = {
        {R"({"type":"close","message":{]})", "unknown variant `close`, expected one of `send`, `wait`, `repeat`", 15},
        {R"({"message":"a","type":2,"x":[})", "invalid type: integer `2`, expected variant identifier", 23},
        {R"({"type":null})", "invalid type: unit value, expected variant identifier", 12},
        {R"(null)", "invalid type: unit value, expected internally tagged enum ConnectStep", 4},
        {R"({"type":"wait","pattern":null})", "invalid type: unit value, expected a string", 30},
        {R"(true)", "invalid type: boolean `true`, expected internally tagged enum ConnectStep", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = rec::from_text<ConnectStep>(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_EQ(r.error().pos.line, 1u);
        EXPECT_EQ(r.error().pos.column, c.column);
    }
}

TEST(ConnectStep, NestingLimitHoldsInsideASetAsideEntry) {
    // A value built in memory may nest deeper than any parsed text; reading it must not recurse
    // without bound.
    Json deep = Json::array();
    for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
    Json step = Json::object({{"type", "send"}, {"message", std::move(deep)}});
    auto r = rec::from_value<ConnectStep>(std::move(step));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

constexpr ReadCase kSavedMessageCases[] = {
    {R"([["ping"]])", R"([{"name":"ping","text":""}])"},
    {R"([{"name":"a","format":"binary","text":"0a0b"}])", R"([{"name":"a","format":"binary","text":"0a0b"}])"},
    {R"([{"name":"a","format":{"json":null},"event":"chat","ack":true,"retries":3}])",
     R"([{"name":"a","format":"json","text":"","event":"chat","ack":true}])"},
    {R"([{"text":"hi"}])", "missing field `name`"},
    {R"([[]])", "invalid length 0, expected struct SavedMessage with 5 elements"},
    {R"([["a","text","","",false,1]])", "invalid length 6, expected fewer elements in array", false},
    {R"([{"name":"a","format":"xml"}])", "unknown variant `xml`, expected one of `text`, `json`, `binary`"},
    {R"([{"name":"a","format":{"json":1}}])", "invalid type: integer `1`, expected unit"},
    {R"([{"name":"a","format":{}}])", "invalid value: map, expected map with a single key"},
    {R"([{"name":"a","format":null}])", "invalid type: null, expected string or map"},
    {R"(null)", "invalid type: null, expected a sequence"},
};

TEST(SavedMessage, ListReadsAndWritesBack) { testing::check_reads<std::vector<SavedMessage>>(kSavedMessageCases); }

constexpr ReadCase kScriptCases[] = {
    {R"([[], {}])", R"([{"script":""},{"script":""}])"},
    {R"([{"name":"n","direction":"both","event":"e","match":"json","pattern":"$.a","script":"s","enabled":false}])",
     R"([{"name":"n","direction":"both","event":"e","match":"json","pattern":"$.a","script":"s","enabled":false}])"},
    {R"j([["n","sent","","any","","log(1)"]])j", R"j([{"name":"n","direction":"sent","script":"log(1)"}])j"},
    {R"([{"direction":"in"}])", "unknown variant `in`, expected one of `received`, `sent`, `both`"},
    {R"([{"enabled":"no"}])", "invalid type: string \"no\", expected a boolean"},
    {R"([["","received","","any","","",true,1]])", "invalid length 8, expected fewer elements in array", false},
    {R"([7])", "invalid type: integer `7`, expected struct MessageScript"},
};

TEST(MessageScript, ListReadsAndWritesBack) { testing::check_reads<std::vector<MessageScript>>(kScriptCases); }

constexpr ReadCase kSubscriptionCases[] = {
    {R"([{"topic":"sensors/#"}])", R"([{"topic":"sensors/#","qos":0}])"},
    {R"([{"topic":"t","qos":7,"enabled":false}])", R"([{"topic":"t","qos":7,"enabled":false}])"},
    {R"([{"qos":1}])", "missing field `topic`"},
    {R"([[]])", "invalid length 0, expected struct MqttSubscription with 3 elements"},
    {R"([{"topic":"t","qos":256}])", "invalid value: integer `256`, expected u8"},
    {R"([{"topic":"t","qos":1.0}])", "invalid type: floating point `1.0`, expected u8"},
    {R"([["t",0,true,1]])", "invalid length 4, expected fewer elements in array", false},
};

TEST(MqttSubscription, ListReadsAndWritesBack) {
    testing::check_reads<std::vector<MqttSubscription>>(kSubscriptionCases);
}

// Each section is written only with what differs from its default.
constexpr ReadCase kSocketCases[] = {
    {R"({})", R"({})"},
    {R"({"lengthBytes":4})", R"({"lengthBytes":4})"},
    {R"({"lengthBytes":2,"broadcast":true})", R"({"broadcast":true})"},
    {R"(["line",2,"crLf"])", R"({"framing":"line","lineEnding":"crLf"})"},
    {R"({"framing":"lengthprefixed"})",
     "unknown variant `lengthprefixed`, expected one of `raw`, `line`, `lengthPrefixed`"},
    {R"({"lengthBytes":256})", "invalid value: integer `256`, expected u8"},
};
constexpr ReadCase kDnsCases[] = {
    {R"({})", R"({})"},
    {R"({"recursion":false})", R"({"recursion":false})"},
    {R"(["127.0.0.1"])", R"({"server":"127.0.0.1"})"},
    {R"({"server":null})", "invalid type: null, expected a string"},
    {R"({"recursion":0})", "invalid type: integer `0`, expected a boolean"},
    {R"(["a",true,1])", "invalid length 3, expected fewer elements in array", false},
};
constexpr ReadCase kMqttCases[] = {
    {R"({})", R"({"keepAliveSecs":30,"qos":0})"},
    {R"({"keepAliveSecs":65535,"qos":3,"version":{"v5":null},"cleanSession":false,"retain":true})",
     R"({"version":"v5","cleanSession":false,"keepAliveSecs":65535,"qos":3,"retain":true})"},
    {R"({"keepAliveSecs":70000})", "invalid value: integer `70000`, expected u16"},
    {R"({"keepAliveSecs":-1})", "invalid value: integer `-1`, expected u16"},
    {R"({"keepAliveSecs":2.5})", "invalid type: floating point `2.5`, expected u16"},
    {R"({"version":"3.1.1"})", "unknown variant `3.1.1`, expected `v311` or `v5`"},
    {R"({"subscriptions":[{"qos":1}]})", "missing field `topic`"},
};
constexpr ReadCase kGrpcCases[] = {
    {R"({})", R"({})"},
    {R"({"protoFiles":["a.proto"],"onConnect":[["send","m"]],"endAfterSteps":true})",
     R"({"protoFiles":["a.proto"],"onConnect":[{"type":"send","message":"m"}],"endAfterSteps":true})"},
    {R"({"protoFiles":["a.proto",3]})", "invalid type: integer `3`, expected a string"},
    {R"({"messages":null})", "invalid type: null, expected a sequence"},
    {R"(5)", "invalid type: integer `5`, expected struct GrpcOptions"},
};
constexpr ReadCase kSocketIoCases[] = {
    {R"({})", R"({})"},
    {R"([])", R"({})"},
    {R"(["/io"])", R"({"path":"/io"})"},
    {R"({"path":""})", R"({"path":""})"},
    {R"({"path":"/socket.io/","ack":true})", R"({"ack":true})"},
    {R"({"transport":"polling","autoAck":"[1]","onMessage":[{}]})",
     R"({"transport":"polling","onMessage":[{"script":""}],"autoAck":"[1]"})"},
    {R"({"path":null})", "invalid type: null, expected a string"},
    {R"({"ack":1})", "invalid type: integer `1`, expected a boolean"},
    {R"({"autoAck":true})", "invalid type: boolean `true`, expected a string"},
    {R"({"transport":"Websocket"})", "unknown variant `Websocket`, expected one of `auto`, `websocket`, `polling`"},
    {R"({"messages":[{"text":"x"}]})", "missing field `name`"},
};
constexpr ReadCase kWebSocketCases[] = {
    {R"({})", R"({})"},
    {R"([])", R"({})"},
    {R"({"subprotocols":["graphql-ws"],"replyKey":"$.rid","retries":3})",
     R"({"subprotocols":["graphql-ws"],"replyKey":"$.rid"})"},
    {R"({"onConnect":{}})", "invalid type: map, expected a sequence"},
    {R"({"replyKey":null})", "invalid type: null, expected a string"},
};
constexpr ReadCase kMcpCases[] = {
    {R"({})", R"({})"},
    {R"({"transport":"stdio","env":[{"key":"A","value":"1"}],"cwd":"srv","call":"prompt","name":"p","arguments":"{}"})",
     R"({"transport":"stdio","env":[{"key":"A","value":"1"}],"cwd":"srv","call":"prompt","name":"p","arguments":"{}"})"},
    {R"({"arguments":{"city":"Lisbon"}})", "invalid type: map, expected a string"},
    {R"({"env":{"A":"1"}})", "invalid type: map, expected a sequence"},
    {R"({"transport":"http"})", "unknown variant `http`, expected one of `auto`, `streamableHttp`, `sse`, `stdio`"},
};

TEST(ConnectionOptions, SectionsReadAndWriteBack) {
    testing::check_reads<SocketOptions>(kSocketCases);
    testing::check_reads<DnsOptions>(kDnsCases);
    testing::check_reads<MqttOptions>(kMqttCases);
    testing::check_reads<GrpcOptions>(kGrpcCases);
    testing::check_reads<SocketIoOptions>(kSocketIoCases);
    testing::check_reads<WebSocketOptions>(kWebSocketCases);
    testing::check_reads<McpOptions>(kMcpCases);
}

TEST(ConnectionOptions, DefaultSectionsAreDefault) {
    EXPECT_TRUE(SocketOptions{}.is_default());
    EXPECT_TRUE(DnsOptions{}.is_default());
    EXPECT_TRUE(MqttOptions{}.is_default());
    EXPECT_TRUE(GrpcOptions{}.is_default());
    EXPECT_TRUE(SocketIoOptions{}.is_default());
    EXPECT_TRUE(WebSocketOptions{}.is_default());
    EXPECT_TRUE(McpOptions{}.is_default());
    SocketIoOptions emptied;
    emptied.path.clear();
    EXPECT_FALSE(emptied.is_default());
    WebSocketOptions with_step;
    with_step.on_connect.push_back(ConnectStep{WaitStep{}});
    EXPECT_FALSE(with_step.is_default());
}

TEST(ConnectionOptions, MatchFieldKnowsEachKeyInOrder) {
    const testing::FieldOrder cases[] = {
        {"WebSocketOptions",
         WebSocketOptions::match_field,
         {"subprotocols", "messages", "onConnect", "onMessage", "replyKey"}},
        {"SocketIoOptions",
         SocketIoOptions::match_field,
         {"path", "auth", "transport", "event", "ack", "messages", "onConnect", "onMessage", "autoAck"}},
        {"GrpcOptions",
         GrpcOptions::match_field,
         {"protoFiles", "importPaths", "messages", "onConnect", "endAfterSteps", "chunkField"}},
        {"SavedMessage", SavedMessage::match_field, {"name", "format", "text", "event", "ack"}},
        {"McpOptions", McpOptions::match_field, {"transport", "env", "cwd", "call", "name", "arguments"}},
        {"MqttOptions",
         MqttOptions::match_field,
         {"clientId", "version", "cleanSession", "keepAliveSecs", "subscriptions", "topic", "qos", "retain"}},
    };
    testing::check_field_orders(cases);
}

}  // namespace
}  // namespace tavrel::workspace
