// Load runs against real peers on 127.0.0.1: nginx's access log must agree with the run's totals
// (requests and statuses) over HTTP/1.1, h2c and TLS (ALPN), stages ramp, captures and data rows
// reach the wire (the probe value never does), an arrival rate drops what finds no room in flight
// and times out slow answers, so do virtual users (and go on sending), the default loops follow
// the peak and the affinity, the warm-up counts in the seconds only, an aborting threshold and a
// stop end the run early, a silent listener cannot hold the wind-down, a loop whose ring to the
// held-up collector is full folds its own samples, none lost or doubled, a kept-alive connection
// that the server closes costs no request, and on a clock the test moves, a run that reaches its
// plan's end is measured to the plan while its tasks get the drain period before they are told to
// give up. The process's CPU use counts its time in the kernel as well as its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "core/runtime/clock.hpp"
#include "load/run/plan.hpp"
#include "load/run/runner.hpp"
#include "load/tests/peer.hpp"

namespace tavrel::load {
namespace {

using namespace std::chrono_literals;
using testing::NginxPeer;
using testing::TestWorkspace;

struct Finished {
    metrics::Summary summary;
    std::vector<metrics::LoadLiveStatus> snapshots;
};

// Runs the plan to its end; `on_snapshot` may stop it.
Finished run_plan(run::LoadPlan plan, run::RunnerOptions options = {},
                  std::function<void(const metrics::LoadLiveStatus&, const run::StopHandle&)> on_snapshot = {}) {
    std::promise<metrics::Summary> done;
    std::mutex mu;
    std::vector<metrics::LoadLiveStatus> snapshots;
    run::StopHandle handle;
    std::promise<run::StopHandle> handle_ready;
    auto handle_future = handle_ready.get_future().share();
    auto started = run::start_load_runner(
        std::move(plan),
        [&](run::RunEvent e) {
            if (e.finished) {
                done.set_value(std::move(*e.finished));
                return;
            }
            std::lock_guard lock(mu);
            snapshots.push_back(*e.snapshot);
            if (on_snapshot) on_snapshot(*e.snapshot, handle_future.get());
        },
        options);
    EXPECT_TRUE(started) << started.error();
    if (!started) return {};
    handle_ready.set_value(*started);
    auto summary = done.get_future().get();
    started->wait();
    std::lock_guard lock(mu);
    return {std::move(summary), std::move(snapshots)};
}

workspace::LoadTest test_of(std::vector<workspace::LoadTarget> targets, std::vector<workspace::LoadStage> stages,
                            workspace::LoadModel model = workspace::LoadModel::virtual_users) {
    workspace::LoadTest t;
    t.name = "T";
    t.targets = std::move(targets);
    t.stages = std::move(stages);
    t.model = model;
    return t;
}

workspace::LoadTarget target(std::string request, std::uint32_t weight = 1) {
    workspace::LoadTarget t;
    t.request = std::move(request);
    t.weight = weight;
    return t;
}

run::PlanInputs inputs(const TestWorkspace& ws) {
    run::PlanInputs in;
    auto opened = workspace::Workspace::open(ws.root);
    EXPECT_TRUE(opened) << opened.error().message;
    in.ws = *opened;
    in.workspace_vars = opened->meta.variables;
    return in;
}

run::LoadPlan plan_of(const run::PlanInputs& in, const workspace::LoadTest& t) {
    auto plan = run::build_load_plan(in, t);
    EXPECT_TRUE(plan) << plan.error().error.message;
    return plan ? std::move(*plan) : run::LoadPlan{};
}

std::uint64_t status_count(const metrics::MetricsSummary& m, std::uint16_t status) {
    for (const auto& [s, n] : m.status_codes)
        if (s == status) return n;
    return 0;
}

std::uint64_t kind_count(const metrics::MetricsSummary& m, std::string_view kind) {
    for (const auto& [k, n] : m.error_kinds)
        if (k == kind) return n;
    return 0;
}

TEST(LoadRun, VirtualUsersMatchTheServersAccessLog) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    ws.request("fail.yaml", "Fail", "{{base}}/fail");
    auto t = test_of({target("ok.yaml", 3), target("fail.yaml", 1), target("missing.yaml", 0)}, {{1, 4}, {1, 4}});
    t.think_time_ms = 1;
    auto plan = plan_of(inputs(ws), t);
    ASSERT_EQ(plan.targets.size(), 2u);  // weight 0 is never loaded, its file never read
    EXPECT_TRUE(plan.targets[0].fixed);

    auto [s, snapshots] = run_plan(std::move(plan), {.threads = 2});
    const auto statuses = nginx.statuses();
    EXPECT_GT(s.totals.requests, 20u);
    EXPECT_EQ(s.totals.requests, nginx.lines().size());
    EXPECT_EQ(status_count(s.totals, 200), statuses.at(200));
    EXPECT_EQ(status_count(s.totals, 503), statuses.at(503));
    EXPECT_EQ(s.totals.errors, statuses.at(503));
    EXPECT_EQ(s.targets[0].metrics.requests + s.targets[1].metrics.requests, s.totals.requests);
    EXPECT_GT(s.targets[0].metrics.requests, s.targets[1].metrics.requests);  // weights 3 to 1
    EXPECT_EQ(s.targets[0].metrics.timing.server.p50, 5.0);                   // Server-Timing: 2 + 3
    EXPECT_FALSE(s.stopped_early);
    EXPECT_TRUE(s.passed);  // no thresholds
    EXPECT_EQ(s.duration_ms, 2000u);
    // The run's two seconds, and a third when requests ended in the wind-down.
    ASSERT_GE(s.points.size(), 2u);
    EXPECT_LE(s.points.size(), 3u);
    EXPECT_EQ(s.points[1].target, 4.0);
    EXPECT_GE(s.totals.connections, 1u);
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.front().planned_ms, 2000u);
    std::uint64_t points_seen = 0;
    for (const auto& snap : snapshots) points_seen += snap.points.size();
    EXPECT_LE(points_seen, 2u);  // each second is delivered once
}

TEST(LoadRun, AnHttp2TestSendsEveryRequestOverHttp2) {
    NginxPeer nginx(/*h2c=*/true);
    TestWorkspace ws(nginx.base());
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    ws.request("fail.yaml", "Fail", "{{base}}/fail");
    auto t = test_of({target("ok.yaml", 1), target("fail.yaml", 1)}, {{1, 8}});
    t.think_time_ms = 1;
    t.http_version = workspace::HttpVersionPref::http2;
    auto [s, snapshots] = run_plan(plan_of(inputs(ws), t), {.threads = 2});
    const auto lines = nginx.lines();
    EXPECT_GT(s.totals.requests, 10u);
    EXPECT_EQ(s.totals.requests, lines.size());
    for (const auto& line : lines) EXPECT_TRUE(line.ends_with(" HTTP/2.0")) << line;
    const auto statuses = nginx.statuses();
    EXPECT_EQ(status_count(s.totals, 200), statuses.at(200));
    EXPECT_EQ(status_count(s.totals, 503), statuses.at(503));
    // Eight users share few connections: HTTP/2 carries many requests on each.
    EXPECT_GE(s.totals.connections, 1u);
    EXPECT_LT(s.totals.connections, s.totals.requests);
}

// Over TLS the protocol is settled by ALPN: nginx offers h2 and http/1.1, the test's HTTP
// version decides which one every request of the run goes out with.
TEST(LoadRun, OverTlsAlpnSettlesTheProtocolOfEveryRequest) {
    NginxPeer nginx(NginxPeer::Wire::h2_tls);
    TestWorkspace ws(nginx.base());
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    ws.request("fail.yaml", "Fail", "{{base}}/fail");
    const struct {
        std::string label;
        std::optional<workspace::HttpVersionPref> version;
        std::string protocol;
    } cases[] = {{"unset", std::nullopt, "HTTP/2.0"},
                 {"auto", workspace::HttpVersionPref::auto_, "HTTP/2.0"},
                 {"http2", workspace::HttpVersionPref::http2, "HTTP/2.0"},
                 {"http1", workspace::HttpVersionPref::http1, "HTTP/1.1"}};
    std::size_t logged = 0;
    for (const auto& c : cases) {
        const auto& label = c.label;
        auto t = test_of({target("ok.yaml", 1), target("fail.yaml", 1)}, {{1, 6}});
        t.think_time_ms = 1;
        t.http_version = c.version;
        auto in = inputs(ws);
        in.tls.verify_tls = false;  // the certificate is the peer's own
        auto [s, snapshots] = run_plan(plan_of(in, t), {.threads = 2});
        const auto lines = nginx.lines();
        ASSERT_GE(lines.size(), logged) << label;
        const std::vector<std::string> mine(lines.begin() + static_cast<std::ptrdiff_t>(logged), lines.end());
        logged = lines.size();
        EXPECT_GT(s.totals.requests, 10u) << label;
        EXPECT_EQ(s.totals.requests, mine.size()) << label;
        EXPECT_EQ(s.totals.errors, status_count(s.totals, 503)) << label;  // no TLS or protocol failure
        std::map<std::uint16_t, std::uint64_t> statuses;
        for (const auto& line : mine) {
            EXPECT_TRUE(line.ends_with(" " + c.protocol)) << label << ": " << line;
            ++statuses[static_cast<std::uint16_t>(std::stoi(line.substr(0, 3)))];
        }
        EXPECT_EQ(status_count(s.totals, 200), statuses[200]) << label;
        EXPECT_EQ(status_count(s.totals, 503), statuses[503]) << label;
        EXPECT_GE(s.totals.connections, 1u) << label;
        EXPECT_LT(s.totals.connections, s.totals.requests) << label;  // connections are kept and reused
    }
}

// The settings' TLS files reach the pool: a CA file makes the peer's own certificate trusted with
// the check on, and a CA file that cannot be read stops the run before anything is sent.
TEST(LoadRun, TheSettingsTlsFilesAreTakenAndABadOneStopsTheStart) {
    NginxPeer nginx(NginxPeer::Wire::h2_tls);
    TestWorkspace ws(nginx.base());
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    auto t = test_of({target("ok.yaml", 1)}, {{1, 2}});
    t.think_time_ms = 1;
    {
        auto [s, snapshots] = run_plan(plan_of(inputs(ws), t), {.threads = 1});
        EXPECT_GT(s.totals.requests, 0u);
        EXPECT_EQ(s.totals.errors, s.totals.requests);  // checked, and no CA given trusts it
    }
    {
        auto in = inputs(ws);
        in.tls.ca_cert_path = (nginx.dir / "cert.pem").string();
        auto [s, snapshots] = run_plan(plan_of(in, t), {.threads = 1});
        EXPECT_GT(s.totals.requests, 0u);
        EXPECT_EQ(s.totals.errors, 0u);  // the certificate checked against the given CA
        EXPECT_EQ(status_count(s.totals, 200), s.totals.requests);
    }
    const auto sent_before = nginx.lines().size();
    const struct {
        const char* label;
        std::string ca;
        std::string message_start;
    } refused[] = {
        {"missing", (nginx.dir / "none.pem").string(), "Could not read CA certificate file '"},
        {"not a certificate", (nginx.dir / "nginx.conf").string(), "No certificates found in CA certificate file '"},
    };
    for (const auto& c : refused) {
        auto in = inputs(ws);
        in.tls.ca_cert_path = c.ca;
        auto started = run::start_load_runner(plan_of(in, t), [](run::RunEvent) {}, {.threads = 1});
        ASSERT_FALSE(started) << c.label;
        EXPECT_TRUE(started.error().starts_with(c.message_start)) << c.label << ": " << started.error();
    }
    EXPECT_EQ(nginx.lines().size(), sent_before);  // nothing was sent for the refused runs
}

TEST(LoadRun, CapturesAndDataRowsReachTheWireAndTheProbeNeverDoes) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("login.yaml", "Login", "{{base}}/ok?user={{user}}");
    ws.request("use.yaml", "Use", "{{base}}/use", "headers:\n- key: X-Token\n  value: '{{token}}'\n");
    workspace::LoadTarget login = target("login.yaml");
    login.captures.push_back({" token ", workspace::CaptureFrom::json, "$.token"});
    login.captures.push_back({"never", workspace::CaptureFrom::header, "X-Not-There"});
    auto t = test_of({login, target("use.yaml")}, {{1, 2}});
    t.think_time_ms = 5;  // a good neighbour to the tests running beside it
    auto in = inputs(ws);
    in.data_columns = {"user"};
    in.data_rows = {{{"user", Json("ann")}}, {{"user", Json(7)}}};
    auto plan = plan_of(in, t);
    ASSERT_EQ(plan.targets.size(), 2u);
    EXPECT_TRUE(plan.targets[0].builder);  // the row's user is in its URL
    EXPECT_TRUE(plan.targets[1].builder);  // the captured token is in its header

    auto [s, snapshots] = run_plan(std::move(plan), {.threads = 1});
    std::uint64_t with_token = 0, users = 0;
    for (const auto& line : nginx.lines()) {
        EXPECT_EQ(line.find(run::probe_value), std::string::npos) << line;
        if (line.find("/use abc123") != std::string::npos) ++with_token;
        if (line.find("/ok") != std::string::npos) ++users;
    }
    EXPECT_GT(with_token, 0u);
    EXPECT_EQ(users, s.targets[0].metrics.requests);
    EXPECT_EQ(s.targets[0].metrics.capture_misses, s.targets[0].metrics.requests);  // the missing header each time
    EXPECT_EQ(s.totals.requests, nginx.lines().size());
}

// A data file cell becomes the row's text by its JSON form: null empty, a string itself, any
// other value its compact JSON text, floats in their shortest form.
TEST(LoadRun, DataFileCellsBecomeTextsByTheirJsonForm) {
    TestWorkspace ws("http://127.0.0.1:9");
    ws.request("one.yaml", "One", "{{base}}/x?v={{v}}");
    auto in = inputs(ws);
    in.data_columns = {"v"};
    const struct {
        Json cell;
        const char* text;
    } cells[] = {
        {Json(nullptr), ""},  {Json("ann"), "ann"},
        {Json(3), "3"},       {Json(-4), "-4"},
        {Json(true), "true"}, {Json(2.5), "2.5"},
        {Json(1e20), "1e20"}, {Json(1e-7), "1e-7"},
        {Json(3.0), "3.0"},   {Json::array({1, "a"}), R"([1,"a"])"},
    };
    for (const auto& c : cells) in.data_rows.push_back({{"v", c.cell}});
    const auto plan = plan_of(in, test_of({target("one.yaml")}, {{1, 1}}));
    ASSERT_EQ(plan.rows.size(), std::size(cells));
    for (std::size_t i = 0; i < std::size(cells); ++i) {
        SCOPED_TRACE(cells[i].text);
        ASSERT_EQ(plan.rows[i]->size(), 1u);
        EXPECT_EQ(plan.rows[i]->front().first, "v");
        EXPECT_EQ(plan.rows[i]->front().second, cells[i].text);
    }
}

TEST(LoadRun, AHostFromADataRowMustBeLocalOrConfirmed) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("by-row.yaml", "By row", "http://{{host}}:" + std::to_string(nginx.port) + "/ok");
    auto in = inputs(ws);
    in.data_columns = {"host"};
    in.data_rows = {{{"host", Json("127.0.0.1")}}, {{"host", Json("blocked.example")}}};
    auto by_row = test_of({target("by-row.yaml")}, {{0, 2}, {1, 2}});
    by_row.think_time_ms = 5;
    auto plan = plan_of(in, by_row);
    EXPECT_TRUE(run::non_local_target_hosts(plan).empty());  // nothing to confirm at start
    auto [s, snapshots] = run_plan(std::move(plan), {.threads = 1});
    // The user with the unconfirmed host never reaches the network; the other one does.
    EXPECT_GT(kind_count(s.totals, "notAllowed"), 0u);
    EXPECT_GT(status_count(s.totals, 200), 0u);
    EXPECT_EQ(status_count(s.totals, 200), nginx.lines().size());
    EXPECT_EQ(s.totals.requests, status_count(s.totals, 200) + kind_count(s.totals, "notAllowed"));
}

TEST(LoadRun, ArrivalRateDropsWhatFindsNoRoomAndTimesOutSlowAnswers) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("slow.yaml", "Slow", "{{base}}/slow");
    auto t = test_of({target("slow.yaml")}, {{0, 10}, {2, 10}}, workspace::LoadModel::arrival_rate);
    t.max_in_flight = 1;
    t.timeout_ms = 300;
    auto [s, snapshots] = run_plan(plan_of(inputs(ws), t), {.threads = 2});
    // 20 arrivals are due over the two seconds: each either sent (and timed out) or dropped.
    EXPECT_EQ(s.totals.requests + s.totals.dropped, 20u);
    EXPECT_GT(s.totals.dropped, 0u);
    EXPECT_EQ(kind_count(s.totals, "timeout"), s.totals.requests);
    EXPECT_DOUBLE_EQ(s.totals.error_rate, 100.0);
    EXPECT_GE(s.totals.latency.min, 300.0);  // counted from each arrival's due time
    // One in flight at most: each second's count and each status's.
    for (const auto& p : s.points) EXPECT_LE(p.active, 1u) << p.second;
    for (const auto& status : snapshots) EXPECT_LE(status.active, 1u) << status.elapsed_ms;
}

// A virtual user whose request times out is ended by its loop's watch, not by a race per
// request, and keeps sending: every request of the run is a time-out, spaced by the time-out, on
// users spread over two loops.
TEST(LoadRun, VirtualUsersTimeOutAndKeepSending) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("slow.yaml", "Slow", "{{base}}/slow");
    auto t = test_of({target("slow.yaml")}, {{0, 3}, {2, 3}});
    t.timeout_ms = 200;
    auto [s, snapshots] = run_plan(plan_of(inputs(ws), t), {.threads = 2});
    // Three users over two seconds, each request ending at 200 ms: about ten requests each.
    EXPECT_GE(s.totals.requests, 3u * 6u);
    EXPECT_LE(s.totals.requests, 3u * 11u);
    EXPECT_EQ(kind_count(s.totals, "timeout"), s.totals.requests);
    EXPECT_GE(s.totals.latency.min, 200.0);
    EXPECT_LT(s.totals.latency.max, 1000.0);
}

// The loops a run gets by default: one per 4 users or 25,000 arrivals a second at the peak, at
// least one, and never more than the CPUs the process may run on (taskset's affinity).
TEST(LoadRun, TheDefaultLoopsFollowThePeakAndTheAffinity) {
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
    if (CPU_COUNT(&saved) < 2) GTEST_SKIP() << "needs two CPUs";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
        if (CPU_ISSET(cpu, &saved)) CPU_SET(cpu, &two), ++n;
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    const auto loops = [](workspace::LoadModel model, std::vector<workspace::LoadStage> stages) {
        run::LoadPlan plan;
        plan.settings.model = model;
        plan.settings.stages = std::move(stages);
        return run::default_loops(plan);
    };
    using M = workspace::LoadModel;
    const struct {
        M model;
        std::vector<workspace::LoadStage> stages;
        std::size_t loops;
    } cases[] = {
        {M::virtual_users, {{5, 1}}, 1},
        {M::virtual_users, {{5, 4}}, 1},
        {M::virtual_users, {{5, 5}}, 2},
        {M::virtual_users, {{5, 1000}, {5, 0}}, 2},
        {M::arrival_rate, {{5, 25000}}, 1},
        {M::arrival_rate, {{5, 25001}}, 2},
        {M::arrival_rate, {{0, 50000}, {5, 50000}}, 2},
        {M::arrival_rate, {{5, 50001}}, 2},  // three wanted, two CPUs
    };
    const auto cpus = run::usable_cpus();
    for (const auto& c : cases) EXPECT_EQ(loops(c.model, c.stages), c.loops) << c.stages.back().target;
    ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(cpus, 2u);
    EXPECT_EQ(loops(M::virtual_users, {{5, 5000}}), std::min<std::size_t>(run::usable_cpus(), 1250));
}

TEST(LoadRun, TheWarmUpCountsInTheSecondsOnly) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    auto t = test_of({target("ok.yaml")}, {{0, 20}, {3, 20}}, workspace::LoadModel::arrival_rate);
    t.warm_up_secs = 1;
    auto [s, snapshots] = run_plan(plan_of(inputs(ws), t), {.threads = 1});
    double in_points = 0;
    for (const auto& p : s.points) in_points += p.rps;
    ASSERT_EQ(nginx.lines().size(), 60u);
    // The three whole seconds are charted, the warm-up's included; what ended after the last of
    // them is in the totals only.
    EXPECT_EQ(s.points.size(), 3u);
    EXPECT_LE(in_points, 60.0);
    EXPECT_GE(in_points, static_cast<double>(s.totals.requests) + 15.0);
    // About the two seconds after the warm-up at 20 per second.
    EXPECT_GE(s.totals.requests, 36u);
    EXPECT_LE(s.totals.requests, 44u);
    EXPECT_EQ(s.warm_up_ms, 1000u);
}

// The timeline ends at the last whole second of the measured time (its planned end, or a stop
// half-way through a second): the partial second after it and the requests that end in the
// wind-down are in the totals only.
TEST(LoadRun, TheTimelineEndsAtTheLastWholeSecondOfTheMeasuredTime) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    const struct {
        const char* name;
        std::uint32_t warm_up_secs;
        std::optional<std::uint64_t> stop_at_ms;
    } cases[] = {
        {"to the planned end", 0, std::nullopt},
        {"after a warm-up", 1, std::nullopt},
        {"stopped within a second", 0, 1300},
    };
    std::size_t logged = 0;
    for (const auto& c : cases) {
        auto t = test_of({target("ok.yaml")}, {{0, 4}, {2, 4}});
        t.think_time_ms = 2;
        t.warm_up_secs = c.warm_up_secs;
        auto [s, snapshots] = run_plan(plan_of(inputs(ws), t), {.threads = 2},
                                       [&](const metrics::LoadLiveStatus& live, const run::StopHandle& h) {
                                           if (c.stop_at_ms && live.elapsed_ms >= *c.stop_at_ms) h.stop();
                                       });
        const auto sent = nginx.lines().size() - logged;
        logged += sent;
        double charted = 0;
        for (const auto& p : s.points) charted += p.rps;
        EXPECT_GT(s.totals.requests, 20u) << c.name;
        EXPECT_EQ(s.points.size(), s.duration_ms / 1000) << c.name;
        for (std::size_t k = 0; k < s.points.size(); ++k) EXPECT_EQ(s.points[k].second, k) << c.name;
        EXPECT_GT(charted, 0.0) << c.name;
        EXPECT_LE(charted, static_cast<double>(sent)) << c.name;
        // A stop 0.3 s into a second leaves that part out of the timeline.
        if (c.stop_at_ms) EXPECT_LT(charted, static_cast<double>(sent)) << c.name;
        EXPECT_EQ(s.stopped_early, c.stop_at_ms.has_value()) << c.name;
    }
}

TEST(LoadRun, AnAbortingThresholdOrAStopEndsTheRunEarly) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    auto t = test_of({target("ok.yaml")}, {{0, 2}, {600, 2}});
    t.think_time_ms = 5;
    workspace::Threshold never;
    never.metric = workspace::ThresholdMetric::max;
    never.op = workspace::ThresholdOp::lt;
    never.value = 0;
    never.abort_after_secs = 0;
    t.thresholds = {never};
    auto [aborted, snaps] = run_plan(plan_of(inputs(ws), t), {.threads = 1});
    EXPECT_TRUE(aborted.stopped_early);
    EXPECT_FALSE(aborted.passed);
    EXPECT_EQ(aborted.stopped_by_threshold, "max < 0ms");
    EXPECT_LT(aborted.duration_ms, 600'000u);
    EXPECT_EQ(aborted.totals.requests + 0, aborted.totals.requests);

    t.thresholds.clear();
    auto [stopped, snaps2] = run_plan(plan_of(inputs(ws), t), {.threads = 1},
                                      [](const metrics::LoadLiveStatus& s, const run::StopHandle& h) {
                                          if (s.totals.requests > 0) h.stop();
                                      });
    EXPECT_TRUE(stopped.stopped_early);
    EXPECT_TRUE(stopped.passed);
    EXPECT_FALSE(stopped.stopped_by_threshold);
    EXPECT_LT(stopped.duration_ms, 600'000u);
    EXPECT_GT(stopped.totals.requests, 0u);
    EXPECT_EQ(snaps2.back().phase == metrics::LoadPhase::stopping || snaps2.back().phase == metrics::LoadPhase::running,
              true);
}

TEST(LoadRun, ASilentListenerCannotHoldTheWindDown) {
    const auto port = testsupport::free_port();
    testsupport::TempDir tmp;
    testsupport::Child socat(
        {testsupport::find_program("socat"), "-u",
         "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork,reuseaddr", "OPEN:/dev/null"},
        tmp.path / "socat.log");
    ASSERT_TRUE(testsupport::wait_for_port(port));
    TestWorkspace ws("http://127.0.0.1:" + std::to_string(port));
    ws.request("silent.yaml", "Silent", "{{base}}/x");
    auto t = test_of({target("silent.yaml")}, {{1, 3}});
    auto plan = plan_of(inputs(ws), t);
    plan.timeout.reset();  // nothing ends these requests but the wind-down
    auto [s, snaps] = run_plan(std::move(plan), {.threads = 1, .drain_limit = 500ms, .abort_grace = 500ms});
    EXPECT_EQ(s.totals.requests, 3u);
    EXPECT_EQ(kind_count(s.totals, "cancelled"), 3u);
    EXPECT_FALSE(s.stopped_early);
}

// While the collector is held up (here in the event sink, on its own loop), the other loop's ring
// fills and its senders fold their samples into the metrics themselves, without waiting for the
// collector; once it comes back, every request is counted exactly once.
TEST(LoadRun, AFullRingHasItsSendersFoldTheirOwnSamples) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    ws.request("any.yaml", "Any", "{{base}}/");
    auto t = test_of({target("any.yaml")}, {{0, 8}, {600, 8}});
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::thread::id> held;  // the collector's thread while the sink holds it
    std::uint64_t folded = 0, folded_by_senders = 0;
    run::RunnerOptions options{.threads = 2};
    options.on_sample = [&](const metrics::Sample&) {
        std::lock_guard lock(mu);
        ++folded;
        if (held && *held != std::this_thread::get_id()) {
            ++folded_by_senders;
            cv.notify_all();
        }
    };
    bool waited = false;
    auto [s, snapshots] =
        run_plan(plan_of(inputs(ws), t), options, [&](const metrics::LoadLiveStatus& live, const run::StopHandle& h) {
            if (waited || live.active == 0) return;
            waited = true;
            std::unique_lock lock(mu);
            held = std::this_thread::get_id();
            // Long enough for a loaded machine; a run that never fills its ring fails here.
            EXPECT_TRUE(cv.wait_for(lock, 120s, [&] { return folded_by_senders >= 100; }));
            held.reset();
            lock.unlock();
            h.stop();
        });
    EXPECT_TRUE(waited);
    EXPECT_GE(folded_by_senders, 100u);
    // The senders' own folds and the collector's batches together: each request once.
    EXPECT_EQ(s.totals.requests, folded);
    EXPECT_EQ(s.totals.requests, nginx.lines().size());
    EXPECT_EQ(status_count(s.totals, 204), s.totals.requests);
    EXPECT_TRUE(s.stopped_early);
}

TEST(LoadPlan, ChecksBeforeAnyLoadIsSent) {
    TestWorkspace ws("http://127.0.0.1:9");
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    ws.request("ws.yaml", "Socket", "ws://127.0.0.1:9/", "kind: websocket\n");
    ws.request("hole.yaml", "Hole", "{{nowhere}}/x");
    ws.write("requests/digest/_folder.yaml", "name: digest\nauth:\n  type: digest\n  username: u\n  password: p\n");
    ws.request("digest/d.yaml", "D", "{{base}}/d");
    auto re = target("ok.yaml");
    re.captures.push_back({"v", workspace::CaptureFrom::regex, "(unclosed"});
    auto over_h3 = test_of({target("ok.yaml")}, {{1, 1}});
    over_h3.http_version = workspace::HttpVersionPref::http3;
    using Kind = workspace::WorkspaceErrorKind;
    const struct {
        workspace::LoadTest test;
        Kind kind;
        std::string message_start;
    } cases[] = {
        {test_of({target("nope.yaml")}, {{1, 1}}), Kind::invalid_input, "Request 'nope.yaml' can't be loaded: "},
        {test_of({target("ws.yaml")}, {{1, 1}}), Kind::invalid_input,
         "'Socket' is not an HTTP request: only HTTP requests can be load tested"},
        // A URL whose host stays a reference: the kind of the URL check, not one of the plan's own.
        {test_of({target("hole.yaml")}, {{1, 1}}), Kind::undefined_variable, "{{nowhere}} in the URL is not defined."},
        {test_of({target("digest/d.yaml")}, {{1, 1}}), Kind::invalid_input,
         "D: Digest and NTLM auth can't be load tested"},
        {test_of({target("ok.yaml", 0)}, {{1, 1}}), Kind::invalid_input, "Add at least one request to send"},
        {test_of({target("ok.yaml")}, {}), Kind::invalid_input, "Add a stage with a duration"},
        // Every stage at 0: the run would send nothing.
        {test_of({target("ok.yaml")}, {{1, 0}, {0, 0}, {2, 0}}), Kind::invalid_input,
         "Add a stage with at least one virtual user"},
        {test_of({target("ok.yaml")}, {{1, 0}}, workspace::LoadModel::arrival_rate), Kind::invalid_input,
         "Add a stage with a request rate above 0"},
        {test_of({re}, {{1, 1}}), Kind::invalid_input, "Ok: capture 'v': invalid regular expression: "},
        {over_h3, Kind::invalid_input, "HTTP/3 isn't supported for load tests yet"},
        // The first problem in target order wins.
        {test_of({target("ok.yaml"), target("hole.yaml"), target("nope.yaml")}, {{1, 1}}), Kind::undefined_variable,
         "{{nowhere}}"},
    };
    for (const auto& c : cases) {
        auto plan = run::build_load_plan(inputs(ws), c.test);
        EXPECT_FALSE(plan.has_value()) << "'" << c.message_start << "'";
        if (plan) continue;
        EXPECT_FALSE(plan.error().token);
        EXPECT_EQ(plan.error().error.kind, c.kind) << plan.error().error.message;
        EXPECT_TRUE(plan.error().error.message.starts_with(c.message_start)) << plan.error().error.message;
    }
    // One stage of one user or one request a second is enough, whatever the other stages hold.
    for (const auto model : {workspace::LoadModel::virtual_users, workspace::LoadModel::arrival_rate}) {
        auto plan = run::build_load_plan(inputs(ws), test_of({target("ok.yaml")}, {{1, 0}, {2, 1}, {1, 0}}, model));
        EXPECT_TRUE(plan.has_value()) << plan.error().error.message;
    }
}

// Each limit of the schedule and its options, at the last value allowed and the first refused,
// and the order of the checks when a test breaks several.
TEST(LoadPlan, TheScheduleAndItsOptionsStayWithinTheirLimits) {
    TestWorkspace ws("http://127.0.0.1:9");
    ws.request("ok.yaml", "Ok", "{{base}}/ok");
    using Model = workspace::LoadModel;
    const auto users = [](std::vector<workspace::LoadStage> stages) {
        return test_of({target("ok.yaml")}, std::move(stages));
    };
    const auto rate = [](std::vector<workspace::LoadStage> stages, std::uint32_t in_flight = 1000) {
        auto t = test_of({target("ok.yaml")}, std::move(stages), Model::arrival_rate);
        t.max_in_flight = in_flight;
        return t;
    };
    const auto with = [](workspace::LoadTest t, auto change) {
        change(t);
        return t;
    };
    const auto think = [](std::uint64_t shortest, std::uint64_t longest) {
        return [=](workspace::LoadTest& t) {
            t.think_time_ms = shortest;
            t.think_time_max_ms = longest;
        };
    };
    const auto warm_up = [](std::uint32_t secs) { return [=](workspace::LoadTest& t) { t.warm_up_secs = secs; }; };
    const struct {
        const char* name;
        workspace::LoadTest test;
        std::optional<std::string> refusal;
    } cases[] = {
        {"5000 users", users({{1, 1}, {1, 5000}}), std::nullopt},
        {"5001 users", users({{1, 1}, {1, 5001}, {1, 2}}), "5001 virtual users is more than the limit of 5000"},
        {"50000 a second", rate({{1, 50000}}), std::nullopt},
        {"50001 a second", rate({{1, 2}, {1, 50001}}), "50001 requests per second is more than the limit of 50000"},
        {"think times equal", with(users({{1, 1}}), think(100, 100)), std::nullopt},
        {"longest think time below", with(users({{1, 1}}), think(100, 99)),
         "The longest think time (99 ms) is shorter than the shortest (100 ms)"},
        {"warm-up a second short", with(users({{2, 1}, {1, 1}}), warm_up(2)), std::nullopt},
        {"warm-up as long as the run", with(users({{2, 1}, {1, 1}}), warm_up(3)),
         "The warm-up (3 s) must end before the run does (3 s): nothing would be counted"},
        {"no room in flight", rate({{1, 1}}, 0), "Allow at least one request in flight"},
        {"one in flight", rate({{1, 1}}, 1), std::nullopt},
        {"100000 in flight", rate({{1, 1}}, 100000), std::nullopt},
        {"100001 in flight", rate({{1, 1}}, 100001), "100001 requests in flight is more than the limit of 100000"},
        // Room in flight only counts under a request rate.
        {"users with no room in flight", with(users({{1, 1}}), [](auto& t) { t.max_in_flight = 0; }), std::nullopt},
        // Several problems: the first in the order of the checks is the one told.
        {"over the limit, then a warm-up", with(users({{1, 5001}}), warm_up(1)),
         "5001 virtual users is more than the limit of 5000"},
        {"over the limit, then think times", with(users({{1, 5001}}), think(2, 1)),
         "5001 virtual users is more than the limit of 5000"},
        {"think times, then a warm-up",
         with(users({{1, 1}}),
              [&](auto& t) {
                  think(2, 1)(t);
                  t.warm_up_secs = 1;
              }),
         "The longest think time (1 ms) is shorter than the shortest (2 ms)"},
        {"a warm-up, then no room in flight", with(rate({{1, 1}}, 0), warm_up(1)),
         "The warm-up (1 s) must end before the run does (1 s): nothing would be counted"},
        {"no room in flight, then HTTP/3",
         with(rate({{1, 1}}, 0), [](auto& t) { t.http_version = workspace::HttpVersionPref::http3; }),
         "Allow at least one request in flight"},
        {"too many in flight, then HTTP/3",
         with(rate({{1, 1}}, 100001), [](auto& t) { t.http_version = workspace::HttpVersionPref::http3; }),
         "100001 requests in flight is more than the limit of 100000"},
    };
    for (const auto& c : cases) {
        auto plan = run::build_load_plan(inputs(ws), c.test);
        if (!c.refusal) {
            EXPECT_TRUE(plan.has_value()) << c.name << ": " << plan.error().error.message;
            continue;
        }
        ASSERT_FALSE(plan.has_value()) << c.name;
        EXPECT_EQ(plan.error().error.kind, workspace::WorkspaceErrorKind::invalid_input) << c.name;
        EXPECT_EQ(plan.error().error.message, *c.refusal) << c.name;
    }
}

// A run an agent started reads no target below a hidden name and no body file below one (through
// a link either); the user's own run reads them.
TEST(LoadPlan, AnAgentsRunReadsNothingBelowAHiddenName) {
    TestWorkspace ws("http://127.0.0.1:9");
    ws.write(".env", "API_KEY=hidden-value-123\n");
    ws.write("fixtures/plain.txt", "plain\n");
    std::filesystem::create_symlink(ws.root / ".env", ws.root / "fixtures" / "data.txt");
    ws.request(".hidden/secret.yaml", "Secret", "{{base}}/secret");
    const auto posting = [&](const std::string& file, const std::string& body_file) {
        ws.request(file, file, "{{base}}/post", "body:\n  type: binary\n  file: " + body_file + "\n");
    };
    posting("env.yaml", ".env");
    posting("linked.yaml", "fixtures/data.txt");
    posting("plain.yaml", "fixtures/plain.txt");
    const std::string hidden = "\" starts with \".\": agents can't read hidden files or folders";
    const struct {
        std::string request;
        std::string refusal;  // empty: the agent's run takes it
    } cases[] = {
        {".hidden/secret.yaml", "Request '.hidden/secret.yaml' can't be loaded: \".hidden" + hidden},
        {"env.yaml", "\".env" + hidden},
        {"linked.yaml", "\".env" + hidden},
        {"plain.yaml", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto in = inputs(ws);
        EXPECT_TRUE(run::build_load_plan(in, test_of({target(c.request)}, {{1, 1}})));
        in.hidden_files = false;
        auto plan = run::build_load_plan(in, test_of({target(c.request)}, {{1, 1}}));
        if (c.refusal.empty()) {
            EXPECT_TRUE(plan) << plan.error().error.message;
            continue;
        }
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().error.kind, workspace::WorkspaceErrorKind::invalid_input);
        EXPECT_NE(plan.error().error.message.find(c.refusal), std::string::npos) << plan.error().error.message;
    }
}

// An OAuth 2.0 target asks for its token when the preparation reaches it, after the targets
// before it passed their checks and before the ones after it are looked at.
TEST(LoadPlan, OAuth2TargetsAskForTheirTokenInTurn) {
    TestWorkspace ws("http://127.0.0.1:9");
    ws.write("requests/secured/_folder.yaml",
             "name: secured\nauth:\n  type: oauth2\n  grantType: clientCredentials\n"
             "  tokenUrl: 'http://127.0.0.1:9/token'\n  clientId: app\n  headerPrefix: Token\n");
    ws.request("secured/a.yaml", "A", "{{base}}/a");
    ws.request("plain.yaml", "Plain", "{{base}}/p");
    ws.request("hole.yaml", "Hole", "{{nowhere}}/x");
    auto in = inputs(ws);
    // A problem before the OAuth 2.0 target is met first: no token is asked for.
    auto early = run::build_load_plan(in, test_of({target("hole.yaml"), target("secured/a.yaml")}, {{1, 1}}));
    ASSERT_FALSE(early);
    EXPECT_FALSE(early.error().token);
    EXPECT_EQ(early.error().error.kind, workspace::WorkspaceErrorKind::undefined_variable);
    // The token is asked for first, before a later target's problem.
    const auto test = test_of({target("plain.yaml"), target("secured/a.yaml"), target("hole.yaml")}, {{1, 1}});
    auto wanted = run::build_load_plan(in, test);
    ASSERT_FALSE(wanted);
    ASSERT_TRUE(wanted.error().token);
    EXPECT_EQ(wanted.error().token->target, 1u);  // the inherited auth counts
    EXPECT_EQ(wanted.error().token->config.token_url, "http://127.0.0.1:9/token");
    in.oauth2_authorization[1] = "Token t-1";
    auto later = run::build_load_plan(in, test);
    ASSERT_FALSE(later);
    EXPECT_FALSE(later.error().token);
    EXPECT_EQ(later.error().error.kind, workspace::WorkspaceErrorKind::undefined_variable);
    // With its token every send of the target carries the header.
    auto plan = run::build_load_plan(in, test_of({target("plain.yaml"), target("secured/a.yaml")}, {{1, 1}}));
    ASSERT_TRUE(plan) << plan.error().error.message;
    ASSERT_TRUE(plan->targets[1].fixed);
    const auto& headers = plan->targets[1].fixed->headers;
    EXPECT_EQ(std::count_if(headers.begin(), headers.end(),
                            [](const auto& h) { return h.name == "Authorization" && h.value == "Token t-1"; }),
              1);
    ASSERT_TRUE(plan->targets[0].fixed);
    for (const auto& h : plan->targets[0].fixed->headers) EXPECT_NE(h.name, "Authorization");
}

TEST(LoadPlan, DynamicValuesAndPerUserHostsAreRenderedPerSend) {
    TestWorkspace ws("http://127.0.0.1:9");
    ws.write("tavrel.yaml",
             "version: 1\nid: lt\nname: Load\nvariables:\n- key: base\n  value: http://127.0.0.1:9\n"
             "- key: stamp\n  value: 'id-{{inner}}'\n- key: inner\n  value: '{{$guid}}'\n");
    ws.request("plain.yaml", "Plain", "{{base}}/a");
    ws.request("nested.yaml", "Nested", "{{base}}/a?s={{stamp}}");
    ws.request("direct.yaml", "Direct", "{{base}}/a?s={{$randomInt}}");
    ws.request("host.yaml", "Host", "http://{{host}}:9/a");
    workspace::LoadTarget host = target("host.yaml");
    host.captures.push_back({"host", workspace::CaptureFrom::header, "x-host"});
    auto plan = run::build_load_plan(
        inputs(ws), test_of({target("plain.yaml"), target("nested.yaml"), target("direct.yaml"), host}, {{1, 1}}));
    ASSERT_TRUE(plan) << plan.error().error.message;
    EXPECT_TRUE(plan->targets[0].fixed);
    EXPECT_TRUE(plan->targets[1].builder);  // through a variable that holds a dynamic value
    EXPECT_TRUE(plan->targets[2].builder);
    EXPECT_TRUE(plan->targets[3].builder);
    // The host that comes from a capture is not asked for at start: it is checked per request.
    EXPECT_EQ(run::target_hosts(*plan), std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(run::host_allowed(*plan, "example.com"));
    plan->confirmed_hosts = {"example.com"};
    EXPECT_TRUE(run::host_allowed(*plan, "example.com"));
    EXPECT_TRUE(run::host_allowed(*plan, "localhost"));
}

// A dynamic value anywhere in the saved request makes it be built per send, also where nothing of
// it is rendered into the request sent; only the exact opening "{{$" counts.
TEST(LoadPlan, ADynamicValueAnywhereInTheSavedRequestIsBuiltPerSend) {
    struct Case {
        const char* label;
        const char* extra;
        bool per_send;
    };
    const Case cases[] = {
        {"header value", "headers:\n- key: X-Id\n  value: 'a{{$guid}}'\n", true},
        {"form field", "body:\n  type: formUrlencoded\n  form:\n  - key: a\n    value: '{{$guid}}'\n", true},
        {"multipart value", "body:\n  type: multipart\n  multipart:\n  - key: a\n    value: '{{$guid}}'\n", true},
        {"saved WebSocket message", "websocket:\n  messages:\n  - name: m\n    text: '{{$guid}}'\n", true},
        {"script", "scripts:\n  preRequest: 'tv.log(\"{{$guid}}\")'\n", true},
        {"auth record", "auth:\n  type: bearer\n  token: '{{$guid}}'\n", true},
        {"docs", "docs: 'see {{$guid}}'\n", true},
        {"a space before the dollar sign", "headers:\n- key: X-Id\n  value: '{{ $guid}}'\n", false},
        {"no dollar sign", "headers:\n- key: X-Id\n  value: '{{base}}'\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestWorkspace ws("http://127.0.0.1:9");
        ws.request("a.yaml", "A", "{{base}}/a", c.extra);
        auto plan = run::build_load_plan(inputs(ws), test_of({target("a.yaml")}, {{1, 1}}));
        ASSERT_TRUE(plan) << plan.error().error.message;
        EXPECT_EQ(static_cast<bool>(plan->targets[0].builder), c.per_send);
        EXPECT_EQ(static_cast<bool>(plan->targets[0].fixed), !c.per_send);
    }
}

// A scheme that signs each request with its own time, nonce or token makes the request be built per
// send; the others are built once.
TEST(LoadPlan, SigningSchemesAreBuiltPerSendAndTheOthersOnce) {
    struct Case {
        const char* auth;
        bool per_send;
    };
    const Case cases[] = {
        {"  type: none\n", false},
        {"  type: basic\n  username: ann\n  password: pw\n", false},
        {"  type: bearer\n  token: t\n", false},
        {"  type: apiKey\n  key: k\n  value: v\n", false},
        {"  type: awsSigV4\n  accessKey: a\n  secretKey: s\n  region: us-east-1\n  service: s3\n", true},
        {"  type: oauth1\n  consumerKey: ck\n  consumerSecret: cs\n", true},
        {"  type: jwt\n  algorithm: HS256\n  secret: s\n", true},
        {"  type: hawk\n  id: i\n  key: k\n", true},
        {"  type: akamaiEdgeGrid\n  clientToken: c\n  clientSecret: s\n  accessToken: a\n", true},
        {"  type: asap\n  issuer: i\n  audience: a\n  keyId: k\n  privateKey: p\n", true},
    };
    for (const auto& c : cases) {
        TestWorkspace ws("http://127.0.0.1:9");
        ws.request("a.yaml", "A", "{{base}}/a", std::string("auth:\n") + c.auth);
        auto plan = run::build_load_plan(inputs(ws), test_of({target("a.yaml")}, {{1, 1}}));
        ASSERT_TRUE(plan) << c.auth << plan.error().error.message;
        EXPECT_EQ(static_cast<bool>(plan->targets[0].builder), c.per_send) << c.auth;
        EXPECT_EQ(static_cast<bool>(plan->targets[0].fixed), !c.per_send) << c.auth;
    }
}

// A listener on 127.0.0.1 that takes one connection, reads the request and never answers; the
// test learns when the request's head has arrived and when the client has closed the connection.
// Answers the first `answered` requests with an empty 200, each on a connection of its own that it
// then closes; the next request it reads and never answers.
class SilentPeer {
public:
    explicit SilentPeer(int answered = 0) : answered_(answered) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            throw std::runtime_error("the silent peer could not listen");
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SilentPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (const int c = client_.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool request_arrived() { return head_.get_future().wait_for(30s) == std::future_status::ready; }
    // A request came after those answered: the one that is left waiting.
    bool unanswered_request_arrived() { return unanswered_.get_future().wait_for(30s) == std::future_status::ready; }
    bool client_closed() { return closed_.get_future().wait_for(30s) == std::future_status::ready; }

private:
    void serve() {
        int heads = 0;
        for (;;) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            client_.store(c);
            std::string got;
            bool answered = false;
            char buf[4096];
            for (;;) {
                const auto n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
                // A request head without a body ends at its blank line.
                if (got.find("\r\n\r\n") == std::string::npos) continue;
                if (++heads == 1) head_.set_value();
                if (heads > answered_) {
                    if (heads == answered_ + 1) unanswered_.set_value();
                    got.clear();
                    continue;
                }
                constexpr std::string_view ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                answered = ::write(c, ok.data(), ok.size()) == static_cast<ssize_t>(ok.size());
                break;
            }
            client_.store(-1);
            ::close(c);
            if (!answered) break;
        }
        closed_.set_value();
    }
    int listener_ = -1;
    std::uint16_t port_ = 0;
    const int answered_;
    std::atomic<int> client_{-1};
    std::promise<void> head_, unanswered_, closed_;
    std::thread thread_;
};

// On a clock the test moves: a 2-second plan whose one user is still waiting for its answer at the
// end. The user gets the drain period (5 s: its time-out is 30 s), is then told to give up and
// ends as cancelled; the summary's duration is the plan's 2 s, while that request took the 7 s the
// run lasted.
TEST(LoadRun, ARunMeasuredToItsPlanGivesItsTasksTheDrainPeriod) {
    SilentPeer peer;
    TestWorkspace ws(peer.base());
    ws.request("silent.yaml", "Silent", "{{base}}/x");
    auto t = test_of({target("silent.yaml")}, {{0, 1}, {2, 1}});
    t.timeout_ms = 30000;
    auto clock = std::make_shared<core::runtime::ManualClock>();
    std::promise<metrics::Summary> done;
    auto summary = done.get_future();
    auto handle = run::start_load_runner(plan_of(inputs(ws), t),
                                         [&](run::RunEvent e) {
                                             if (e.finished) done.set_value(std::move(*e.finished));
                                         },
                                         {.threads = 1, .clock = clock});
    ASSERT_TRUE(handle) << handle.error();
    ASSERT_TRUE(peer.request_arrived());
    clock->advance(2s);
    // The wind-down's waits: the drain period, the live status's next tick and the request's own
    // deadline.
    ASSERT_TRUE(clock->wait_for_waiting(3));
    clock->advance(5s);
    ASSERT_EQ(summary.wait_for(30s), std::future_status::ready);
    const auto s = summary.get();
    handle->wait();
    EXPECT_TRUE(peer.client_closed());
    EXPECT_EQ(s.duration_ms, 2000u);
    EXPECT_FALSE(s.stopped_early);
    EXPECT_EQ(s.totals.requests, 1u);
    EXPECT_EQ(kind_count(s.totals, "cancelled"), 1u);
    EXPECT_EQ(s.totals.latency.max, 7000.0);
    EXPECT_DOUBLE_EQ(s.totals.rps, 0.5);  // over the measured 2 s
    // The plan's two seconds are the timeline; the request that ended in the wind-down is not in it.
    ASSERT_EQ(s.points.size(), 2u);
    EXPECT_EQ(s.points[0].rps + s.points[1].rps, 0.0);
}

// A listener on 127.0.0.1 that keeps connections alive: on each connection it answers the first
// request with an empty 200 (no "Connection: close"), then closes the connection as it is: right
// after that answer (while the client holds it idle), or once the next request's head has come,
// without answering it. Connections are served one after another.
class ClosingKeepAlivePeer {
public:
    enum class When { after_answer, on_next_request };
    explicit ClosingKeepAlivePeer(When when) : when_(when) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            throw std::runtime_error("the closing peer could not listen");
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingKeepAlivePeer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (const int c = client_.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint64_t answered() const { return answered_.load(); }
    std::uint64_t connections() const { return connections_.load(); }

private:
    void serve() {
        for (;;) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) return;
            client_.store(c);
            ++connections_;
            std::string got;
            int heads = 0;
            char buf[4096];
            for (;;) {
                const auto n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
                const auto end = got.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                got.erase(0, end + 4);
                if (++heads > 1) break;  // the next request: closed unanswered
                constexpr std::string_view ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
                if (::write(c, ok.data(), ok.size()) != static_cast<ssize_t>(ok.size())) break;
                ++answered_;
                if (when_ == When::after_answer) break;
            }
            client_.store(-1);
            ::close(c);
        }
    }
    const When when_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> client_{-1};
    std::atomic<std::uint64_t> answered_{0}, connections_{0};
    std::thread thread_;
};

// A server that closes a kept-alive connection, idle or with the next request on it, costs the
// run no request: the request is sent once more on a new connection and answered there.
TEST(LoadRun, AKeptAliveConnectionTheServerClosesIsReplacedWithoutAFailure) {
    for (const auto when : {ClosingKeepAlivePeer::When::after_answer, ClosingKeepAlivePeer::When::on_next_request}) {
        SCOPED_TRACE(when == ClosingKeepAlivePeer::When::after_answer ? "closed idle" : "closed on the next request");
        ClosingKeepAlivePeer peer(when);
        TestWorkspace ws(peer.base());
        ws.request("kept.yaml", "Kept", "{{base}}/x");
        auto t = test_of({target("kept.yaml")}, {{0, 1}, {1, 1}});
        t.timeout_ms = 10000;
        auto [s, snapshots] = run_plan(plan_of(inputs(ws), t), {.threads = 1});
        EXPECT_GT(s.totals.requests, 1u);
        EXPECT_TRUE(s.totals.error_kinds.empty()) << ::testing::PrintToString(s.totals.error_kinds);
        EXPECT_EQ(status_count(s.totals, 200), s.totals.requests);
        EXPECT_EQ(peer.answered(), s.totals.requests);
        EXPECT_EQ(peer.connections(), s.totals.requests);
    }
}

// The log lines written while it lives.
class LogLines {
public:
    LogLines() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(std::move(logger));
    }
    ~LogLines() { spdlog::set_default_logger(previous_); }
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& line : sink_->last_formatted())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

// On a clock the test moves: a threshold with abortAfterSecs is checked by every live status, the
// wind-down's included. Its one measured request fails "max < 0ms" from the start; 3 s of that
// come only after the plan's 2 s, while the user's second request holds the wind-down. The tick
// then stops the run's token once (logged once); the run had already ended by its plan, so it was
// neither stopped early nor stopped by the threshold.
TEST(LoadRun, AnAbortThresholdIsCheckedInTheWindDownToo) {
    SilentPeer peer(1);
    TestWorkspace ws(peer.base());
    ws.request("once.yaml", "Once", "{{base}}/x");
    auto t = test_of({target("once.yaml")}, {{0, 1}, {2, 1}});
    t.timeout_ms = 30000;
    workspace::Threshold never;
    never.metric = workspace::ThresholdMetric::max;
    never.op = workspace::ThresholdOp::lt;
    never.value = 0;
    never.abort_after_secs = 3;
    t.thresholds = {never};
    const LogLines log;
    constexpr std::string_view stopping = "a threshold failed for its abortAfterSecs: stopping the load test";
    auto clock = std::make_shared<core::runtime::ManualClock>();
    std::mutex mu;
    std::condition_variable seen_cv;
    std::vector<metrics::LoadLiveStatus> seen;
    std::promise<metrics::Summary> done;
    auto summary = done.get_future();
    auto handle = run::start_load_runner(plan_of(inputs(ws), t),
                                         [&](run::RunEvent e) {
                                             if (e.finished) {
                                                 done.set_value(std::move(*e.finished));
                                                 return;
                                             }
                                             std::lock_guard lock(mu);
                                             seen.push_back(*e.snapshot);
                                             seen_cv.notify_all();
                                         },
                                         {.threads = 1, .clock = clock});
    ASSERT_TRUE(handle) << handle.error();
    // The first answer's sample is queued before the second request goes out.
    ASSERT_TRUE(peer.unanswered_request_arrived());
    // Moves the clock to the next status period and waits for its live status, which has counted
    // the answered request; each status is thus given before the clock moves on.
    std::uint64_t at = 0;
    auto step = [&] {
        at += 250;
        clock->advance(250ms);
        std::unique_lock lock(mu);
        const bool given = seen_cv.wait_for(lock, 30s, [&] {
            return std::any_of(seen.begin(), seen.end(),
                               [&](const auto& s) { return s.elapsed_ms == at && s.totals.requests >= 1; });
        });
        return given ? seen.back().phase : metrics::LoadPhase::starting;
    };
    while (at < 3000) {
        ASSERT_NE(step(), metrics::LoadPhase::starting) << at;
        EXPECT_EQ(log.count(stopping), 0u) << at;
    }
    // From 3.25 s the threshold has failed for 3 s: the wind-down's statuses.
    while (at < 5000) ASSERT_EQ(step(), metrics::LoadPhase::stopping) << at;
    EXPECT_EQ(log.count(stopping), 1u);  // once: the token is stopped from then on
    clock->advance(2250ms);              // past the drain period: the user is told to give up
    ASSERT_EQ(summary.wait_for(30s), std::future_status::ready);
    const auto s = summary.get();
    handle->wait();
    EXPECT_FALSE(s.stopped_early);
    EXPECT_FALSE(s.stopped_by_threshold);
    EXPECT_FALSE(s.passed);
    EXPECT_EQ(s.totals.requests, 2u);
}

// Reading /dev/zero costs time in the kernel, little in the program: the CPU use between two samples
// is at least the CPU time the process spent between them, less the clock ticks either count
// rounds away.
TEST(LoadRun, TheProcessCpuUseCountsTimeInTheKernel) {
    const auto cpu_seconds = [] {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        return std::pair(s(u.ru_utime), s(u.ru_stime));
    };
    const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(zero, 0);
    std::vector<char> buffer(1 << 20);
    run::CpuSampler sampler;
    const auto wall_start = std::chrono::steady_clock::now();
    const auto [user0, system0] = cpu_seconds();
    EXPECT_FALSE(run::sample_process_cpu(sampler));
    for (;;) {
        ASSERT_EQ(::read(zero, buffer.data(), buffer.size()), static_cast<ssize_t>(buffer.size()));
        if (cpu_seconds().second - system0 >= 0.5) break;
    }
    const auto percent = run::sample_process_cpu(sampler);
    const auto [user1, system1] = cpu_seconds();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    ::close(zero);
    ASSERT_TRUE(percent);
    const double spent = (user1 - user0) + (system1 - system0);
    EXPECT_GE(*percent / 100.0 * wall, spent - 0.1)
        << "user " << user1 - user0 << " s, system " << system1 - system0 << " s in " << wall << " s";
    EXPECT_EQ(sampler.peak(), percent);
}

}  // namespace
}  // namespace tavrel::load
