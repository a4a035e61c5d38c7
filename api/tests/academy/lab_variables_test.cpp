// Lab variables that only the start can know. A port a lab keeps free for a server the learner
// makes: given as variables like a lab server's, "Do it for me" can start a server on it, and a
// traffic check that names it sees the learner's server on that port and no other. The lab
// authority's full path: trusting it lets a verified send to the HTTPS practice server through,
// and a solution that sets it leaves the learner's other settings as they were.
#include <gtest/gtest.h>

#include <string>

#include "api/tests/academy/lab_checks_fixture.hpp"

namespace tavrel::api::academy {
namespace {

using academy_testing::CheckFixture;
using academy_testing::course_with_labs;
using academy_testing::http_def;
using academy_testing::shell;

constexpr const char* kKeptLab = R"(  title: Kept
  goal: Start your own server on the kept port.
  minutes: 2
  ports: [own]
  steps:
    - text: Start a mock on `{{own_port}}` and send **GET** `{{own}}/ping`.
      check:
        request: { server: own, method: GET, path: /ping, status: 200 }
      solution:
        - call:
            method: server.start
            params:
              id: Own
              server: { name: Own, kind: http, port: "{{own_port}}", http: { routes: [{ method: GET, path: /ping, body: pong }] } }
        - send: { method: GET, url: "{{own}}/ping" }
)";

std::string lab_var(const Json& view, std::string_view key) {
    for (const auto& v : view["vars"])
        if (v["key"] == key) return v["value"].get<std::string>();
    return "<no " + std::string(key) + ">";
}

TEST(KeptPort, IsGivenLikeALabServerAndOnlyItsOwnTrafficCounts) {
    CheckFixture f(course_with_labs({{"kept", kKeptLab}}));
    const auto view = f.start_lab("kept");
    ASSERT_TRUE(view.is_object());
    std::vector<std::string> keys;
    for (const auto& v : view["vars"]) keys.push_back(v["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"own", "own_port", "own_host"}));
    const auto port = lab_var(view, "own_port");
    const int n = std::stoi(port);
    EXPECT_GT(n, 0);
    EXPECT_LE(n, 65535);
    EXPECT_EQ(lab_var(view, "own"), "http://127.0.0.1:" + port);
    EXPECT_EQ(lab_var(view, "own_host"), "127.0.0.1:" + port);
    // Kept free: nothing listens there yet.
    EXPECT_EQ(shell("curl -s -o /dev/null -w '%{http_code}' --max-time 5 http://127.0.0.1:" + port + "/ping"), "000");

    // The learner's server on another port answers the same request: not the kept one.
    const auto elsewhere =
        f.start_server(http_def("Elsewhere", Json::array({{{"method", "GET"}, {"path", "/ping"}, {"body", "pong"}}})));
    ASSERT_NE(std::to_string(elsewhere["port"].get<int>()), port);
    EXPECT_EQ(shell("curl -s --max-time 5 " + elsewhere["url"].get<std::string>() + "/ping"), "pong");
    EXPECT_FALSE(f.ok("academy.check")["steps"][0]["done"].get<bool>());

    // The solution starts a server on the kept port (its port written as a placeholder) and
    // sends to it: that traffic counts.
    const auto done = f.ok("academy.doStep", Json{{"step", 0}});
    EXPECT_TRUE(done["steps"][0]["done"].get<bool>());
    EXPECT_EQ(shell("curl -s --max-time 5 http://127.0.0.1:" + port + "/ping"), "pong");
}

constexpr const char* kTrustLab = R"(  title: Trust
  goal: A verified answer from the HTTPS practice server.
  minutes: 2
  playground: { tls: true }
  steps:
    - text: Trust the lab authority and send **GET** `{{playgroundTls}}/json` with verification on.
      check:
        any:
          - send: { url: "https://*/json", status: 200, request: { settings: "!*" } }
          - send: { url: "https://*/json", status: 200, request: { settings: { verifyTls: "!false" } } }
      solution:
        - call: { method: settings.save, params: { settings: { tls: { caCertPath: "{{labCa}}" } } } }
        - send: { method: GET, url: "{{playgroundTls}}/json" }
)";

TEST(LabAuthority, OnlyAVerifiedAnswerCountsAndTheSolutionKeepsOtherSettings) {
    CheckFixture f(course_with_labs({{"trust", kTrustLab}}));
    const auto view = f.start_lab("trust");
    ASSERT_TRUE(view.is_object());
    const auto url = lab_var(view, "playgroundTls") + "/json";
    const auto ca = lab_var(view, "labCa");
    EXPECT_EQ(ca, (f.root / "lab-ca.pem").string());
    auto settings = f.ok("settings.get");
    settings["historyLimit"] = 123;
    f.ok("settings.save", Json{{"settings", settings}});

    int n = 0;
    auto send = [&](Json extra) {
        Json request{{"name", "Json"}, {"method", "GET"}, {"url", url}};
        request.update(extra);
        return f.call("http.send",
                      Json{{"requestId", "trust-" + std::to_string(n++)}, {"request", request}, {"path", nullptr}});
    };
    // Verification off gets an answer, and does not count; verification on fails before trust.
    const auto unverified = send(Json{{"settings", {{"verifyTls", false}}}});
    ASSERT_TRUE(unverified) << unverified.error().message;
    EXPECT_FALSE(send(Json::object()));
    EXPECT_FALSE(f.ok("academy.check")["steps"][0]["done"].get<bool>());

    const auto done = f.ok("academy.doStep", Json{{"step", 0}});
    EXPECT_TRUE(done["steps"][0]["done"].get<bool>());
    const auto after = f.ok("settings.get");
    EXPECT_EQ(after["tls"]["caCertPath"], ca);
    EXPECT_EQ(after["historyLimit"], 123);
}

// A step that asks the learner to send something and type what came back takes the typed answer
// only once the server saw the send: the right value typed alone leaves it open.
TEST(ReadAndTypeSteps, TheTypedAnswerCountsOnlyAfterTheSend) {
    struct Case {
        std::string lesson;
        std::size_t step;
        std::string secret;
    };
    const Case cases[] = {
        {"tcp-framing", 2, "word"},
        {"udp-datagrams", 2, "code"},
        {"dns-record-types", 3, "word"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lesson);
        CheckFixture f;
        ASSERT_TRUE(f.start_lab(c.lesson).is_object());
        for (std::size_t i = 0; i < c.step; ++i)
            ASSERT_TRUE(f.ok("academy.doStep", Json{{"step", i}})["steps"][i]["done"].get<bool>()) << i;
        const auto typed = f.ok("academy.answer", Json{{"step", c.step}, {"value", f.secret(c.secret)}});
        EXPECT_FALSE(typed["lab"]["steps"][c.step]["done"].get<bool>());
        const auto done = f.ok("academy.doStep", Json{{"step", c.step}});
        EXPECT_TRUE(done["steps"][c.step]["done"].get<bool>());
    }
}

}  // namespace
}  // namespace tavrel::api::academy
