// The JSON forms of server results, events and parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "servers/records/results.hpp"
#include "testsupport/json.hpp"

namespace tavrel::servers::records {
namespace {

TEST(ServerRecords, WriteTheirKeysInOrderWithNullsWhereAbsent) {
    RunningServer info;
    info.run_id = "r1";
    info.kind = workspace::ServerKind::tcp_proxy;
    info.port = 8080;
    info.started_at = std::nan("");
    EXPECT_EQ(rec::to_value(info).dump(),
              R"({"runId":"r1","workspacePath":"","workspaceName":"","serverId":"","name":"","kind":"tcpProxy",)"
              R"("url":"","host":"","port":8080,"tls":false,"startedAt":null,"stats":{"connectionsOpen":0,)"
              R"("connectionsTotal":0,"requests":0,"bytesIn":0,"bytesOut":0,"errors":0}})");
    EXPECT_EQ(rec::to_value(AutoStartResult{}).dump(), R"({"started":[],"errors":[]})");
    EXPECT_EQ(rec::to_value(MockImportResult{"m1", 3, {}}).dump(), R"({"id":"m1","routes":3,"warnings":[]})");
}

// The front end reads these keys by name: the tag first, every key written, null for what is not
// there.
TEST(ServerRecords, RunEventsWriteTheTagFirstAndEveryKey) {
    auto open = TrafficEntry::make(TrafficKind::open, 1, "127.0.0.1:50412", "#1 connected from 127.0.0.1:50412");
    open.id = 1;
    open.timestamp = 5;
    TrafficEntry exchange;
    exchange.id = 7;
    exchange.timestamp = std::nan("");
    exchange.kind = TrafficKind::http;
    exchange.direction = TrafficDirection::from_target;
    exchange.text = "t";
    exchange.base64 = "AA==";
    exchange.size = 2;
    exchange.truncated = true;
    exchange.http = TrafficHttp{"GET", "/a", "1.1", {{"X", "1"}}, "q", 200, {}, "r", 1.5, "r1", std::nullopt, true};
    struct Case {
        ServerEvent from;  // what the framework's sink receives
        std::string_view text;
    };
    const Case cases[] = {
        {open, R"({"type":"traffic","entry":{"id":1,"timestamp":5.0,"kind":"open","conn":1,"peer":"127.0.0.1:50412",)"
               R"("direction":null,"summary":"#1 connected from 127.0.0.1:50412","text":null,"base64":null,"size":0,)"
               R"("truncated":false,"http":null}})"},
        {exchange,
         R"({"type":"traffic","entry":{"id":7,"timestamp":null,"kind":"http","conn":null,"peer":null,)"
         R"("direction":"fromTarget","summary":"","text":"t","base64":"AA==","size":2,"truncated":true,)"
         R"("http":{"method":"GET","path":"/a","httpVersion":"1.1","requestHeaders":[{"name":"X","value":"1"}],)"
         R"("requestBody":"q","status":200,"responseHeaders":[],"responseBody":"r","durationMs":1.5,"route":"r1",)"
         R"("note":null,"responseBodyComplete":true}}})"},
        {Stopped{}, R"({"type":"stopped","error":null})"},
        {Stopped{"Port 80 is in use"}, R"({"type":"stopped","error":"Port 80 is in use"})"},
        {Stopped{""}, R"({"type":"stopped","error":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(rec::to_value(run_event(c.from)).dump(), c.text);
    }
    EXPECT_EQ(rec::to_value(ServerRunEvent{ServerStatsEvent{ServerStats{1, 2, 3, 4, 5, 6}}}).dump(),
              R"({"type":"stats","stats":{"connectionsOpen":1,"connectionsTotal":2,"requests":3,"bytesIn":4,)"
              R"("bytesOut":5,"errors":6}})");
}

TEST(ServerRecords, ParametersReadTheObjectAndPositionalForms) {
    auto start =
        rec::from_value<ServerDefinitionParams>(testsupport::parse(R"({"id":"s1","server":{"name":"a","port":80}})"));
    ASSERT_TRUE(start) << start.error().message;
    EXPECT_EQ(start->server.port, 80);
    auto positional = rec::from_value<ServerDisconnectParams>(testsupport::parse(R"(["r1", 4])"));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->conn, 4u);
    EXPECT_FALSE(rec::from_value<ServerDisconnectParams>(testsupport::parse(R"({"runId":"r1","conn":-1})")));
    EXPECT_FALSE(rec::from_value<ServerDisconnectParams>(testsupport::parse(R"({"runId":"r1","conn":null})")));
    EXPECT_FALSE(rec::from_value<ServerDefinitionParams>(testsupport::parse(R"({"id":"s1","server":{}})")));
    EXPECT_FALSE(rec::from_value<ServerReorderParams>(testsupport::parse(R"({"ids":["a",1]})")));
}

// The id (or run id) comes first in the save, start and update params, then the definition; the
// send params take the run id, the connection and the message: that order names the first
// missing key and places the array elements.
TEST(ServerRecords, ParameterKeysInTheirOrder) {
    const auto error_of = [](const auto& r) { return r ? std::string("<read>") : r.error().message; };
    EXPECT_EQ(error_of(rec::from_value<ServerDefinitionParams>(testsupport::parse("{}"))), "missing field `id`");
    EXPECT_EQ(error_of(rec::from_value<ServerUpdateParams>(testsupport::parse("{}"))), "missing field `runId`");
    EXPECT_EQ(error_of(rec::from_value<ServerSendParams>(testsupport::parse("{}"))), "missing field `runId`");
    EXPECT_EQ(error_of(rec::from_value<ServerSendParams>(testsupport::parse(R"({"runId":"r1"})"))),
              "missing field `message`");

    auto save = rec::from_value<ServerDefinitionParams>(testsupport::parse(R"(["s1",{"name":"a","port":80}])"));
    ASSERT_TRUE(save) << save.error().message;
    EXPECT_EQ(save->id, "s1");
    EXPECT_EQ(save->server.port, 80);
    EXPECT_TRUE(rec::to_value(*save).dump().starts_with(R"({"id":"s1","server":)"));
    auto update = rec::from_value<ServerUpdateParams>(testsupport::parse(R"(["r1",{"name":"a","port":81}])"));
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_EQ(update->run_id, "r1");
    EXPECT_EQ(update->server.port, 81);
    auto send = rec::from_value<ServerSendParams>(testsupport::parse(R"(["r1",7,{"type":"text","text":"hi"}])"));
    ASSERT_TRUE(send) << send.error().message;
    EXPECT_EQ(send->conn, 7u);
    EXPECT_EQ(send->run_id, "r1");
    EXPECT_EQ(send->message.dump(), R"({"type":"text","text":"hi"})");
    auto every = rec::from_value<ServerSendParams>(testsupport::parse(R"(["r1",null,{"type":"text","text":""}])"));
    ASSERT_TRUE(every) << every.error().message;
    EXPECT_EQ(every->conn, std::nullopt);
    EXPECT_EQ(rec::to_value(*every).dump(), R"({"runId":"r1","conn":null,"message":{"type":"text","text":""}})");
}

// The message is read where the record meets it: a bad message is reported before a missing run
// id or a bad key that follows it, and a bad key before it is reported first.
TEST(ServerRecords, TheSendMessageIsReadInItsPlace) {
    const auto error_of = [](std::string_view text) {
        auto r = rec::from_value<ServerSendParams>(testsupport::parse(text));
        return r ? std::string("<read>") : r.error().message;
    };
    EXPECT_EQ(error_of(R"({"message":{"text":"hi"}})"), "missing field `type`");
    EXPECT_EQ(error_of(R"({"message":{"type":"text","text":"hi"}})"), "missing field `runId`");
    EXPECT_EQ(error_of(R"({"message":{},"conn":-1,"runId":"r1"})"), "missing field `type`");
    EXPECT_EQ(error_of(R"({"conn":-1,"message":{}})"), "invalid value: integer `-1`, expected u64");
    EXPECT_EQ(error_of(R"({"runId":"r1","message":{"type":"text","text":5}})"),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(error_of(R"(["r1",null,{}])"), "missing field `type`");
    EXPECT_EQ(error_of(R"(["r1",null,{"type":"text","text":"hi"}])"), "<read>");
}

}  // namespace
}  // namespace tavrel::servers::records
