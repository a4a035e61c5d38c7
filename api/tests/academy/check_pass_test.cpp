// The running lab's checks through the rpc entry, as the learner does a lab: calls observed (or
// not) into the call log, steps marked the moment their checks hold, one event per pass, the lab
// finished after its last step; typed answers, "Do it for me", and probes of the learner's own
// servers. Learner traffic comes from curl and the workbench's own sends.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>

#include "api/academy/check_pass.hpp"
#include "api/academy/lab_state.hpp"
#include "api/academy/state.hpp"
#include "api/tests/academy/lab_checks_fixture.hpp"
#include "core/runtime/clock.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::api::academy {
namespace {

using academy_testing::CheckFixture;
using academy_testing::course_with_labs;
using academy_testing::http_def;
using academy_testing::shell;

// Four steps: traffic at the lab server, a recorded call, a saved item, a typed secret.
const char* kSteps = R"(  title: Steps
  goal: Do four things.
  minutes: 3
  servers:
    api:
      name: Lab API
      kind: http
      http:
        routes:
          - { method: GET, path: /hello, status: 200, body: hi }
  steps:
    - text: Send GET /hello to the lab's server.
      hints: [One, Two, Three]
      check: { request: { server: api, method: GET, path: /hello, query: { x: "1" } } }
      solution:
        - send: { method: GET, url: "{{api}}/hello?x=1&x=2" }
    - text: Create the Dev environment.
      check: { call: { method: env.create, ok: true, params: { environment: { name: Dev } } } }
      solution:
        - call: { method: no.suchMethod }
        - call: { method: env.create, params: { environment: { name: Dev, variables: [{ key: word, value: "{{secret.word}}" }] } } }
    - text: It is saved with the word.
      check: { saved: { environment: { name: Dev, variables: [{ key: word, value: "{{secret.word}}" }] } } }
      solution:
        - wait: 1
    - text: Type the secret word.
      check: { answer: ["{{secret.word}}", "word"] }
      solution:
        - answer: "{{secret.word}}"
)";

TEST(CallObservation, RecordsOnlyChangingCallsOfThePracticeWorkspaceWhileALabRuns) {
    CheckFixture f(course_with_labs({{"steps", kSteps}}));
    // No lab: nothing is recorded.
    f.ok("env.create", Json{{"environment", {{"name", "Before"}}}});
    EXPECT_EQ(f.logged(), 0u);

    f.start_lab("steps");
    f.ok("env.list");                          // read-only
    f.ok("academy.check");                     // the course's own
    f.call("load.run", Json{{"id", "none"}});  // read-only too
    EXPECT_EQ(f.logged(), 0u);

    // A failed call: ok false, no result, the error.
    EXPECT_NE(f.error("env.save", Json{{"id", "missing"}, {"environment", {{"name", "X"}}}}).find(":"),
              std::string::npos);
    // A refused connection: the exchange summary carries the error kind, and there is no "error" member.
    f.call("http.send", Json{{"requestId", "r1"},
                             {"request", {{"name", "x"}, {"method", "GET"}, {"url", "http://127.0.0.1:9/"}}},
                             {"path", nullptr}});
    std::vector<Json> calls;
    f.api->academy().lab().call_log.walk_newest_first([&](const CallLog::Entry& e) {
        calls.push_back(e.call);
        return true;
    });
    ASSERT_EQ(calls.size(), 2u);
    const auto& send = calls[0];
    EXPECT_EQ(send["method"], "http.send");
    EXPECT_EQ(send["ok"], false);
    EXPECT_FALSE(send.contains("error"));
    EXPECT_EQ(send["result"]["status"], nullptr);
    EXPECT_EQ(send["result"]["errorCode"], "network");
    EXPECT_EQ(send["result"]["errorKind"], "connect");
    EXPECT_EQ(send["result"]["auth"], "inherit");
    const auto& save = calls[1];
    EXPECT_EQ(save["ok"], false);
    EXPECT_EQ(save["result"], nullptr);
    EXPECT_TRUE(save["error"].contains("code") && save["error"].contains("message")) << save.dump();

    // Another workspace is open: nothing is recorded.
    const auto other = f.dir / "other";
    f.ok("workspace.create", Json{{"path", other.string()}, {"name", "Mine"}});
    EXPECT_EQ(f.logged(), 3u);  // the create began in the practice workspace: it is recorded
    f.ok("env.create", Json{{"environment", {{"name", "Elsewhere"}}}});
    EXPECT_EQ(f.logged(), 3u);
    // Back in the practice workspace, opening it again is recorded, its result left out.
    f.ok("workspace.open", Json{{"path", f.root.string()}});
    EXPECT_EQ(f.logged(), 3u);
    f.ok("workspace.open", Json{{"path", f.root.string()}});
    EXPECT_EQ(f.logged(), 4u);
    f.api->academy().lab().call_log.walk_newest_first([&](const CallLog::Entry& e) {
        EXPECT_EQ(e.call["method"], "workspace.open");
        EXPECT_EQ(e.call["ok"], true);
        EXPECT_EQ(e.call["result"], nullptr);
        EXPECT_EQ(e.call["error"], nullptr);
        return false;
    });
}

TEST(CheckPass, MarksStepsTheMomentTheyHoldAndFinishesTheLab) {
    CheckFixture f(course_with_labs({{"steps", kSteps}}));
    f.start_lab("steps");
    const auto word = f.secret("word");
    EXPECT_EQ(f.done(), (std::vector<bool>{false, false, false, false})) << f.lab().dump();
    // Traffic from before the lab started never counts: a request with x=1 to another path does
    // not satisfy the check either.
    const std::string url = f.lab()["servers"][0]["url"];
    shell("curl -s -o /dev/null '" + url + "/other?x=1'");
    f.ok("academy.check");
    EXPECT_FALSE(f.step_done(0));

    // The learner's request (curl, the query's first x is the one seen); the ticker sees it.
    shell("curl -s -o /dev/null '" + url + "/hello?x=1&x=2'");
    EXPECT_TRUE(f.eventually([&] { return f.step_done(0); }));
    // The pass that marked it ends with its event.
    std::vector<Json> events;
    auto event_with_xp = [&](int xp) {
        for (auto& e : f.events->take()) events.push_back(std::move(e));
        for (const auto& e : events)
            if (e["rewards"].is_object() && e["rewards"]["xp"] == xp) return true;
        return false;
    };
    EXPECT_TRUE(f.eventually([&] { return event_with_xp(10); }));
    events.clear();

    // One call satisfies steps 1 and 2 at once: both are recorded in one pass, so one event
    // carries both steps' points.
    f.ok("env.create", Json{{"environment", {{"name", "Dev"}, {"variables", {{{"key", "word"}, {"value", word}}}}}}});
    EXPECT_TRUE(f.eventually([&] { return f.step_done(2); }));
    EXPECT_EQ(f.done(), (std::vector<bool>{true, true, true, false}));
    EXPECT_TRUE(f.eventually([&] { return event_with_xp(20); }));
    for (const auto& e : events)
        if (e["rewards"].is_object()) EXPECT_LE(e["rewards"]["xp"].get<int>(), 20) << e.dump();

    // A wrong answer is not correct; the secret word finishes the lab.
    auto wrong = f.ok("academy.answer", Json{{"step", 3}, {"value", "pear-1000"}});
    EXPECT_EQ(wrong["correct"], false);
    auto right = f.ok("academy.answer", Json{{"step", 3}, {"value", "  " + word + " \n"}});
    EXPECT_EQ(right["correct"], true);
    EXPECT_EQ(right["lab"]["finished"], true);
    EXPECT_FALSE(f.api->academy().lab().running.load());
    // Finished: a later call is not recorded, and the lab's completion was counted once.
    const auto before = f.logged();
    f.ok("env.create", Json{{"environment", {{"name", "After"}}}});
    EXPECT_EQ(f.logged(), before);
    const auto progress = f.ok("academy.progress");
    EXPECT_EQ(progress["lessons"][0]["labDone"], true) << progress.dump();
    EXPECT_EQ(progress["lessons"][0]["stepsDone"], 4) << progress.dump();
}

// The ticker looks at the learner's traffic once a second of the application object's clock: a
// request is seen at the tick, not a moment before it.
TEST(CheckPass, TheTickerLooksAtTheTrafficOnceASecondOfTheClock) {
    CheckFixture f(course_with_labs({{"steps", kSteps}}));
    auto clock = std::make_shared<core::runtime::ManualClock>();
    f.api->set_clock(clock);
    f.start_lab("steps");
    const std::string url = f.lab()["servers"][0]["url"];
    shell("curl -s -o /dev/null '" + url + "/hello?x=1&x=2'");
    ASSERT_TRUE(clock->wait_for_waiting(1));
    clock->advance(std::chrono::milliseconds(999));
    ASSERT_TRUE(clock->wait_for_waiting(1));
    EXPECT_FALSE(f.step_done(0));
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(f.eventually([&] { return f.step_done(0); })) << f.lab().dump();
}

// Traffic that reaches a lab server just after a send ended is seen by the second pass that
// follows the send: 200 ms of the clock after the send's first pass ended, one such wait per send.
TEST(CheckPass, EachSendLooksAgain200msAfterItsFirstPass) {
    const char* late = R"(  title: Late
  goal: A request after the send.
  minutes: 1
  servers:
    api:
      name: Lab API
      kind: http
      http:
        routes:
          - { method: GET, path: /hello, status: 200, body: hi }
          - { method: GET, path: /late, status: 200, body: late }
  steps:
    - text: GET /late.
      check: { request: { server: api, method: GET, path: /late } }
      solution:
        - send: { method: GET, url: "{{api}}/late" }
)";
    CheckFixture f(course_with_labs({{"late", late}}));
    auto clock = std::make_shared<core::runtime::ManualClock>();
    f.api->set_clock(clock);
    f.start_lab("late");
    const std::string url = f.lab()["servers"][0]["url"];
    ASSERT_TRUE(clock->wait_for_waiting(1));  // the lab ticker
    const auto ticker = clock->waiting();
    auto send = [&] {
        f.ok("http.send", Json{{"requestId", "r"},
                               {"request", {{"name", "x"}, {"method", "GET"}, {"url", url + "/hello"}}},
                               {"path", nullptr}});
    };
    send();
    ASSERT_TRUE(clock->wait_for_waiting(ticker + 1));  // its first pass ended
    send();
    ASSERT_TRUE(clock->wait_for_waiting(ticker + 2));  // a wait of its own
    const auto passes = check_passes_started(*f.api);
    shell("curl -s -o /dev/null '" + url + "/late'");
    clock->advance(std::chrono::milliseconds(199));
    ASSERT_TRUE(clock->wait_for_waiting(ticker + 2));
    EXPECT_EQ(check_passes_started(*f.api), passes);
    EXPECT_FALSE(f.step_done(0));
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(f.eventually([&] { return f.step_done(0); })) << f.lab().dump();
    EXPECT_GT(check_passes_started(*f.api), passes);
}

// A burst of calls: each gets a pass of its own, run one after the other in the order asked,
// and an explicit check after them still waits for a pass that starts after it.
TEST(CheckPass, EachCallOfABurstGetsAPassOfItsOwn) {
    const char* probe = R"(  title: Probe
  goal: A probe of a server.
  minutes: 1
  steps:
    - text: The server answers 201.
      check: { probe: { kind: http, path: /probe, expect: { status: 201 } } }
      solution:
        - wait: 1
)";
    CheckFixture f(course_with_labs({{"probe", probe}}));
    f.start_lab("probe");
    f.start_server(academy_testing::http_def(
        "Probe", Json::parse(R"([{"method": "GET", "path": "/probe", "status": 200, "delayMs": 20}])")));
    const auto before = check_passes_started(*f.api);
    const auto logged = f.logged();
    constexpr int kCalls = 20;
    std::vector<std::future<ApiResult>> calls;
    for (int i = 0; i < kCalls; ++i)
        calls.push_back(boost::asio::co_spawn(f.runtime.io(), rpc(f.api, "server.update", Json{{"runId", "none"}}),
                                              boost::asio::use_future));
    for (auto& c : calls) c.get();
    EXPECT_EQ(f.logged(), logged + kCalls);
    EXPECT_EQ(f.ok("academy.check")["steps"][0]["done"], false);
    EXPECT_GE(check_passes_started(*f.api) - before, static_cast<std::uint64_t>(kCalls + 1));
}

TEST(CheckPass, NoLabMeansNullViewsAndStepRequestsRefused) {
    CheckFixture f(course_with_labs({{"steps", kSteps}}));
    EXPECT_EQ(f.ok("academy.check"), nullptr);
    EXPECT_EQ(f.error("academy.answer", Json{{"step", 0}, {"value", "x"}}), "invalidInput: No lab is running");
    EXPECT_EQ(f.error("academy.doStep", Json{{"step", 0}}), "invalidInput: No lab is running");
    f.start_lab("steps");
    EXPECT_EQ(f.error("academy.answer", Json{{"step", 4}, {"value", "x"}}), "invalidInput: No such step");
}

TEST(DoStep, ReplaysTheSolutionThroughTheRpcEntryInStepOrder) {
    CheckFixture f(course_with_labs({{"steps", kSteps}}));
    f.start_lab("steps");
    EXPECT_EQ(f.error("academy.doStep", Json{{"step", 1}}), "invalidInput: Do the steps before this one first");

    auto view = f.ok("academy.doStep", Json{{"step", 0}});
    EXPECT_EQ(view["steps"][0]["assisted"], true);
    EXPECT_EQ(view["steps"][0]["done"], true);
    EXPECT_EQ(f.error("academy.doStep", Json{{"step", 0}}), "invalidInput: Do the steps before this one first");
    // The replayed send went through the rpc entry with the lab's url filled in.
    bool sent = false;
    f.api->academy().lab().call_log.walk_newest_first([&](const CallLog::Entry& e) {
        if (e.call["method"] == "http.send") {
            sent = true;
            EXPECT_EQ(e.call["params"]["request"]["name"], "Lab request");
            EXPECT_EQ(e.call["params"]["request"]["url"],
                      f.lab()["vars"][0]["value"].get<std::string>() + "/hello?x=1&x=2");
            EXPECT_EQ(e.call["params"]["requestId"].get<std::string>().size(), 36u);
        }
        return true;
    });
    EXPECT_TRUE(sent);

    // A failing call first does not stop the next one; the secret is written out.
    view = f.ok("academy.doStep", Json{{"step", 1}});
    EXPECT_EQ(view["steps"][1]["done"], true);
    EXPECT_EQ(view["steps"][2]["done"], true);  // the saved item holds in the same pass
    view = f.ok("academy.doStep", Json{{"step", 3}});
    EXPECT_EQ(view["finished"], true);
    const auto progress = f.ok("academy.progress");
    EXPECT_EQ(progress["lessons"][0]["labDone"], true);
    EXPECT_EQ(progress["lessons"][0]["stepsDone"], 4);
    // Steps done for the learner earn no step points; step 2, which held on its own once step 1
    // was done, does.
    int step_awards = 0;
    for (const auto& e : f.events->take())
        if (e["rewards"].is_object())
            for (const auto& reason : e["rewards"]["reasons"]) step_awards += reason == "Step done";
    EXPECT_EQ(step_awards, 1);
}

// Saves keep the lab's variables as placeholders for the Lab environment to resolve, and write
// secrets out; sends and other calls fill every name.
TEST(DoStep, SavesKeepLabVariablesAndWriteSecretsOut) {
    const char* saving = R"(  title: Saving
  goal: Save a request.
  minutes: 1
  vars:
    api: http://127.0.0.1:9
  steps:
    - text: Save it.
      check:
        saved:
          request:
            name: Lab request
            url: 're:^\{\{api\}\}/hello$'
            headers: [{ key: x-word, value: "{{secret.word}}" }]
      solution:
        - save: { method: GET, url: "{{api}}/hello", headers: [{ key: x-word, value: "{{secret.word}}" }] }
)";
    CheckFixture f(course_with_labs({{"saving", saving}}));
    f.start_lab("saving");
    const auto word = f.secret("word");
    ASSERT_EQ(word.find('-'), word.size() - 5) << word;
    auto view = f.ok("academy.doStep", Json{{"step", 0}});
    EXPECT_EQ(view["steps"][0]["done"], true) << view.dump();
    const auto saved = f.ok("request.read", Json{{"path", "Lab request.yaml"}});
    EXPECT_EQ(saved.dump().find("{{secret.word}}"), std::string::npos) << saved.dump();
    EXPECT_NE(saved.dump().find(word), std::string::npos) << saved.dump();
    EXPECT_EQ(saved["url"], "{{api}}/hello");
}

// A step whose check never holds: the runner gives up after its passes, answering the lab.
TEST(DoStep, GivesUpWhenTheCheckNeverHolds) {
    const char* never = R"(  title: Never
  goal: Nothing holds.
  minutes: 1
  steps:
    - text: Impossible.
      check: { any: [] }
      solution:
        - wait: 10
)";
    CheckFixture f(course_with_labs({{"never", never}}));
    f.start_lab("never");
    auto view = f.ok("academy.doStep", Json{{"step", 0}});
    EXPECT_EQ(view["steps"][0]["done"], false);
    EXPECT_EQ(view["steps"][0]["assisted"], true);
}

}  // namespace
}  // namespace tavrel::api::academy
