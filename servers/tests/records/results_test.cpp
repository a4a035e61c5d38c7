// The JSON forms of server results, events and parameters.
#include <gtest/gtest.h>

#include <cmath>

#include "servers/records/results.hpp"
#include "testsupport/json.hpp"

namespace tavrel::servers::records {
namespace {

TEST(ServerRecords, WriteTheirKeysInOrderWithNullsWhereAbsent) {
    RunningServerInfo info;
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
    auto open = TrafficEntry::make(TrafficKind::open, 1, "127.0.0.1:50412", "#1 connected from 127.0.0.1:50412");
    open.id = 1;
    open.timestamp = 5;
    EXPECT_EQ(server_event_value(open).dump(),
              R"({"type":"traffic","entry":{"id":1,"timestamp":5.0,"kind":"open","conn":1,"peer":"127.0.0.1:50412",)"
              R"("direction":null,"summary":"#1 connected from 127.0.0.1:50412","text":null,"base64":null,"size":0,)"
              R"("truncated":false,"http":null}})");
    EXPECT_EQ(server_event_value(Stopped{}).dump(), R"({"type":"stopped","error":null})");
    EXPECT_EQ(server_stats_event_value(ServerStats{1, 2, 3, 4, 5, 6}).dump(),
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

}  // namespace
}  // namespace tavrel::servers::records
