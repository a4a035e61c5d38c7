// The workbench's road to the practice GraphQL server through the rpc entry: "graphql.schema" of
// "/graphql" and of "/graphql-auth" (refused without the practice token, read with it as a
// bearer), and a subscription opened as a live connection ("socket.connect") on "/graphql-ws" over
// both subprotocols and on "/graphql-sse", its ticks arriving as the connection's messages.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/tests/send/send_fixture.hpp"
#include "testkit/state.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::api::testing {
namespace {

struct PracticeGraphqlRpc : SendFixture {
    testkit::testing::PracticePeer peer;

    static Json graphql_request(std::string url, std::string query, Json graphql = Json::object()) {
        graphql["query"] = std::move(query);
        return Json{{"name", "Lesson"},
                    {"method", "POST"},
                    {"url", std::move(url)},
                    {"body", Json{{"type", "graphql"}, {"graphql", std::move(graphql)}}}};
    }
    std::vector<Json> ws_events(const std::string& id, const std::function<bool(const std::vector<Json>&)>& done) {
        auto inner = [id](const std::vector<Json>& all) {
            std::vector<Json> out;
            for (const auto& e : all)
                if (e.value("type", "") == "socket" && e.value("connId", "") == id) out.push_back(e["event"]);
            return out;
        };
        return inner(events_->wait_for([&](const std::vector<Json>& all) { return done(inner(all)); }));
    }
};

TEST_F(PracticeGraphqlRpc, SchemaOfBothEndpoints) {
    auto open = call("graphql.schema", Json{{"request", graphql_request(peer.url("/graphql"), "{ hello }")}});
    ASSERT_TRUE(open) << open.error().message;
    EXPECT_EQ((*open)["legacy"], false);
    const auto& schema = (*open)["data"]["__schema"];
    EXPECT_EQ(schema["queryType"]["name"], "Query");
    std::vector<std::string> named;
    for (const auto& t : schema["types"])
        if (!t["name"].get<std::string>().starts_with("__")) named.push_back(t["name"]);
    for (const char* want : {"Query", "Mutation", "User", "Post", "Role"})
        EXPECT_NE(std::find(named.begin(), named.end(), want), named.end()) << want << " in " << Json(named).dump();

    const auto guarded = graphql_request(peer.url("/graphql-auth"), "{ greeting }");
    auto refused = call("graphql.schema", Json{{"request", guarded}});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("401"), std::string::npos) << refused.error().message;
    auto with_token = guarded;
    with_token["auth"] = Json{{"type", "bearer"}, {"token", testkit::PracticeSettings{}.graphql_token}};
    auto read = call("graphql.schema", Json{{"request", with_token}});
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ((*read)["data"]["__schema"]["queryType"]["name"], "Query");
}

TEST_F(PracticeGraphqlRpc, SubscriptionAsALiveConnection) {
    auto ws = peer.url("/graphql-ws");
    ws.replace(0, 4, "ws");
    const std::pair<const char*, std::string> roads[] = {
        {"websocket", ws}, {"websocketLegacy", ws}, {"sse", peer.url("/graphql-sse")}};
    for (const auto& [transport, url] : roads) {
        SCOPED_TRACE(transport);
        const std::string id = std::string("sub-") + transport;
        const auto req = graphql_request(
            peer.url("/graphql"), "subscription { tick }",
            Json{
                {"variables", R"({"count": 3, "intervalMs": 0})"}, {"transport", transport}, {"subscriptionUrl", url}});
        auto opened = call("socket.connect", Json{{"connId", id}, {"request", req}});
        ASSERT_TRUE(opened) << opened.error().message;
        const auto got = ws_events(id, [](const std::vector<Json>& es) {
            int received = 0;
            for (const auto& e : es) received += e.value("direction", "") == "received";
            return received >= 3;
        });
        std::vector<std::string> ticks;
        for (const auto& e : got)
            if (e.value("direction", "") == "received") ticks.push_back(e.value("text", ""));
        EXPECT_EQ(ticks.size(), 3u) << Json(got).dump();
        for (std::size_t i = 0; i < ticks.size(); ++i)
            EXPECT_NE(ticks[i].find(fmt::format(R"("tick":{})", i + 1)), std::string::npos) << ticks[i];
        call("socket.close", Json{{"connId", id}});
    }
}

}  // namespace
}  // namespace tavrel::api::testing
