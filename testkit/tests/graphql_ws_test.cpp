// GraphQL subscriptions over WebSocket on "/graphql-ws", seen by python3-websockets (raw
// handshakes, both subprotocols, refusals and close codes, ids), by the npm graphql-ws and
// subscriptions-transport-ws clients and by the workbench's own subscription client.
#include <gtest/gtest.h>

#include "engine/graphql/subscription.hpp"
#include "engine/tests/live/live_peer.hpp"
#include "testkit/graphql/ws.hpp"
#include "testkit/state.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::PracticePeer;
using testing::run;

std::string client(const std::string& scenario, PracticePeer& peer) {
    return run("timeout 60 " + testing::python() + " " + testing::peers_dir() + "/graphql_ws_client.py " + scenario +
               " " + peer.url() + " " + PracticeSettings{}.graphql_token + " 2>&1")
        .text;
}

TEST(PracticeGraphqlWs, SubprotocolIsTheServersPreferenceFromTheOffer) {
    PracticePeer peer;
    EXPECT_EQ(client("offer", peer),
              "'graphql-ws, graphql-transport-ws' 101 graphql-transport-ws \n"
              "' \\tgraphql-ws  ' 101 graphql-ws \n"
              "'chat,graphql-ws' 101 graphql-ws \n"
              "'GRAPHQL-WS' 400 - Ask for graphql-transport-ws or graphql-ws\n"
              "'graphql' 400 - Ask for graphql-transport-ws or graphql-ws\n"
              "None 400 - Ask for graphql-transport-ws or graphql-ws\n");
}

// An offer is read only when it is visible ASCII, spaces and tabs: each end of that run, and the
// bytes just past it.
TEST(PracticeGraphqlWs, AnOfferWithAControlOrNonAsciiByteOffersNothing) {
    using graphql::SubscriptionProtocol;
    const std::pair<std::string, std::optional<SubscriptionProtocol>> cases[] = {
        {"graphql-ws, !a~", SubscriptionProtocol::LegacyWs},
        {"graphql-ws,\t ", SubscriptionProtocol::LegacyWs},
        {"graphql-ws, a\x1f", std::nullopt},
        {"graphql-ws, a\x7f", std::nullopt},
        {"graphql-ws, a\x80", std::nullopt},
    };
    for (const auto& [offer, chosen] : cases) {
        SCOPED_TRACE(::testing::PrintToString(offer));
        EXPECT_EQ(graphql::choose_subscription_protocol({{"sec-websocket-protocol", offer}}), chosen);
    }
}

TEST(PracticeGraphqlWs, TransportWsStreamsTicksWithTheIdAsSent) {
    PracticePeer peer;
    const std::string received = R"({"query":"subscription { tick }","extra":[1]})";
    EXPECT_EQ(
        client("transport", peer),
        "protocol graphql-transport-ws\n"
        "frame {\"type\": \"connection_ack\"}\n"
        "frame {\"type\": \"ping\"}\n"
        "frame {\"type\": \"pong\"}\n"
        "frame {\"id\":\"a\",\"type\":\"next\",\"payload\":{\"data\":{\"tick\":1},\"extensions\":{\"received\":" +
            received +
            "}}}\n"
            "frame {\"id\":\"a\",\"type\":\"next\",\"payload\":{\"data\":{\"tick\":2}}}\n"
            "frame {\"id\":\"a\",\"type\":\"next\",\"payload\":{\"data\":{\"tick\":3}}}\n"
            "frame {\"id\":\"a\",\"type\":\"complete\"}\n"
            "frame {\"id\":7,\"type\":\"next\",\"payload\":{\"data\":{\"tick\":1},\"extensions\":{\"received\":"
            "{\"query\":\"subscription { tick }\",\"variables\":{\"count\":2,\"intervalMs\":0}}}}}\n"
            "frame {\"id\":7,\"type\":\"next\",\"payload\":{\"data\":{\"tick\":2}}}\n"
            "frame {\"id\":7,\"type\":\"complete\"}\n"
            "frame {\"id\":null,\"type\":\"next\",\"payload\":{\"data\":{\"tick\":1},\"extensions\":{\"received\":"
            "{\"query\":\"s\",\"variables\":{\"count\":2.5}}}}}\n"
            "frame {\"id\":null,\"type\":\"next\",\"payload\":{\"data\":{\"tick\":2}}}\n"
            "frame {\"id\":null,\"type\":\"next\",\"payload\":{\"data\":{\"tick\":3}}}\n"
            "frame {\"id\":null,\"type\":\"complete\"}\n"
            "frame {\"id\":\"b\",\"type\":\"error\",\"payload\":[{\"message\":\"Cannot query field \\\"boom\\\" on "
            "type \\\"Subscription\\\".\"}]}\n");
}

TEST(PracticeGraphqlWs, LegacyWsSendsDataAndErrorsObjectAndEndsOnTerminate) {
    PracticePeer peer;
    EXPECT_EQ(client("legacy", peer),
              "protocol graphql-ws\n"
              "frame {\"type\":\"connection_ack\"}\n"
              "frame {\"type\":\"pong\"}\n"
              "frame {\"id\":\"1\",\"type\":\"data\",\"payload\":{\"data\":{\"tick\":1},\"extensions\":{\"received\":"
              "{\"query\":\"subscription { tick }\",\"variables\":{\"count\":2}}}}}\n"
              "frame {\"id\":\"1\",\"type\":\"data\",\"payload\":{\"data\":{\"tick\":2}}}\n"
              "frame {\"id\":\"1\",\"type\":\"complete\"}\n"
              "frame {\"id\":\"2\",\"type\":\"error\",\"payload\":{\"errors\":[{\"message\":\"Cannot query field "
              "\\\"boom\\\" on type \\\"Subscription\\\".\"}]}}\n"
              "frame {\"id\":\"3\",\"type\":\"data\",\"payload\":{\"data\":{\"tick\":1},\"extensions\":{\"received\":"
              "{\"query\":\"s\",\"variables\":{\"count\":0,\"intervalMs\":5}}}}}\n"
              "closed without close frame\n");
}

// "complete" stops the newest subscription whatever id it names; the earlier ones run on, and a
// repeated id is one more subscription.
TEST(PracticeGraphqlWs, CompleteStopsTheNewestSubscriptionWhateverItsId) {
    PracticePeer peer;
    EXPECT_EQ(client("multiplex", peer),
              "complete a: [('a', 'next')]\n"
              "complete zzz: [('a', 'next')]\n"
              "repeated a: [{\"data\": {\"tick\": 1}, \"extensions\": {\"received\": {\"query\": \"again\", "
              "\"variables\": {\"count\": 2, \"intervalMs\": 0}}}}, {\"data\": {\"tick\": 2}}] then "
              "{\"id\": \"a\", \"type\": \"complete\"}\n"
              "first a goes on: True\n");
}

TEST(PracticeGraphqlWs, SlowReaderMissesNoTick) {
    PracticePeer peer;
    EXPECT_EQ(client("slow_reader", peer), "consecutive True\npong after stop, closed 1000\n");
}

TEST(PracticeGraphqlWs, FirstFrameMustBeAnAcceptedConnectionInit) {
    PracticePeer peer;
    EXPECT_EQ(client("refusals", peer),
              "- closed 4400 Expected connection_init\n"
              "- closed 4400 Expected connection_init\n"
              "- closed 4400 Expected connection_init\n"
              "?auth=1 closed 4403 Forbidden\n"
              "?auth=1 closed 4403 Forbidden\n"
              "?auth=1 closed 4403 Forbidden\n"
              "?auth=1 frame {\"type\":\"connection_ack\"}\n"
              "?auth=true frame {\"type\":\"connection_ack\"}\n");
}

// A client that takes its time before "connection_init" is still served.
TEST(PracticeGraphqlWs, ConnectionInitIsWaitedForWhileTheConnectionIsOpen) {
    PracticePeer peer;
    EXPECT_EQ(client("late_init", peer), "frame {\"type\":\"connection_ack\"}\n");
}

// The engine area's test peers hold the npm clients.
TEST(PracticeGraphqlWs, NpmClientsMeetBothProtocols) {
    PracticePeer peer;
    auto url = peer.url("/graphql-ws");
    url.replace(0, 4, "ws");
    const auto modules = testing::peers_dir() + "/../../../engine/tests/peers/node_modules";
    const auto out = run("timeout 60 node " + testing::peers_dir() + "/graphql_ws_node.cjs " + modules + " " + url +
                         " " + PracticeSettings{}.graphql_token + " 2>&1")
                         .text;
    const std::string boom = R"({"message":"Cannot query field \"boom\" on type \"Subscription\"."})";
    EXPECT_EQ(
        out,
        "endless 1,2 finite 1,2,3 server ping true pongs true\n"
        "error [" +
            boom +
            "]\n"
            "auth right connected\n"
            "auth wrong closed 4403 Forbidden\n"
            "legacy 1,2 received {\"query\":\"subscription { tick }\",\"variables\":{\"count\":2,\"intervalMs\":5}}\n"
            "legacy stopped after 1,2,3 error " +
            boom + "\n");
}

// The workbench's own subscription client over both subprotocols, and its view of a refusal.
TEST(PracticeGraphqlWs, WorkbenchClientSubscribes) {
    PracticePeer peer;
    core::Runtime rt(2, 1);
    engine::http::TlsConfigCache cache;
    auto open = [&](workspace::GraphqlTransport transport, std::string query, Json params) {
        engine::graphql::GraphqlOpenRequest g;
        g.request.method = "GET";
        g.request.url = "http://127.0.0.1:1/unused";
        g.request.body = std::make_shared<const std::string>(
            R"({"query":"subscription { tick }","variables":{"count":2,"intervalMs":0}})");
        g.connect_url = "ws" + peer.url("/graphql-ws" + query).substr(4);
        g.connection_params = std::move(params);
        g.transport = transport;
        engine::live::SocketOpenRequest req{workspace::RequestKind::http, "", {}, true, {}};
        req.graphql = std::move(g);
        return engine::live::testing::open(rt, cache, std::move(req));
    };
    auto transcript = [&](engine::live::SocketSession& s) {
        std::string out = s.protocol + "\n";
        for (;;) {
            const auto text = engine::live::testing::text_of(engine::live::testing::next_event(rt, s.events));
            if (text == "<none>") break;
            out += text + "\n";
        }
        return out;
    };
    const std::string ticks =
        R"(sent {"query":"subscription { tick }","variables":{"count":2,"intervalMs":0}})"
        "\n"
        R"(got {"data":{"tick":1},"extensions":{"received":{"query":"subscription { tick }","variables":{"count":2,"intervalMs":0}}}})"
        "\n"
        R"(got {"data":{"tick":2}})"
        "\n"
        "closed The server completed the subscription\n";
    auto modern = open(workspace::GraphqlTransport::websocket, "", Json());
    ASSERT_TRUE(modern) << modern.error().message;
    EXPECT_EQ(transcript(*modern), "GraphQL over WebSocket (graphql-transport-ws)\n" + ticks);
    auto legacy = open(workspace::GraphqlTransport::websocket_legacy, "?auth=1",
                       Json{{"token", PracticeSettings{}.graphql_token}});
    ASSERT_TRUE(legacy) << legacy.error().message;
    EXPECT_EQ(transcript(*legacy), "GraphQL over WebSocket (subscriptions-transport-ws)\n" + ticks);
    auto refused = open(workspace::GraphqlTransport::websocket, "?auth=1", Json{{"token", "wrong"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The server closed the connection before accepting it "
              "(code 4403 \u00b7 Forbidden \u00b7 forbidden: check the connection params and auth)");
}

}  // namespace
}  // namespace tavrel::testkit
