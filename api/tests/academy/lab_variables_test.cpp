// Lab variables that only the start can know: the lab authority's full path. Trusting it lets a
// verified send to the HTTPS practice server through, and a solution that sets it leaves the
// learner's other settings as they were. A traffic check sees the lab's own servers only.
#include <gtest/gtest.h>

#include <string>

#include "api/tests/academy/lab_checks_fixture.hpp"

namespace tavrel::api::academy {
namespace {

using academy_testing::CheckFixture;
using academy_testing::course_with_labs;
using academy_testing::http_def;
using academy_testing::shell;

constexpr const char* kOwnLab = R"(  title: Own
  goal: Start your own server and send to it.
  minutes: 2
  servers:
    api:
      name: Lab API
      kind: http
      http: { routes: [{ method: GET, path: /ping, body: lab }] }
  steps:
    - text: Send **GET** `{{api}}/ping`.
      check:
        request: { server: api, method: GET, path: /ping, status: 200 }
      solution:
        - send: { method: GET, url: "{{api}}/ping" }
)";

std::string lab_var(const Json& view, std::string_view key) {
    for (const auto& v : view["vars"])
        if (v["key"] == key) return v["value"].get<std::string>();
    return "<no " + std::string(key) + ">";
}

// The learner's own server on the same path, even on the lab server's port number once the lab
// server is gone, is not the lab server: only the lab's own traffic counts.
TEST(TrafficChecks, SeeTheLabServersOnlyNotTheLearnersOwn) {
    CheckFixture f(course_with_labs({{"own", kOwnLab}}));
    const auto view = f.start_lab("own");
    ASSERT_TRUE(view.is_object());
    std::vector<std::string> keys;
    for (const auto& v : view["vars"]) keys.push_back(v["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"api", "api_port", "api_host"}));

    const auto own =
        f.start_server(http_def("Own", Json::array({{{"method", "GET"}, {"path", "/ping"}, {"body", "pong"}}})));
    EXPECT_EQ(shell("curl -s --max-time 5 " + own["url"].get<std::string>() + "/ping"), "pong");
    EXPECT_FALSE(f.ok("academy.check")["steps"][0]["done"].get<bool>());

    EXPECT_EQ(shell("curl -s --max-time 5 " + lab_var(view, "api") + "/ping"), "lab");
    EXPECT_TRUE(f.ok("academy.check")["steps"][0]["done"].get<bool>());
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

// A step passes only once the learner did what it teaches: values typed by hand where the step
// teaches dynamic ones, or a request sent straight to the server where it teaches the relay, leave
// it open; the step's own solution then does it.
TEST(SkillSteps, TheLookAlikeLeavesTheStepOpen) {
    struct Case {
        std::string lesson;
        std::size_t step;
        std::string method;
        std::string url;  // after the lab's variables
        std::string body;
    };
    const Case cases[] = {
        {"fake-data", 0, "POST", "{{signups}}/users", R"({"name": "Ada Baker", "email": "ada@example.com"})"},
        {"tcp-relay", 1, "GET", "{{backend}}/inventory", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lesson);
        CheckFixture f;
        const auto view = f.start_lab(c.lesson);
        ASSERT_TRUE(view.is_object());
        for (std::size_t i = 0; i < c.step; ++i)
            ASSERT_TRUE(f.ok("academy.doStep", Json{{"step", i}})["steps"][i]["done"].get<bool>()) << i;
        auto url = c.url;
        const auto name = url.substr(2, url.find("}}") - 2);
        url.replace(0, name.size() + 4, lab_var(view, name));
        Json request{{"name", "Look-alike"}, {"method", c.method}, {"url", url}};
        if (!c.body.empty()) request["body"] = {{"type", "json"}, {"text", c.body}};
        for (int n = 0; n < 2; ++n)
            ASSERT_TRUE(
                f.call("http.send",
                       Json{{"requestId", "look-" + std::to_string(n)}, {"request", request}, {"path", nullptr}}));
        EXPECT_FALSE(f.ok("academy.check")["steps"][c.step]["done"].get<bool>());
        EXPECT_TRUE(f.ok("academy.doStep", Json{{"step", c.step}})["steps"][c.step]["done"].get<bool>());
    }
}

}  // namespace
}  // namespace tavrel::api::academy
