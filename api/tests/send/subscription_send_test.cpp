// GraphQL subscriptions sent once, through "http.send" and a collection run, against graphql-ws
// under node on 127.0.0.1 (engine/tests/peers/graphql_server.js): the subscription is read until
// its stream settings say stop, each result one entry of the body's JSON array.
#include <fmt/format.h>

#include <fstream>

#include "api/tests/send/send_fixture.hpp"
#include "core/tests/wait_until.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"

namespace tavrel::api::testing {
namespace {

namespace fs = std::filesystem;

class SubscriptionSend : public SendFixture {
protected:
    void SetUp() override {
        const auto node = testsupport::find_program("node");
        const auto peers = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "engine" / "tests" / "peers";
        if (node.empty() || !fs::exists(peers / "node_modules" / "graphql-ws"))
            GTEST_FAIL() << "node or the GraphQL peers (engine/tests/peers) are not installed: run scripts/bootstrap";
        port_ = testsupport::free_port();
        peer_ = testsupport::Child({node, (peers / "graphql_server.js").string(), "ws", std::to_string(port_),
                                    (dir_ / "received.log").string()},
                                   dir_ / "server.out");
        ASSERT_TRUE(testsupport::wait_for_port(port_, std::chrono::seconds(30)));
    }

    std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }

    Json subscription(const std::string& query, std::optional<Json> stream = std::nullopt) const {
        Json r{{"name", "Live"},
               {"method", "POST"},
               {"url", base() + "/graphql"},
               {"body", Json{{"type", "graphql"}, {"graphql", Json{{"query", query}}}}}};
        if (stream) r["settings"] = Json{{"stream", *stream}};
        return r;
    }

    std::uint16_t port_ = 0;
    testsupport::Child peer_;
};

Json count_result(int n) { return Json{{"data", Json{{"count", n}}}}; }

// The stop conditions: the server completing, that many results, the awaited event, the time.
TEST_F(SubscriptionSend, HttpSendReadsResultsUntilTheStreamSettingsSayStop) {
    struct Case {
        std::string label;
        std::string query;
        std::optional<Json> stream;
        Json results;
    };
    const std::vector<Case> cases = {
        {"the server completes", "subscription { count(to: 3) }", std::nullopt,
         Json::array({count_result(1), count_result(2), count_result(3)})},
        {"two results are enough", "subscription { count(to: 5) }", Json{{"maxEvents", 2}, {"timeoutMs", 10000}},
         Json::array({count_result(1), count_result(2)})},
        {"the awaited event", "subscription { count(to: 3) }",
         Json{{"event", "next"}, {"maxEvents", 100}, {"timeoutMs", 10000}}, Json::array({count_result(1)})},
        {"the time is up", "subscription { forever }", Json{{"maxEvents", 100}, {"timeoutMs", 300}},
         Json::array({Json{{"data", Json{{"forever", "tick"}}}}})},
        {"no limit on the count", "subscription { count(to: 3) }", Json{{"maxEvents", 0}, {"timeoutMs", 10000}},
         Json::array({count_result(1), count_result(2), count_result(3)})},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = call("http.send", send_params(subscription(c.query, c.stream), fmt::format("s{}", ++n)));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)["meta"]["status"], 101);
        const auto text = (*r)["body"]["text"].get<std::string>();
        EXPECT_EQ(Json::parse(text), c.results) << text;
        EXPECT_EQ(text, c.results.dump(2));
    }
}

// A subscription whose server never answers the upgrade ends at its time-out: code "timeout",
// with the time-out as configured.
TEST_F(SubscriptionSend, NoAnswerInTimeIsATimeout) {
    auto req = subscription("subscription { count(to: 1) }", Json{{"maxEvents", 1}, {"timeoutMs", 200}});
    req["url"] = server_.url("/slow");
    auto r = call("http.send", send_params(req));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::timeout);
    EXPECT_EQ(r.error().message, "No answer within 200 ms");
}

// A subscription that keeps going is stopped by "http.cancel" long before its time-out.
TEST_F(SubscriptionSend, CancelStopsASubscriptionThatKeepsGoing) {
    auto running = start(
        "http.send",
        send_params(subscription("subscription { forever }", Json{{"maxEvents", 100}, {"timeoutMs", 120000}}), "held"));
    // Subscribed once the server logged the operation.
    std::string log;
    const bool subscribed = core::tests::wait_until([&] {
        std::ifstream in(dir_ / "received.log");
        log.assign(std::istreambuf_iterator<char>(in), {});
        return log.find("forever") != std::string::npos;
    });
    ASSERT_TRUE(subscribed) << log;
    ASSERT_TRUE(call("http.cancel", Json{{"requestId", "held"}}));
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto r = running.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().network_kind, NetworkKind::cancelled);
}

// A run sends a saved subscription like any request: its post-response script sees each result as
// an event named "next"; its result and details hold what was read.
TEST_F(SubscriptionSend, ARunSendsASavedSubscription) {
    std::ofstream(dir_ / "ws" / "requests" / "count.yaml")
        << "name: Count\nmethod: POST\nurl: '" << base()
        << "/graphql'\nbody:\n  type: graphql\n  graphql:\n    query: 'subscription { count(to: 2) }'\n"
        << "scripts:\n  postResponse: |\n"
        << "    pm.test('two results', () => pm.expect(pm.response.events.length).to.eql(2));\n"
        << "    pm.test('named next', () => pm.expect(pm.response.events[1].event).to.eql('next'));\n"
        << "    pm.test('the second', () => pm.expect(JSON.parse(pm.response.events[1].data).data.count).to.eql(2));\n";
    auto started = call("runner.start", Json::object());
    ASSERT_TRUE(started) << started.error().message;
    const auto id = (*started)["runId"].get<std::string>();
    auto finished = [&](const std::vector<Json>& events) {
        for (const auto& e : events)
            if (e.value("type", "") == "runner" && e["runId"] == id && e["event"]["type"] == "finished") return true;
        return false;
    };
    const auto events = events_->wait_for(finished);
    ASSERT_TRUE(finished(events));
    std::optional<Json> result;
    for (const auto& e : events)
        if (e.value("type", "") == "runner" && e["runId"] == id && e["event"]["type"] == "result")
            result = e["event"]["result"];
    ASSERT_TRUE(result);
    EXPECT_TRUE((*result)["error"].is_null()) << result->dump();
    EXPECT_EQ((*result)["status"], 101);
    EXPECT_EQ((*result)["passed"], true);
    // The post-response script saw each result as an event.
    ASSERT_EQ((*result)["tests"].size(), 3u) << result->dump();
    for (const auto& t : (*result)["tests"]) EXPECT_EQ(t["passed"], true) << t.dump();
    auto detail = call("runner.details", Json{{"runId", id}, {"seq", 1}});
    ASSERT_TRUE(detail) << detail.error().message;
    EXPECT_EQ(Json::parse((*detail)["response"]["body"].get<std::string>()),
              Json::array({count_result(1), count_result(2)}));
}

}  // namespace
}  // namespace tavrel::api::testing
