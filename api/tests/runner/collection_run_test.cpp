// The run's own logic against a scripted sender and a virtual clock: order, iterations and data
// rows, jumps, bail, the delay's accounting, the guard against endless jumps, kept results and
// stopping. The real send road is tested end to end through `tavrel run`.
#include "api/runner/collection_run.hpp"
#include "api/runner/runner_state.hpp"
#include "api/runner/direct_sender.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <functional>
#include <map>
#include "api/session/context.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::runner {
namespace {

using namespace std::chrono_literals;

struct Call {
    std::string path;
    std::uint32_t iteration;
    std::string row;  // the data row's "id", or "" without one
};

// Answers each request by its path; 200 with no tests unless told otherwise.
class ScriptedSender final : public RequestSender {
public:
    std::map<std::string, std::function<SendOutcome(const SendCall&)>> answers;
    std::vector<Call> calls;

    core::Task<SendOutcome> send(SendCall call) override {
        const auto it = call.data->find("id");
        calls.push_back({call.path, call.iteration, it == call.data->end() ? "" : it->second.get<std::string>()});
        if (auto a = answers.find(call.path); a != answers.end()) co_return a->second(call);
        SendOutcome out;
        out.status = 200;
        out.size = 2;
        co_return out;
    }
};

class VirtualControl final : public RunControl {
public:
    Clock::time_point t{};
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<RunResult> published;
    std::size_t cancel_after = SIZE_MAX;  // cancelled once this many results are out
    std::chrono::milliseconds send_takes{5};

    Clock::time_point now() override { return t; }
    double wall_ms() override { return 1'700'000'000'000.0; }
    bool cancelled() override { return published.size() >= cancel_after; }
    core::Task<bool> pause(std::chrono::milliseconds d) override {
        pauses.push_back(d);
        t += d;
        co_return !cancelled();
    }
    core::Task<std::optional<SendOutcome>> send(RequestSender& s, SendCall call) override {
        t += send_takes;
        if (cancelled()) co_return std::nullopt;
        co_return co_await s.send(std::move(call));
    }
    void publish(const RunResult& r) override { published.push_back(r); }
};

RunEntry entry(std::string path, workspace::RequestKind kind = workspace::RequestKind::http) {
    workspace::Request r;
    r.name = path;
    r.kind = kind;
    r.url = "http://127.0.0.1:1/" + path;
    return RunEntry{r, path, path};
}

RunConfig config_of(std::vector<std::string> paths, std::uint32_t iterations = 1) {
    RunConfig c;
    c.name = "Suite";
    for (auto& p : paths) c.entries.push_back(entry(p));
    c.iterations = iterations;
    return c;
}

StoredRun run(RunConfig c, ScriptedSender& s, VirtualControl& ctl) {
    boost::asio::io_context io;
    auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), run_collection(std::move(c), s, ctl),
                                     boost::asio::use_future);
    io.run();
    return fut.get();
}

SendOutcome status(std::uint16_t code) {
    SendOutcome o;
    o.status = code;
    return o;
}

std::vector<std::string> paths_of(const std::vector<Call>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.path);
    return out;
}

TEST(CollectionRun, RunsEveryRequestPerIterationInOrderWithItsDataRow) {
    auto c = config_of({"a", "b"}, 5);
    for (const char* id : {"r1", "r2", "r3"}) c.rows.push_back(DataRow{{"id", Json(id)}});
    ScriptedSender s;
    VirtualControl ctl;
    auto r = run(std::move(c), s, ctl);
    ASSERT_EQ(s.calls.size(), 10u);
    const char* rows[] = {"r1", "r2", "r3", "r3", "r3"};  // past the last row, the last row again
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s.calls[2 * i].path, "a");
        EXPECT_EQ(s.calls[2 * i + 1].path, "b");
        EXPECT_EQ(s.calls[2 * i].iteration, i);
        EXPECT_EQ(s.calls[2 * i].row, rows[i]);
    }
    ASSERT_EQ(ctl.published.size(), 10u);
    for (std::uint32_t k = 0; k < 10; ++k) EXPECT_EQ(ctl.published[k].seq, k + 1);
    EXPECT_TRUE(r.summary.passed);
    EXPECT_EQ(r.summary.requests, 10u);
    EXPECT_EQ(r.summary.iterations, 5u);
    ASSERT_EQ(r.summary.per_iteration.size(), 5u);
    EXPECT_EQ(r.summary.per_iteration[4].requests, 2u);
    EXPECT_DOUBLE_EQ(r.summary.per_iteration[0].duration_ms, 10.0);  // two sends of 5 ms
    EXPECT_DOUBLE_EQ(r.summary.duration_ms, 50.0);
    EXPECT_DOUBLE_EQ(*r.results[0].duration_ms, 5.0);
    EXPECT_EQ(r.results.size(), 10u);
    EXPECT_EQ(r.results[0].exchange, nullptr);  // kept results drop their exchange
}

TEST(CollectionRun, DelayWaitsBetweenRequestsButNeverBeforeTheFirstNorForSkippedOnes) {
    auto c = config_of({"a", "b", "c"}, 2);
    c.entries.insert(c.entries.begin() + 1, entry("live", workspace::RequestKind::tcp));
    c.delay = 500ms;
    ScriptedSender s;
    VirtualControl ctl;
    auto r = run(std::move(c), s, ctl);
    EXPECT_EQ(ctl.pauses, std::vector<std::chrono::milliseconds>(5, 500ms));
    EXPECT_EQ(r.summary.skipped, 2u);
    EXPECT_EQ(r.summary.requests, 6u);
    EXPECT_TRUE(r.summary.passed);
    EXPECT_EQ(*r.results[1].skip_reason,
              "TCP connections are live sessions; the runner sends HTTP, GraphQL, SSE, WebSocket, Socket.IO, gRPC and "
              "MCP requests");
}

TEST(CollectionRun, PassRuleAndBail) {
    struct Case {
        const char* what;
        std::function<SendOutcome(const SendCall&)> answer;
        bool allow_http_errors;
        bool passes;
    };
    auto with_tests = [](std::uint16_t code, std::vector<TestResult> tests) {
        return [=](const SendCall&) {
            auto o = status(code);
            o.tests = tests;
            return o;
        };
    };
    const Case cases[] = {
        {"404 without tests", [](const SendCall&) { return status(404); }, false, false},
        {"404 allowed", [](const SendCall&) { return status(404); }, true, true},
        {"399 without tests", [](const SendCall&) { return status(399); }, false, true},
        {"400 without tests", [](const SendCall&) { return status(400); }, false, false},
        {"404 with a passing test", with_tests(404, {{"ok", true, false, {}}}), false, true},
        {"404 with only skipped tests", with_tests(404, {{"later", false, true, {}}}), false, false},
        {"200 with a failing test", with_tests(200, {{"x", false, false, "nope"}}), true, false},
        {"send error",
         [](const SendCall&) {
             SendOutcome o;
             o.error = "Connection refused";
             return o;
         },
         true, false},
        {"script error",
         [](const SendCall&) {
             auto o = status(200);
             o.script_errors.push_back({"Pre-request script", "x", 3});
             return o;
         },
         true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = config_of({"a", "b"}, 2);
        c.allow_http_errors = k.allow_http_errors;
        c.stop_on_failure = true;
        ScriptedSender s;
        s.answers["a"] = k.answer;
        VirtualControl ctl;
        auto r = run(std::move(c), s, ctl);
        EXPECT_EQ(r.results[0].passed, k.passes);
        EXPECT_EQ(r.summary.passed, k.passes);
        EXPECT_EQ(r.summary.bailed, !k.passes);
        // Bailing stops right after the failed result.
        EXPECT_EQ(s.calls.size(), k.passes ? 4u : 1u);
    }
}

TEST(CollectionRun, UnreadableEntryFailsWithoutStoppingTheOthers) {
    auto c = config_of({"a", "c"});
    c.entries.insert(c.entries.begin() + 1, RunEntry{std::string("bad.yaml: Invalid YAML: line 1"), "bad.yaml", "bad"});
    ScriptedSender s;
    VirtualControl ctl;
    auto r = run(std::move(c), s, ctl);
    EXPECT_EQ(paths_of(s.calls), (std::vector<std::string>{"a", "c"}));
    ASSERT_EQ(r.results.size(), 3u);
    EXPECT_EQ(*r.results[1].error, "The request can't be read: bad.yaml: Invalid YAML: line 1");
    EXPECT_FALSE(r.summary.passed);
    EXPECT_EQ(r.summary.failed, 1u);
}

TEST(CollectionRun, NextRequestJumpsEndsAndWarns) {
    auto jump = [](NextRequest::Kind kind, std::string name) {
        return [=](const SendCall&) {
            auto o = status(200);
            o.next = {kind, name};
            return o;
        };
    };
    {
        SCOPED_TRACE("a jump by path back past b, then the end of the iteration");
        auto c = config_of({"a", "b", "c"}, 2);
        ScriptedSender s;
        int seen = 0;
        s.answers["c"] = [&](const SendCall& call) {
            return ++seen % 2 == 1 ? jump(NextRequest::Kind::named, "b")(call)
                                   : jump(NextRequest::Kind::end_iteration, "")(call);
        };
        VirtualControl ctl;
        run(std::move(c), s, ctl);
        EXPECT_EQ(paths_of(s.calls), (std::vector<std::string>{"a", "b", "c", "b", "c", "a", "b", "c", "b", "c"}));
    }
    {
        SCOPED_TRACE("an unknown name ends the iteration with a warning");
        auto c = config_of({"a", "b"}, 2);
        ScriptedSender s;
        s.answers["a"] = jump(NextRequest::Kind::named, "nowhere");
        VirtualControl ctl;
        auto r = run(std::move(c), s, ctl);
        EXPECT_EQ(paths_of(s.calls), (std::vector<std::string>{"a", "a"}));
        ASSERT_FALSE(r.results[0].console.empty());
        EXPECT_EQ(r.results[0].console.back().message,
                  "setNextRequest: no request named 'nowhere' in this run; the iteration ends here.");
        EXPECT_TRUE(r.summary.passed);
    }
    {
        SCOPED_TRACE("a request that names itself forever meets the guard");
        auto c = config_of({"a"}, 3);
        ScriptedSender s;
        s.answers["a"] = jump(NextRequest::Kind::named, "a");
        VirtualControl ctl;
        auto r = run(std::move(c), s, ctl);
        EXPECT_EQ(s.calls.size(), 1 + max_sends_per_iteration);
        EXPECT_EQ(*r.summary.error, "Stopped: iteration 1 sent more than 10000 requests (a setNextRequest loop?)");
        EXPECT_FALSE(r.summary.stopped);
        EXPECT_FALSE(r.summary.passed);
    }
}

// The guard counts what an iteration sends beyond its own entries: a collection of any size runs
// whole, each iteration afresh; a cycle of jumps may send 10000 more, and the next one stops it.
TEST(CollectionRun, TheLoopGuardCountsOnlyTheSendsBeyondTheEntries) {
    struct Case {
        std::string label;
        std::size_t entries;
        std::size_t jumps;  // the last entry names itself this many times, then the iteration goes on
        std::uint32_t iterations;
        std::size_t sent;  // in all
        bool stopped_by_guard;
    };
    const std::size_t more = max_sends_per_iteration;
    const std::vector<Case> cases = {
        {"20000 plain requests", 20'000, 0, 1, 20'000, false},
        {"12000 plain requests twice", 12'000, 0, 2, 24'000, false},
        {"a cycle 9999 beyond the entries", 3, more - 1, 1, 3 + more - 1, false},
        {"a cycle just at the guard", 3, more, 1, 3 + more, false},
        {"a cycle one past the guard", 3, more + 1, 1, 3 + more, true},
        {"a large collection with a cycle one past", 12'000, more + 1, 1, 12'000 + more, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < c.entries; ++i) paths.push_back(fmt::format("r{}", i));
        const auto last = paths.back();
        auto config = config_of(paths, c.iterations);
        ScriptedSender s;
        std::size_t seen = 0;
        s.answers[last] = [&](const SendCall&) {
            auto o = status(200);
            if (seen++ < c.jumps) o.next = {NextRequest::Kind::named, last};
            return o;
        };
        VirtualControl ctl;
        auto r = run(std::move(config), s, ctl);
        EXPECT_EQ(s.calls.size(), c.sent);
        EXPECT_EQ(r.summary.requests, c.sent);
        if (c.stopped_by_guard) {
            ASSERT_TRUE(r.summary.error);
            EXPECT_EQ(*r.summary.error, "Stopped: iteration 1 sent more than 10000 requests (a setNextRequest loop?)");
            EXPECT_FALSE(r.summary.passed);
        } else {
            EXPECT_FALSE(r.summary.error) << *r.summary.error;
            EXPECT_TRUE(r.summary.passed);
        }
        EXPECT_FALSE(r.summary.stopped);
    }
}

TEST(CollectionRun, StopEndsTheRunWithoutAResultForTheRequestInFlight) {
    for (std::size_t after : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(after);
        auto c = config_of({"a", "b"}, 2);
        ScriptedSender s;
        VirtualControl ctl;
        ctl.cancel_after = after;
        auto r = run(std::move(c), s, ctl);
        EXPECT_EQ(r.results.size(), after);
        // A stop noticed after the last request of the last iteration is not a stop.
        EXPECT_EQ(r.summary.stopped, after < 4);
    }
}

TEST(CollectionRun, KeepsAtMostFiftyThousandPassedResults) {
    auto c = config_of({"a", "b", "c"}, 20'000);
    ScriptedSender s;
    s.answers["c"] = [](const SendCall&) { return status(500); };
    VirtualControl ctl;
    auto r = run(std::move(c), s, ctl);
    EXPECT_EQ(ctl.published.size(), 60'000u);
    // Failed results still fit after the passed ones filled their share.
    EXPECT_EQ(r.results.size(), 50'000u + 3'334u);
    EXPECT_EQ(r.summary.omitted, 60'000u - r.results.size());
    EXPECT_EQ(r.summary.failed, 20'000u);
}

TEST(CollectionRun, RepeatUntilSendsAgainWhileTheTimeAllows) {
    auto repeating = [](std::string condition) {
        auto c = config_of({"a"});
        workspace::RepeatUntil r;
        r.condition = std::move(condition);
        r.interval_ms = 1000;
        r.timeout_ms = 3000;
        std::get<workspace::Request>(c.entries[0].request).settings.repeat = r;
        return c;
    };
    {
        SCOPED_TRACE("no condition: the status decides, and the time runs out after four sends");
        ScriptedSender s;
        s.answers["a"] = [](const SendCall&) { return status(500); };
        VirtualControl ctl;
        ctl.send_takes = 0ms;
        auto r = run(repeating("  "), s, ctl);
        EXPECT_EQ(s.calls.size(), 4u);
        EXPECT_EQ(ctl.pauses, std::vector<std::chrono::milliseconds>(3, 1000ms));
        EXPECT_EQ(r.results[0].attempts, 4u);
        EXPECT_EQ(*r.results[0].error, "Repeat until: its tests didn't pass after 4 sends in 3.0 s (last: status 500)");
        EXPECT_FALSE(r.results[0].passed);
    }
    {
        SCOPED_TRACE("no condition: 400 is sent again, 399 ends the repeat");
        ScriptedSender s;
        int sends = 0;
        s.answers["a"] = [&](const SendCall&) { return status(++sends == 1 ? 400 : 399); };
        VirtualControl ctl;
        ctl.send_takes = 0ms;
        auto r = run(repeating("  "), s, ctl);
        EXPECT_EQ(s.calls.size(), 2u);
        EXPECT_TRUE(r.results[0].passed);
    }
    {
        SCOPED_TRACE("a condition: its test is handed to the sender and never shows among the tests");
        ScriptedSender s;
        int sends = 0;
        std::optional<ConditionTest> seen;
        s.answers["a"] = [&](const SendCall& call) {
            seen = call.condition_test;
            auto o = status(200);
            const bool holds = ++sends == 3;
            o.tests = {{"mine", true, false, {}},
                       {call.condition_test->name, holds, false,
                        holds ? std::nullopt : std::optional<std::string>("not yet")}};
            return o;
        };
        VirtualControl ctl;
        auto r = run(repeating("res.code === 200"), s, ctl);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->name, std::string(1, '\0') + "repeat until");
        EXPECT_EQ(seen->script,
                  "pm.test(\"\\u0000repeat until\", function () {\n  if (!(\nres.code === 200\n  )) throw new "
                  "Error('not yet');\n});");
        EXPECT_EQ(r.results[0].attempts, 3u);
        ASSERT_EQ(r.results[0].tests.size(), 1u);
        EXPECT_EQ(r.results[0].tests[0].name, "mine");
        EXPECT_TRUE(r.results[0].passed);
    }
}

// A secret that a script gives a new value is hidden in that value as well: in the request that
// set it and in every later one, in the result's URL and in the recorded exchange.
TEST(CollectionRun, HidesTheValuesScriptsGiveSecrets) {
    ScriptedSender s;
    const auto answer = [](std::string url, std::optional<std::string> set) {
        return [url, set](const SendCall&) {
            SendOutcome o = status(200);
            o.url = url;
            o.exchange = std::make_shared<RunDetails>();
            o.exchange->url = url;
            o.exchange->request_headers = {{"Authorization", "Bearer " + url.substr(url.find('=') + 1)}};
            if (set) o.changes.push_back({tavrel::script::VariableScope::environment, "token", *set, std::nullopt});
            return o;
        };
    };
    s.answers["login"] = answer("http://127.0.0.1/login?t=first-one", "second-one");
    s.answers["me"] = answer("http://127.0.0.1/me?t=second-one", std::nullopt);
    s.answers["plain"] = answer("http://127.0.0.1/plain?t=unrelated", std::nullopt);
    VirtualControl ctl;
    auto c = config_of({"login", "me", "plain"});
    c.secrets = {{"token", "first-one"}};
    const auto r = run(std::move(c), s, ctl);
    ASSERT_EQ(r.results.size(), 3u);
    EXPECT_EQ(r.results[0].url, "http://127.0.0.1/login?t={{token}}");
    EXPECT_EQ(r.results[1].url, "http://127.0.0.1/me?t={{token}}");
    EXPECT_EQ(r.results[2].url, "http://127.0.0.1/plain?t=unrelated");
    ASSERT_EQ(ctl.published.size(), 3u);
    ASSERT_TRUE(ctl.published[1].exchange);
    EXPECT_EQ(ctl.published[1].exchange->url, "http://127.0.0.1/me?t={{token}}");
    EXPECT_EQ(ctl.published[1].exchange->request_headers.at(0).value, "Bearer {{token}}");
}

TEST(RunPieces, AddChangedSecretsTakesOnlyNewValuesOfSecretNames) {
    using tavrel::script::VariableChange;
    using tavrel::script::VariableScope;
    std::vector<Secret> secrets = {{"token", "one"}};
    add_changed_secrets(secrets, {VariableChange{VariableScope::environment, "token", "two", std::nullopt},
                                  VariableChange{VariableScope::globals, "token", "one", std::nullopt},
                                  VariableChange{VariableScope::local, "other", "three", std::nullopt},
                                  VariableChange{VariableScope::environment, "token", std::nullopt, std::nullopt}});
    EXPECT_EQ(secrets, (std::vector<Secret>{{"token", "one"}, {"token", "two"}}));
}

// Each scope of the view where a secret's name is set adds its value there, in the scopes' order
// of lookup and once; names that are no secret's add nothing, and without a view only the pairs stay.
TEST(RunPieces, RedactionListTakesASecretNamesValueFromEveryScope) {
    tavrel::script::Variables view;
    view.overrides = {{"token", "given"}, {"plain", "not-a-secret"}};
    view.local = {{"token", "local"}};
    view.data = {{"token", Json(4711)}, {"key", Json("row-key")}};
    view.environment = {{"token", "start"}};
    view.collection = {{"token", "given"}};
    view.globals = {{"token", "global"}, {"key", "global-key"}};
    const std::vector<Secret> secrets = {{"token", "start"}, {"key", "run-key"}};
    EXPECT_EQ(redaction_list(secrets, &view), (std::vector<Secret>{{"token", "start"},
                                                                   {"key", "run-key"},
                                                                   {"token", "given"},
                                                                   {"token", "local"},
                                                                   {"token", "4711"},
                                                                   {"token", "global"},
                                                                   {"key", "row-key"},
                                                                   {"key", "global-key"}}));
    EXPECT_EQ(redaction_list(secrets, nullptr), secrets);
}

TEST(RunPieces, RedactionReplacesLongSecretsInEveryEncoding) {
    const std::vector<Secret> secrets = {{"short", "ab"}, {"three", "xyz"}, {"token", "s3cr et"}, {"long", "s3cr et!"}};
    EXPECT_EQ(redact_secret_values("a=s3cr et!&b=s3cr+et&c=s3cr%20et&d=ab&e=xyz", secrets),
              "a={{long}}&b={{token}}&c={{token}}&d=ab&e={{three}}");
}

TEST(RunPieces, TheFiveNewestFinishedRunsAreKept) {
    RunnerState state;
    for (int i = 1; i <= 5; ++i) state.add_recent(fmt::format("r{}", i), std::make_shared<const StoredRun>());
    EXPECT_TRUE(state.recent("r1"));
    state.add_recent("r6", std::make_shared<const StoredRun>());
    EXPECT_FALSE(state.recent("r1"));
    EXPECT_TRUE(state.recent("r2"));
    EXPECT_EQ(state.recent_runs().size(), 5u);
}

// A body is kept whole up to 64 KiB; past it, cut at the start of the character the cut falls in.
TEST(RunPieces, ABodyIsKeptWholeUpTo64KiBAndCutAtTheStartOfACharacter) {
    using Cut = std::pair<std::string, bool>;
    const std::string most(kept_body_bytes, 'a');
    EXPECT_EQ(cut_text(most), (Cut{most, false}));
    EXPECT_EQ(cut_text(most + "b"), (Cut{most, true}));
    const std::string before(kept_body_bytes - 1, 'a');
    EXPECT_EQ(cut_text(before + "\xc3\xa9"), (Cut{before, true}));  // the cut falls inside the é
    // Nothing but continuation bytes: no character starts before the cut.
    EXPECT_EQ(cut_text(std::string(kept_body_bytes + 1, '\x80')), (Cut{"", true}));
}

// The headers an agent's run sent are kept for the finished runs kept and the one running.
TEST(RunPieces, TheHeadersSentByTheSixNewestRunsAreKept) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    RunnerState state;
    const auto keep = [&](int i) {
        auto sent = std::make_shared<session::SentHeaders>();
        sent->note(Headers{{"Authorization", "Bearer t" + std::to_string(i)}});
        state.keep_sent_headers(fmt::format("r{}", i), std::move(sent));
    };
    for (int i = 1; i <= 6; ++i) keep(i);
    EXPECT_EQ(state.sent_headers("r1"), (Headers{{"Authorization", "Bearer t1"}}));
    keep(7);
    EXPECT_TRUE(state.sent_headers("r1").empty());
    EXPECT_EQ(state.sent_headers("r2"), (Headers{{"Authorization", "Bearer t2"}}));
    EXPECT_EQ(state.sent_headers("r7"), (Headers{{"Authorization", "Bearer t7"}}));
}

// The details of one result are answered from a copy: the store's record is shared no longer,
// and of two records for the same result the older one is answered.
TEST(RunPieces, DetailsAreAnsweredFromAnOwnedCopyOfTheOldestRecord) {
    EXPECT_FALSE(run_details_view(nullptr));
    auto kept = std::make_shared<RunDetails>();
    kept->method = "POST";
    kept->url = "http://127.0.0.1/a";
    kept->request_headers = {{"Accept", "*/*"}};
    kept->response = RunResponse{};
    kept->response->status = 201;
    std::shared_ptr<const RunDetails> handle = kept;
    auto copy = run_details_view(std::move(handle));
    ASSERT_TRUE(copy);
    EXPECT_FALSE(handle);
    EXPECT_EQ(kept.use_count(), 1);
    EXPECT_EQ(*copy, *kept);
    kept->url = "changed";
    EXPECT_EQ(copy->url, "http://127.0.0.1/a");

    RunnerState state;
    auto first = std::make_shared<RunDetails>(*copy);
    auto second = std::make_shared<RunDetails>(*copy);
    second->method = "PUT";
    second->response.reset();
    state.store_exchange("r", 1, first);
    state.store_exchange("r", 1, second);
    state.store_exchange("r", 2, second);
    const auto one = state.exchange_json("r", 1);
    EXPECT_EQ(one["method"], "POST");
    EXPECT_EQ(one["requestBody"], nullptr);
    EXPECT_EQ(one["response"]["status"], 201);
    EXPECT_EQ(state.exchange_json("r", 2)["response"], nullptr);
    EXPECT_TRUE(state.exchange_json("R", 1).is_null());
}

// The exchanges kept for "runner.details" hold at most `max_exchange_bytes` in all: a store that
// fills them exactly keeps every one, the next byte lets go of the oldest.
TEST(RunPieces, KeptExchangesFillTheirBytesAndTheNextLetsGoOfTheOldest) {
    const auto exchange = [](std::uint64_t weight) {
        auto d = std::make_shared<RunDetails>();
        d->method = "G";
        d->request_body = std::string(weight - 1, 'b');
        EXPECT_EQ(d->weight(), weight);
        return d;
    };
    const auto kept = [](const RunnerState& state, std::uint32_t seq) {
        return !state.exchange_json("r", seq).is_null();
    };

    RunnerState state;
    state.store_exchange("r", 1, exchange(max_exchange_bytes - 2));
    state.store_exchange("r", 2, exchange(2));
    EXPECT_TRUE(kept(state, 1));  // exactly the budget
    EXPECT_TRUE(kept(state, 2));
    state.store_exchange("r", 3, exchange(1));
    EXPECT_FALSE(kept(state, 1));  // one byte past it: the oldest goes
    EXPECT_TRUE(kept(state, 2));
    EXPECT_TRUE(kept(state, 3));

    RunnerState alone;
    alone.store_exchange("r", 1, exchange(max_exchange_bytes));
    EXPECT_TRUE(kept(alone, 1));
    alone.store_exchange("r", 2, exchange(max_exchange_bytes + 1));
    EXPECT_FALSE(kept(alone, 1));
    EXPECT_FALSE(kept(alone, 2));  // an exchange larger than the whole budget is not kept either
}

TEST(RunPieces, StreamNoteNamesEachStop) {
    using send::StreamStop;
    const std::pair<StreamStop, std::string_view> cases[] = {
        {StreamStop::awaited_event, "Read 1 event (stopped: the awaited event arrived)"},
        {StreamStop::enough_events, "Read 1 event (stopped: enough events arrived)"},
        {StreamStop::time_limit, "Read 1 event (stopped: the time limit)"},
        {StreamStop::server_ended, "Read 1 event (stopped: the server ended the stream)"},
        {StreamStop::not_event_stream, "Read 1 event (stopped: the answer is not an event stream)"},
    };
    for (const auto& [stop, note] : cases) EXPECT_EQ(stream_note(1, stop), note);
    EXPECT_EQ(stream_note(2, StreamStop::time_limit), "Read 2 events (stopped: the time limit)");
}

TEST(RunPieces, ConsoleKeepsTwoHundredShortEntries) {
    std::vector<ConsoleEntry> console(250, ConsoleEntry{LogLevel::log, "x"});
    console[0].message = std::string(5000, 'y');
    cap_console(console);
    ASSERT_EQ(console.size(), 201u);
    EXPECT_EQ(console[0].message, std::string(4096, 'y') + "\u2026 (truncated)");
    EXPECT_EQ(console.back().level, LogLevel::warn);
    EXPECT_EQ(console.back().message, "50 more console lines not kept.");
}

TEST(RunPieces, ResultJsonLeavesOutOnlyWhatMayBeAbsent) {
    RunResult r = base_run_result(entry("x.yaml"), 0);
    const auto j = rec::to_value(r);
    EXPECT_TRUE(j["status"].is_null());
    EXPECT_TRUE(j["tests"].is_array());
    EXPECT_FALSE(j.contains("skipReason"));
    EXPECT_FALSE(j.contains("attempts"));
    EXPECT_FALSE(j.contains("step"));
    r.attempts = 3;
    r.skip_reason = "why";
    const auto k = rec::to_value(r);
    EXPECT_EQ(k["attempts"], 3);
    EXPECT_EQ(k["skipReason"], "why");
}

}  // namespace
}  // namespace tavrel::api::runner

namespace tavrel::api::runner {
namespace {

// A scenario's passing control-flow rows add only their tests, to their iteration's row; every
// other row (and a failing flow row) counts as a request, a skipped one as skipped.
TEST(RunPieces, TallyCountsFlowRowsOnlyWhenTheyFail) {
    const struct {
        std::optional<StepRowKind> kind;
        bool passed, skipped;
        std::uint32_t requests, failed, skipped_rows;
    } cases[] = {
        {std::nullopt, true, false, 1, 0, 0},          {StepRowKind::request, false, false, 1, 1, 0},
        {StepRowKind::set, true, false, 1, 0, 0},      {StepRowKind::stop, true, true, 0, 0, 1},
        {StepRowKind::if_, true, false, 0, 0, 0},      {StepRowKind::for_each, true, false, 0, 0, 0},
        {StepRowKind::repeat, true, false, 0, 0, 0},   {StepRowKind::parallel, true, false, 0, 0, 0},
        {StepRowKind::scenario, true, false, 0, 0, 0}, {StepRowKind::round, true, false, 0, 0, 0},
        {StepRowKind::if_, false, false, 1, 1, 0},     {StepRowKind::round, false, false, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind ? rec::to_value(*c.kind).dump() : "no step");
        RunSummary s;
        s.per_iteration.push_back(IterationSummary{0, 0, 0, 0, 0, 0, 0});
        RunResult r;
        r.passed = c.passed;
        r.skipped = c.skipped;
        if (c.kind) r.step = StepInfo{"0", *c.kind, 0, {}, {}};
        r.tests = {{"ok", true, false, {}}, {"bad", false, false, "no"}};
        tally_run_result(s, r);
        EXPECT_EQ(s.requests, c.requests);
        EXPECT_EQ(s.failed, c.failed);
        EXPECT_EQ(s.skipped, c.skipped_rows);
        EXPECT_EQ(s.tests_passed, 1u);
        EXPECT_EQ(s.tests_failed, 1u);
        const auto& row = s.per_iteration[0];
        EXPECT_EQ(row.requests, c.requests);
        EXPECT_EQ(row.failed, c.failed);
        EXPECT_EQ(row.skipped, c.skipped_rows);
        EXPECT_EQ(row.tests_passed, 1u);
        EXPECT_EQ(row.tests_failed, 1u);
    }
}

}  // namespace
}  // namespace tavrel::api::runner
