#include "workspace/model/mock_replies.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"
#include "workspace/model/mock_mcp.hpp"
#include "workspace/model/mock_route.hpp"
#include "workspace/model/server.hpp"
#include "workspace/model/server_sections.hpp"
#include "workspace/tests/model/read_cases.hpp"

namespace tavrel::workspace {
namespace mock_replies_test {

using testsupport::parse;

// Reads `input` as a list of T and gives "<ok>" or the error text.
template <class T>
std::string list_error(std::string_view input) {
    auto r = T::list_from_value(parse(input));
    workspace::testing::expect_tracked_same(parse(input), r);
    return r ? std::string("<ok>") : r.error().text();
}

template <class T>
T first_of(std::string_view input) {
    auto r = T::list_from_value(parse(input));
    workspace::testing::expect_tracked_same(parse(input), r);
    EXPECT_TRUE(r && r->size() == 1) << input << ": " << (r ? "" : r.error().text());
    return r && !r->empty() ? r->front() : T{};
}

template <class T>
std::string written(const T& v) {
    return rec::to_value(v).dump();
}

struct Case {
    std::function<std::string(std::string_view)> read;
    std::string_view input;
    std::string_view error;
};

TEST(MockReplies, ListReadersGiveTheExactMessages) {
    const auto rules = list_error<ReplyRule>;
    const auto sched = list_error<ScheduledMessage>;
    const auto sio = list_error<SocketIoRule>;
    const auto sio_sched = list_error<SocketIoScheduled>;
    const auto sse = list_error<SseEventTemplate>;
    const auto dns = list_error<DnsRecord>;
    const Case cases[] = {
        {rules, "[]", "<ok>"},
        {rules, "{}", "invalid type: map, expected a sequence"},
        {rules, "true", "invalid type: boolean `true`, expected a sequence"},
        {rules, "null", "invalid type: null, expected a sequence"},
        {rules, "[5]", "invalid type: integer `5`, expected struct ReplyRule"},
        {rules, R"([{"delayMs": null}])", "invalid type: null, expected u64"},
        {rules, R"([{"close": -1}])", "invalid value: integer `-1`, expected u16"},
        {rules, R"([{"close": 70000}])", "invalid value: integer `70000`, expected u16"},
        {rules, R"([{"match": "glob"}])",
         "unknown variant `glob`, expected one of `any`, `contains`, `exact`, `regex`, `json`"},
        {rules, R"([{"enabled": 0}])", "invalid type: integer `0`, expected a boolean"},
        {rules, R"([{}, {"pattern": 1}])", "invalid type: integer `1`, expected a string"},
        {rules, R"([["any", "", "", 0, true, null, 1]])", "invalid length 7, expected fewer elements in array"},
        {sched, "[{}]", "missing field `everyMs`"},
        {sched, R"([{"EveryMs": 500}])", "missing field `everyMs`"},
        {sched, "[[]]", "invalid length 1, expected struct ScheduledMessage with 3 elements"},
        {sched, R"([["tick"]])", "invalid length 1, expected struct ScheduledMessage with 3 elements"},
        {sched, R"([["tick", 500, false, 1]])", "invalid length 4, expected fewer elements in array"},
        {sched, R"([{"everyMs": true, "message": 5}])", "invalid type: boolean `true`, expected u64"},
        {sched, R"([{"message": 5, "everyMs": true}])", "invalid type: integer `5`, expected a string"},
        {sched, R"([{"comment": [1, 2], "everyMs": 0}])", "<ok>"},
        {sio, R"([{"delayMs": 1.5}])", "invalid type: floating point `1.5`, expected u64"},
        {sio, R"([{"delayMs": 250.0}])", "invalid type: floating point `250.0`, expected u64"},
        {sio, "[true]", "invalid type: boolean `true`, expected struct SocketIoRule"},
        {sio_sched, R"([["news"]])", "invalid length 3, expected struct SocketIoScheduled with 5 elements"},
        {sio_sched, R"([["news", "", "/"]])", "invalid length 3, expected struct SocketIoScheduled with 5 elements"},
        {sio_sched, "[{}]", "missing field `everyMs`"},
        {sse, R"([["e", "d", "i", "x"]])", "invalid length 4, expected fewer elements in array"},
        {sse, R"([{"data": null}])", "invalid type: null, expected a string"},
        {dns, R"([{"ttl": 4294967296}])", "invalid value: integer `4294967296`, expected u32"},
        {dns, R"(["A"])", "invalid type: string \"A\", expected struct DnsRecord"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.read(c.input), c.error);
    }
}

TEST(MockReplies, EmptyElementsReadAsDefaultsAndWriteTheirFixedKeys) {
    const auto rule = first_of<ReplyRule>("[{}]");
    EXPECT_EQ(rule.match, MatchKind::contains);
    EXPECT_FALSE(rule.close.has_value());
    EXPECT_EQ(written(rule), R"({"match":"contains","pattern":"","reply":""})");

    const auto sio = first_of<SocketIoRule>("[{}]");
    EXPECT_EQ(sio.match, MatchKind::any);
    EXPECT_EQ(written(sio), R"({"event":""})");

    const auto tick = first_of<ScheduledMessage>(R"([{"everyMs": 500}])");
    EXPECT_EQ(written(tick), R"({"message":"","everyMs":500})");
    EXPECT_EQ(first_of<ScheduledMessage>(R"([["tick", 500]])").enabled, true);

    const auto news = first_of<SocketIoScheduled>(R"([{"everyMs": 1000}])");
    EXPECT_EQ(news.ns, "/");
    EXPECT_EQ(written(news), R"({"event":"","everyMs":1000})");
    EXPECT_EQ(first_of<SocketIoScheduled>(R"([{"everyMs": 1, "namespace": ""}])").ns, "");
    EXPECT_EQ(written(SocketIoScheduled{.event = "n", .args = "", .ns = "/chat", .every_ms = 5, .enabled = true}),
              R"({"event":"n","namespace":"/chat","everyMs":5})");

    const auto rec = first_of<DnsRecord>("[{}]");
    EXPECT_EQ(written(rec), R"({"name":"","type":"","value":"","ttl":60})");
    EXPECT_EQ(written(SseEventTemplate{}), R"({"data":""})");

    EXPECT_EQ(first_of<ReplyRule>(R"([{"close": null}])").close, std::nullopt);
    EXPECT_EQ(first_of<ReplyRule>(R"([{"close": 4001}])").close, 4001);
    EXPECT_EQ(first_of<ReplyRule>(R"([{"match": {"regex": null}}])").match, MatchKind::regex);
}

// Every field away from its default, written and read back, as a value and as text.
TEST(MockReplies, EveryRecordReadsBackEqual) {
    const std::vector<ReplyRule> rules = {
        {.match = MatchKind::any, .pattern = "", .reply = "", .delay_ms = 0, .enabled = true, .close = 0},
        {.match = MatchKind::json,
         .pattern = "$.a",
         .reply = "{{message}}",
         .delay_ms = 9,
         .enabled = false,
         .close = 1000}};
    const std::vector<ScheduledMessage> sched = {{.message = "m", .every_ms = 0, .enabled = false}};
    const std::vector<SocketIoRule> sio = {{.event = "*",
                                            .match = MatchKind::exact,
                                            .pattern = "p",
                                            .ack = "[1]",
                                            .reply_event = "r",
                                            .reply_args = "{}",
                                            .broadcast = true,
                                            .delay_ms = 3,
                                            .enabled = false}};
    const std::vector<SocketIoScheduled> sio_sched = {
        {.event = "e", .args = "[]", .ns = "", .every_ms = 10, .enabled = false}};
    const std::vector<SseEventTemplate> sse = {{.event = "", .data = "line1\nline2", .id = "7"}};
    const std::vector<DnsRecord> dns = {
        {.name = "mail.test", .type = "MX", .value = "10 mx.test", .ttl = 4294967295u, .enabled = false}};

    auto check = [](const auto& list) {
        using L = std::decay_t<decltype(list)>;
        const Json w = rec::to_value(list);
        auto v = rec::from_value<L>(w);
        ASSERT_TRUE(v) << v.error().text();
        EXPECT_EQ(*v, list);
        auto t = rec::from_text<L>(w.dump());
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_EQ(*t, list);
    };
    check(rules);
    check(sched);
    check(sio);
    check(sio_sched);
    check(sse);
    check(dns);
}

// The tracked list readers of the SSE and Socket.IO mocks, read under "socketio.rules",
// "socketio.schedule" or "sse.events": every unknown key is recorded by its path; the first bad
// element ends the read with no list and keeps the warnings recorded before it.
struct TrackedCase {
    std::string_view list;  // "rules", "schedule" or "events"
    std::string_view input;
    std::string_view outcome;  // "<ok>" or the error
    std::vector<std::string> warnings;
};

std::string read_tracked(std::string_view list, std::string_view input, rec::Warnings& w) {
    const rec::ValuePath section{&rec::root_path, rec::ValuePath::Kind::key, list == "events" ? "sse" : "socketio", 0};
    const rec::ValuePath at{&section, rec::ValuePath::Kind::key, list, 0};
    auto outcome = [](const auto& r) { return r ? std::string("<ok>") : r.error().text(); };
    if (list == "rules") return outcome(SocketIoRule::list_from_value_tracked(parse(input), at, w));
    if (list == "schedule") return outcome(SocketIoScheduled::list_from_value_tracked(parse(input), at, w));
    return outcome(SseEventTemplate::list_from_value_tracked(parse(input), at, w));
}

TEST(MockReplies, TrackedListReadersRecordUnknownKeysByPath) {
    const TrackedCase cases[] = {
        {"rules", "[]", "<ok>", {}},
        {"rules", R"([{"event":"a"},{"event":"b","colour":1}])", "<ok>", {"socketio.rules.1.colour"}},
        {"rules", R"([{"Event":"a","x":{"y":1}}])", "<ok>", {"socketio.rules.0.Event", "socketio.rules.0.x"}},
        {"schedule", R"([{"everyMs":5,"s":1}])", "<ok>", {"socketio.schedule.0.s"}},
        {"events", R"([{"e":1},{"id":""}])", "<ok>", {"sse.events.0.e"}},
        {"events",
         R"([{"data":"a","x":1},7])",
         "invalid type: integer `7`, expected struct SseEventTemplate",
         {"sse.events.0.x"}},
        {"events", R"([{"id":null}])", "invalid type: null, expected a string", {}},
        {"rules", "null", "invalid type: null, expected a sequence", {}},
        {"rules", R"([{"match":{"regex":null}}])", "<ok>", {}},
        {"rules", R"([{"match":{"regex":1}}])", "invalid type: integer `1`, expected unit", {}},
        {"rules",
         R"([{"match":"Regex"}])",
         "unknown variant `Regex`, expected one of `any`, `contains`, `exact`, `regex`, `json`",
         {}},
        {"rules", R"([{"match":{}}])", "invalid value: map, expected map with a single key", {}},
        {"rules", R"([{"match":null}])", "invalid type: null, expected string or map", {}},
        {"rules", R"([{"delayMs":18446744073709551615}])", "<ok>", {}},
        {"rules", R"([{"delayMs":1.0}])", "invalid type: floating point `1.0`, expected u64", {}},
        {"rules",
         R"([["a","any","","","","",false,0,true,1]])",
         "invalid length 10, expected fewer elements in array",
         {}},
        {"schedule", "[{}]", "missing field `everyMs`", {}},
        {"schedule", "[[]]", "invalid length 3, expected struct SocketIoScheduled with 5 elements", {}},
        {"schedule", R"([["e","[]","/"]])", "invalid length 3, expected struct SocketIoScheduled with 5 elements", {}},
        {"schedule", R"([["e","[]","/",1000]])", "<ok>", {}},
        {"schedule", R"([["e","[]","/",1000,true,1]])", "invalid length 6, expected fewer elements in array", {}},
        {"schedule", R"([{"everyMs":-1}])", "invalid value: integer `-1`, expected u64", {}},
        {"schedule", R"([{"everyMs":null}])", "invalid type: null, expected u64", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        rec::Warnings w;
        EXPECT_EQ(read_tracked(c.list, c.input, w), c.outcome);
        EXPECT_EQ(w.entries(), c.warnings);
    }
}

TEST(MockReplies, TrackedListReadersGiveThePlainRecords) {
    rec::Warnings w;
    auto rules = SocketIoRule::list_from_value_tracked(parse(R"([{}, [], ["ping"]])"), rec::root_path, w);
    ASSERT_TRUE(rules) << rules.error().text();
    ASSERT_EQ(rules->size(), 3u);
    EXPECT_EQ((*rules)[0], SocketIoRule{});
    EXPECT_EQ((*rules)[1], SocketIoRule{});
    EXPECT_EQ((*rules)[2], SocketIoRule{.event = "ping"});
    EXPECT_EQ((*rules)[2].match, MatchKind::any);

    auto every = SocketIoScheduled::list_from_value_tracked(parse(R"([{"everyMs": 1000}])"), rec::root_path, w);
    ASSERT_TRUE(every) << every.error().text();
    EXPECT_EQ(every->front(), SocketIoScheduled{.every_ms = 1000});
    EXPECT_EQ(every->front().ns, "/");
    EXPECT_TRUE(every->front().enabled);
    EXPECT_TRUE(w.empty());
}

TEST(MockRecords, MatchFieldKnowsEachKeyInOrder) {
    const testing::FieldOrder cases[] = {
        {"MockRoute",
         MockRoute::match_field,
         {"name", "method", "path", "status", "headers", "body", "delayMs", "matchQuery", "matchHeaders", "matchBody",
          "matchJson", "fault", "faultPercent", "sequence", "sequenceRepeat", "enabled"}},
        {"MockStep", MockStep::match_field, {"status", "headers", "body", "delayMs", "fault"}},
        {"ReplyRule", ReplyRule::match_field, {"match", "pattern", "reply", "delayMs", "enabled", "close"}},
        {"SocketIoRule",
         SocketIoRule::match_field,
         {"event", "match", "pattern", "ack", "replyEvent", "replyArgs", "broadcast", "delayMs", "enabled"}},
        {"SocketIoScheduled", SocketIoScheduled::match_field, {"event", "args", "namespace", "everyMs", "enabled"}},
        {"DnsRecord", DnsRecord::match_field, {"name", "type", "value", "ttl", "enabled"}},
        {"McpToolMock",
         McpToolMock::match_field,
         {"name", "title", "description", "inputSchema", "outputSchema", "result", "isError", "delayMs", "enabled"}},
        {"McpResourceMock",
         McpResourceMock::match_field,
         {"uri", "name", "title", "description", "mimeType", "text", "enabled"}},
        {"McpPromptMock",
         McpPromptMock::match_field,
         {"name", "title", "description", "arguments", "messages", "enabled"}},
        {"SseServerConfig",
         SseServerConfig::match_field,
         {"events", "intervalMs", "repeat", "retryMs", "closeAfterLast"}},
        {"SocketServerConfig",
         SocketServerConfig::match_field,
         {"mode", "greeting", "rules", "encoding", "framing", "lengthBytes", "lineEnding"}},
        {"SocketIoServerConfig",
         SocketIoServerConfig::match_field,
         {"mode", "greetingEvent", "greetingArgs", "rules", "schedule", "path", "cors"}},
        {"McpServerConfig",
         McpServerConfig::match_field,
         {"serverName", "version", "instructions", "tools", "resources", "prompts", "path", "cors"}},
        {"TcpProxyConfig",
         TcpProxyConfig::match_field,
         {"target", "upstreamTls", "delayMs", "bytesPerSecond", "dropAfterMs", "dropAfterBytes"}},
        {"Server",
         Server::match_field,
         {"name", "kind", "seq", "host", "port", "tls", "autoStart", "http", "websocket", "sse", "socket", "dns",
          "proxy", "socketio", "mcp", "docs"}},
    };
    testing::check_field_orders(cases);
}

// The tracked list readers of reply rules, scheduled messages, DNS records and mock steps, each
// read under its own key ("rules", "schedule", "records", "sequence"): the records of the plain
// reader, and every unknown key by its path, also the keys recorded before an element fails.
struct TrackedListCase {
    std::string_view list;
    std::string_view input;
    std::string_view outcome;  // "<ok>" or the error
    std::vector<std::string> warnings;
};

std::string read_list_tracked(std::string_view list, std::string_view input, rec::Warnings& w) {
    const rec::ValuePath at{&rec::root_path, rec::ValuePath::Kind::key, list, 0};
    auto outcome = [&](const auto& tracked, const auto& plain) {
        EXPECT_EQ(bool(tracked), bool(plain));
        if (!tracked) return tracked.error().text();
        EXPECT_TRUE(*tracked == *plain);
        return std::string("<ok>");
    };
    if (list == "rules")
        return outcome(ReplyRule::list_from_value_tracked(parse(input), at, w),
                       ReplyRule::list_from_value(parse(input)));
    if (list == "schedule")
        return outcome(ScheduledMessage::list_from_value_tracked(parse(input), at, w),
                       ScheduledMessage::list_from_value(parse(input)));
    if (list == "records")
        return outcome(DnsRecord::list_from_value_tracked(parse(input), at, w),
                       DnsRecord::list_from_value(parse(input)));
    return outcome(MockStep::list_from_value_tracked(parse(input), at, w), MockStep::list_from_value(parse(input)));
}

TEST(MockReplies, TrackedReplyScheduleDnsAndStepListsRecordUnknownKeys) {
    const TrackedListCase cases[] = {
        {"rules", "[]", "<ok>", {}},
        {"schedule", "[]", "<ok>", {}},
        {"records", "[]", "<ok>", {}},
        {"sequence", "[]", "<ok>", {}},
        {"rules", "null", "invalid type: null, expected a sequence", {}},
        {"sequence", "null", "invalid type: null, expected a sequence", {}},
        {"rules",
         R"([{}, ["regex", "^a", "b"], {"close": null}, {"close": 1000}, {"match": {"exact": null}}])",
         "<ok>",
         {}},
        {"rules", R"([{"close": 70000}])", "invalid value: integer `70000`, expected u16", {}},
        {"rules", R"([{"delayMs": null}])", "invalid type: null, expected u64", {}},
        {"rules",
         R"([{"match": "Contains"}])",
         "unknown variant `Contains`, expected one of `any`, `contains`, `exact`, `regex`, `json`",
         {}},
        {"rules", R"([["any", "", "", 0, true, null, 1]])", "invalid length 7, expected fewer elements in array", {}},
        {"rules", R"([{"pattern": "a", "Reply": "b"}])", "<ok>", {"rules.0.Reply"}},
        {"schedule", "[{}]", "missing field `everyMs`", {}},
        {"schedule", "[[]]", "invalid length 1, expected struct ScheduledMessage with 3 elements", {}},
        {"schedule", R"([["hi"]])", "invalid length 1, expected struct ScheduledMessage with 3 elements", {}},
        {"schedule", R"([["hi", 500]])", "<ok>", {}},
        {"schedule", R"([{"everyMs": 1000, "every": 5}])", "<ok>", {"schedule.0.every"}},
        {"records", R"([{}, {"type": "NOPE"}])", "<ok>", {}},
        {"records", R"([{"ttl": -1}])", "invalid value: integer `-1`, expected u32", {}},
        {"records", R"([{"ttl": 4294967296}])", "invalid value: integer `4294967296`, expected u32", {}},
        {"records", R"([{"colour": 1, "ttl": -1}])", "invalid value: integer `-1`, expected u32", {"records.0.colour"}},
        {"sequence", R"([{}, {"delayMs": null}, [404, [], "x", 50, "error"]])", "<ok>", {}},
        {"sequence",
         R"([{"fault": "slow"}])",
         "unknown variant `slow`, expected one of `none`, `error`, `reset`, `hang`",
         {}},
        {"sequence",
         R"([{}, {"headers": [{"key": "a", "value": "b", "x": 1}], "y": {"z": 1}}])",
         "<ok>",
         {"sequence.1.headers.0.x", "sequence.1.y"}},
        {"sequence", R"(["step"])", "invalid type: string \"step\", expected struct MockStep", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        rec::Warnings w;
        EXPECT_EQ(read_list_tracked(c.list, c.input, w), c.outcome);
        EXPECT_EQ(w.entries(), c.warnings);
    }
}

TEST(MockReplies, TrackedReplyAndStepListsGiveTheDefaults) {
    rec::Warnings w;
    auto rules = ReplyRule::list_from_value_tracked(parse(R"([{}, ["regex", "^a", "b"]])"), rec::root_path, w);
    ASSERT_TRUE(rules) << rules.error().text();
    ASSERT_EQ(rules->size(), 2u);
    EXPECT_EQ((*rules)[0], ReplyRule{});
    EXPECT_EQ((*rules)[0].match, MatchKind::contains);
    EXPECT_TRUE((*rules)[0].enabled);
    EXPECT_EQ((*rules)[1].match, MatchKind::regex);
    EXPECT_EQ((*rules)[1].pattern, "^a");
    EXPECT_EQ((*rules)[1].reply, "b");
    auto steps = MockStep::list_from_value_tracked(parse(R"([{}, [404, [], "x", 50, "error"]])"), rec::root_path, w);
    ASSERT_TRUE(steps) << steps.error().text();
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ((*steps)[0].status, 200);
    EXPECT_FALSE((*steps)[0].delay_ms);
    EXPECT_EQ((*steps)[1].status, 404);
    EXPECT_EQ((*steps)[1].body, "x");
    EXPECT_EQ((*steps)[1].delay_ms, 50u);
    EXPECT_EQ((*steps)[1].fault, MockFault::error);
    auto every = ScheduledMessage::list_from_value_tracked(parse(R"([["hi", 500]])"), rec::root_path, w);
    ASSERT_TRUE(every);
    EXPECT_EQ(every->front(), (ScheduledMessage{"hi", 500, true}));
    auto records = DnsRecord::list_from_value_tracked(parse("[{}]"), rec::root_path, w);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->front().ttl, 60u);
    EXPECT_TRUE(records->front().enabled);
    EXPECT_TRUE(w.entries().empty());
}

}  // namespace mock_replies_test
}  // namespace tavrel::workspace
