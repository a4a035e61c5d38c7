#include "app/shell/rpc_lane.hpp"

#include <gtest/gtest.h>

namespace tavrel::app {
namespace {

// A call of one conversation goes to a lane, a Socket.IO session's as every other; servers, runs
// and workspace work stay on the shared context.
TEST(RpcLane, ConversationsRunOnALaneAndTheRestOnTheSharedContext) {
    const Json ws_request{{"kind", "websocket"}, {"url", "ws://127.0.0.1:1/"}};
    const Json sio_request{{"kind", "socketio"}, {"url", "http://127.0.0.1:1/"}};
    struct Case {
        const char* method;
        Json params;
        bool lane;
    };
    const Case cases[] = {
        {"http.send", Json{{"request", Json{{"url", "http://127.0.0.1:1/"}}}}, true},
        {"http.cancel", Json{{"requestId", "r1"}}, true},
        {"sse.connect", Json::object(), true},
        {"ws.connect", Json{{"connId", "c1"}, {"request", ws_request}}, true},
        {"ws.send", Json{{"connId", "c1"}}, true},
        {"socket.connect", Json{{"connId", "c2"}, {"request", Json{{"kind", "mqtt"}}}}, true},
        {"socket.connect", Json{{"connId", "c3"}, {"request", sio_request}}, true},
        {"socket.connect", Json::array({"c3", sio_request, nullptr}), true},
        {"socket.connect", Json::array({"c4", Json{{"kind", "tcp"}}, nullptr}), true},
        {"http.send", Json{{"request", sio_request}}, true},
        {"socket.send", Json{{"connId", "c3"}}, true},
        {"grpc.start", Json::object(), true},
        {"mcp.connect", Json::object(), true},
        {"graphql.schema", Json::object(), true},
        {"dns.query", Json::object(), true},
        {"server.start", Json::object(), false},
        {"server.autoStart", nullptr, false},
        {"runner.start", Json::object(), false},
        {"load.start", Json::object(), false},
        {"academy.startLab", Json::object(), false},
        {"workspace.open", Json::object(), false},
        {"tools.ping", Json::object(), false},
        {"https.send", Json::object(), false},
        {"ws", Json::object(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runs_on_a_lane(c.method, c.params), c.lane) << c.method << " " << c.params.dump();
}

}  // namespace
}  // namespace tavrel::app
