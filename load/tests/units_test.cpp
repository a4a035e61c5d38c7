// The pieces of the load generator that need no network: the histogram's precision and merging,
// the ramped schedule, the local-host rule, the metrics' verdicts, and the summary's JSON forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "load/metrics/histogram.hpp"
#include "load/metrics/metrics.hpp"
#include "load/metrics/summary.hpp"
#include "load/run/plan.hpp"
#include "load/run/runner.hpp"
#include "load/run/schedule.hpp"

namespace tavrel::load {
namespace {

using namespace std::chrono_literals;

TEST(LoadHistogram, QuantilesStayWithinATenthOfAPercentOfTheExactValues) {
    std::mt19937_64 rng(7);
    std::lognormal_distribution<double> d(8.0, 2.0);  // microseconds, spread over many powers of two
    std::vector<std::uint64_t> raw;
    metrics::Histogram a, b, both;
    for (int i = 0; i < 200000; ++i) {
        const auto v = std::min<std::uint64_t>(static_cast<std::uint64_t>(d(rng)), metrics::Histogram::max_value_us);
        raw.push_back(v);
        (i % 2 ? a : b).record(v);
        both.record(v);
    }
    std::sort(raw.begin(), raw.end());
    metrics::Histogram merged = a;
    merged.merge(b);
    for (double q : {0.0, 0.5, 0.9, 0.95, 0.99, 0.999, 1.0}) {
        SCOPED_TRACE(q);
        const auto rank = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(q * raw.size())));
        const double exact = static_cast<double>(raw[rank - 1]);
        EXPECT_LE(std::abs(merged.quantile(q) - exact), std::max(0.5, exact * 0.001));
        EXPECT_EQ(merged.quantile(q), both.quantile(q));
    }
    const std::vector<double> qs{0.5, 0.9, 0.99, 1.0};
    const auto together = merged.quantiles(qs);
    for (std::size_t i = 0; i < qs.size(); ++i) EXPECT_EQ(together[i], merged.quantile(qs[i]));
    EXPECT_EQ(merged.count(), raw.size());
    EXPECT_EQ(merged.min(), raw.front());
    EXPECT_EQ(merged.max(), raw.back());
}

TEST(LoadHistogram, SmallValuesAreExactAndHugeOnesAreCapped) {
    metrics::Histogram h;
    for (std::uint64_t v : {0u, 1u, 2047u}) h.record(v);
    EXPECT_EQ(h.quantile(0.0), 0.0);
    EXPECT_EQ(h.quantile(0.5), 1.0);
    EXPECT_EQ(h.quantile(1.0), 2047.0);
    h.record(UINT64_MAX);
    EXPECT_EQ(h.max(), metrics::Histogram::max_value_us);
    // The last slot is met too (the middle of its step), and the quantiles before it are unchanged.
    EXPECT_EQ(h.quantiles({0.5, 0.75, 1.0}), (std::vector<double>{1.0, 2047.0, 4293918719.5}));
    metrics::Histogram far;  // nothing in the lowest slots
    far.record(5'000'000);
    far.record(5'000'000);
    EXPECT_EQ(far.quantiles({0.0, 1.0}), (std::vector<double>{5e6, 5e6}));
    // 2047 is the last value kept exactly; 2048 and 2049 share the first step of two, met at its middle.
    metrics::Histogram edge;
    for (std::uint64_t v : {2047u, 2048u, 2049u}) edge.record(v);
    EXPECT_EQ(edge.quantiles({0.0, 0.5, 1.0}), (std::vector<double>{2047.0, 2048.5, 2048.5}));
    EXPECT_TRUE(metrics::Histogram{}.empty());
    EXPECT_EQ(metrics::Histogram{}.quantile(0.99), 0.0);
}

TEST(LoadSchedule, RampsLinearlyAndSpacesArrivalsByTheRate) {
    run::Schedule s({{10, 100}, {0, 20}, {5, 20}});  // 0 -> 100 over 10 s, jump to 20, hold 5 s
    EXPECT_EQ(s.planned(), 15s);
    const struct {
        std::chrono::milliseconds at;
        double level;
    } levels[] = {{0ms, 0}, {5000ms, 50}, {9999ms, 99.99}, {10000ms, 20}, {14000ms, 20}, {20000ms, 20}};
    for (const auto& c : levels) EXPECT_NEAR(s.level_at(c.at), c.level, 1e-6) << c.at.count();

    // Arrivals: the ramp integrates to 500, the hold to 100; each due time in order, none after the plan.
    std::uint64_t n = 0;
    std::chrono::nanoseconds last{0};
    while (auto due = s.arrival_due(n)) {
        EXPECT_GE(*due, last);
        last = *due;
        ++n;
    }
    EXPECT_EQ(n, 600u);
    EXPECT_LE(last, 15s);
    // Half of the ramp's arrivals are due once the rate's area reaches 250: at sqrt(50) s.
    EXPECT_NEAR(std::chrono::duration<double>(*s.arrival_due(250)).count(), std::sqrt(250.5 / 5.0), 1e-3);
}

// A driver wakes once for its arrivals due in the same 200 us of the run: at the last one's
// due time, so that none of them starts early.
TEST(LoadSchedule, ArrivalsDueInOneWindowShareAWakeUp) {
    const run::Schedule slow({{0, 2000}, {1, 2000}});    // due at 0.25, 0.75, 1.25, 1.75 ms...
    const run::Schedule fast({{0, 50000}, {1, 50000}});  // one every 20 us from 10 us on
    const struct {
        const run::Schedule* schedule;
        std::uint64_t i, step, limit;
        double wake_us;  // -1: none
    } cases[] = {
        // 500 us apart: each arrival has its window alone
        {&slow, 0, 1, 1024, 250},
        {&slow, 1, 1, 1024, 750},
        {&slow, 1999, 1, 1024, 999750},  // the plan's last arrival
        {&slow, 2000, 1, 1024, -1},
        // 20 us apart: ten to a window, woken at the last one's due time; a loop that takes
        // every fourth waits for its own last one
        {&fast, 0, 1, 1024, 190},
        {&fast, 9, 1, 1024, 190},
        {&fast, 10, 1, 1024, 390},  // the first of the next window
        {&fast, 0, 4, 1024, 170},
        {&fast, 50, 1, 1024, 1190},
        {&fast, 0, 1, 3, 70},  // at most `limit` after it
    };
    for (const auto& c : cases) {
        const auto wake = c.schedule->arrival_wake(c.i, c.step, c.limit);
        if (c.wake_us < 0) {
            EXPECT_FALSE(wake) << c.i;
            continue;
        }
        ASSERT_TRUE(wake) << c.i;
        const double wake_us = std::chrono::duration<double, std::micro>(*wake).count();
        EXPECT_NEAR(wake_us, c.wake_us, 0.01) << c.i << " step " << c.step;
    }
}

TEST(LoadSchedule, StageDurationsSaturateInsteadOfOverflowing) {
    workspace::LoadTest t;
    for (int i = 0; i < 4; ++i) t.stages.push_back({UINT32_MAX, 1});
    EXPECT_EQ(run::planned_duration(t), std::chrono::nanoseconds::max());
}

TEST(LoadHosts, LocalHostRule) {
    const struct {
        const char* name;
        bool local;
    } cases[] = {{"localhost.", true},
                 {"LOCALHOST", false},
                 {"printer.local", true},
                 {"local", false},
                 {"db.internal", true},
                 {".internal", true},
                 {"nas.home.arpa", true},
                 {"172.31.255.255", true},
                 {"172.32.0.1", false},
                 {"169.254.1.1", true},
                 {"0.0.0.0", true},
                 {"127.0.0.1x", false},
                 {"::ffff:192.168.1.1", true},
                 {"::ffff:8.8.8.8", false},
                 {"fd00::1", true},
                 {"fe80::1", true},
                 {"[::1]", false},
                 {"::1", true},
                 {"2001:db8::1", false},
                 {"", false},
                 {"10.1.2.3", true},
                 {"example.com", false},
                 {"app.localhost", true},
                 // Each private IPv4 range, with the addresses just inside and just outside it.
                 {"9.255.255.255", false},
                 {"10.0.0.0", true},
                 {"10.255.255.255", true},
                 {"11.0.0.0", false},
                 {"126.255.255.255", false},
                 {"127.0.0.0", true},
                 {"127.255.255.255", true},
                 {"128.0.0.0", false},
                 {"172.15.255.255", false},
                 {"172.16.0.0", true},
                 {"171.16.0.1", false},
                 {"192.167.255.255", false},
                 {"192.168.0.0", true},
                 {"192.168.255.255", true},
                 {"192.169.0.0", false},
                 {"193.168.0.1", false},
                 {"169.253.255.255", false},
                 {"169.254.0.0", true},
                 {"169.255.0.0", false},
                 {"170.254.0.1", false},
                 {"0.0.0.1", false},
                 {"0.0.1.0", false},
                 {"1.0.0.0", false}};
    for (const auto& c : cases) EXPECT_EQ(run::is_local_host_name(c.name), c.local) << c.name;
}

workspace::Threshold threshold(workspace::ThresholdMetric m, workspace::ThresholdOp op, double v,
                               std::optional<std::string> target = std::nullopt) {
    workspace::Threshold t;
    t.metric = m;
    t.op = op;
    t.value = v;
    t.target = std::move(target);
    return t;
}

metrics::Sample sample(std::uint32_t target, std::chrono::milliseconds ended, std::uint64_t latency_us,
                       std::uint16_t status) {
    metrics::Sample s;
    s.target = target;
    s.ended = ended;
    s.latency_us = latency_us;
    s.status = status;
    return s;
}

TEST(LoadMetrics, CountsAfterTheWarmUpAndJudgesThresholds) {
    using M = workspace::ThresholdMetric;
    using O = workspace::ThresholdOp;
    metrics::Metrics m({{"List", "list.yaml"}, {"Get", "get.yaml"}},
                       {threshold(M::p95, O::lt, 50), threshold(M::error_rate, O::le, 10),
                        threshold(M::max, O::lt, 1000, "get.yaml"), threshold(M::rps, O::ge, 1)},
                       1s);
    m.record(sample(0, 500ms, 900'000, 200));  // in the warm-up: a point only
    for (int i = 0; i < 8; ++i) m.record(sample(0, 1500ms, 10'000, 200));
    m.record(sample(0, 2500ms, 20'000, 503));
    metrics::Sample dropped;
    dropped.dropped = true;
    dropped.ended = 2600ms;
    m.record(dropped);
    m.finish_timeline(3, 4, [](std::uint32_t s) { return s * 10.0; });
    m.set_measured_end(3s);

    const auto totals = m.totals(3s);
    EXPECT_EQ(totals.requests, 9u);
    EXPECT_EQ(totals.errors, 1u);
    EXPECT_EQ(totals.dropped, 1u);
    EXPECT_DOUBLE_EQ(totals.error_rate, 20.0);  // (1 error + 1 dropped) of 10
    EXPECT_DOUBLE_EQ(totals.rps, 4.5);          // 9 requests over the 2 measured seconds
    EXPECT_EQ(totals.status_codes, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{200, 8}, {503, 1}}));
    EXPECT_EQ(m.points().size(), 3u);
    EXPECT_EQ(m.points()[0].rps, 1.0);  // the warm-up's request is in its second
    EXPECT_EQ(m.points()[2].errors, 1u);
    EXPECT_EQ(m.points()[2].target, 20.0);
    EXPECT_EQ(m.points()[1].active, 4u);

    const auto results = m.thresholds(3s);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].label, "p95 < 50ms");
    EXPECT_TRUE(results[0].passed);
    EXPECT_EQ(results[1].label, "errorRate <= 10%");
    EXPECT_FALSE(results[1].passed);
    // A target that sent nothing has nothing to measure: the threshold fails.
    EXPECT_EQ(results[2].label, "max < 1000ms for get.yaml");
    EXPECT_FALSE(results[2].actual.has_value());
    EXPECT_FALSE(results[2].passed);
    EXPECT_TRUE(results[3].passed);

    metrics::SummaryInputs in;
    in.elapsed = 3s;
    const auto summary = metrics::build_summary(m, in);
    EXPECT_FALSE(summary.passed);
    EXPECT_EQ(summary.warm_up_ms, 1000u);
}

// An answer is an error from status 400 up; 399 and below are answers like any other, and a send
// that failed is an error whatever it got.
TEST(LoadMetrics, ErrorsStartAtStatus400) {
    metrics::Metrics m({{"List", "list.yaml"}}, {}, 0s);
    for (const std::uint16_t status : {200, 302, 399, 400, 404, 503}) m.record(sample(0, 500ms, 1'000, status));
    auto failed = sample(0, 500ms, 1'000, 0);
    failed.error_kind = "timeout";
    m.record(failed);
    m.finish_timeline(1, 1, [](std::uint32_t) { return 1.0; });
    m.set_measured_end(1s);
    const auto totals = m.totals(1s);
    EXPECT_EQ(totals.requests, 7u);
    EXPECT_EQ(totals.errors, 4u);
    ASSERT_FALSE(m.points().empty());
    EXPECT_EQ(m.points()[0].errors, 4u);
}
// Each threshold measures its own figure of the latencies: 1 to 1000 ms, one request each, give a
// different number for every figure.
TEST(LoadMetrics, EachThresholdMeasuresItsOwnFigure) {
    using M = workspace::ThresholdMetric;
    const M figures[] = {M::p50, M::p90, M::p95, M::p99, M::p999, M::avg, M::max};
    std::vector<workspace::Threshold> list;
    for (const auto f : figures) list.push_back(threshold(f, workspace::ThresholdOp::lt, 1e9));
    metrics::Metrics m({{"A", "a.yaml"}}, list, 0s);
    for (std::uint64_t ms = 1; ms <= 1000; ++ms) m.record(sample(0, 500ms, ms * 1000, 200));
    m.set_measured_end(1s);
    const auto l = m.totals(1s).latency;
    const double want[] = {l.p50, l.p90, l.p95, l.p99, l.p999, l.avg, l.max};
    EXPECT_EQ(std::set<double>(std::begin(want), std::end(want)).size(), std::size(want)) << "figures alike";
    const auto results = m.thresholds(1s);
    ASSERT_EQ(results.size(), std::size(figures));
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(results[i].label);
        ASSERT_TRUE(results[i].actual.has_value());
        EXPECT_EQ(*results[i].actual, want[i]);
        EXPECT_TRUE(results[i].passed);
    }
}

// Each comparison at its limit and on either side of it: a measured max of 5 ms.
TEST(LoadMetrics, EachComparisonHoldsOnItsSideOfTheLimit) {
    using O = workspace::ThresholdOp;
    const struct {
        O op;
        double limit;
        bool passed;
    } cases[] = {
        {O::lt, 6, true},  {O::lt, 5, false}, {O::lt, 4, false}, {O::le, 6, true},  {O::le, 5, true}, {O::le, 4, false},
        {O::gt, 6, false}, {O::gt, 5, false}, {O::gt, 4, true},  {O::ge, 6, false}, {O::ge, 5, true}, {O::ge, 4, true},
    };
    for (const auto& c : cases) {
        metrics::Metrics m({{"A", "a.yaml"}}, {threshold(workspace::ThresholdMetric::max, c.op, c.limit)}, 0s);
        m.record(sample(0, 1s, 5000, 200));
        m.set_measured_end(2s);
        const auto results = m.thresholds(2s);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].actual, 5.0);
        EXPECT_EQ(results[0].passed, c.passed) << results[0].label;
    }
}

// The summary's duration is the measured time: up to a stop, at most the plan, whatever the
// wind-down took after it; only a run whose measured time was never closed reports its whole time.
TEST(LoadMetrics, TheDurationIsTheMeasuredTimeNotTheWindDown) {
    const struct {
        const char* name;
        std::optional<std::chrono::milliseconds> measured_end;
        std::chrono::milliseconds elapsed;
        std::uint64_t duration_ms;
        double rps;
    } cases[] = {
        {"stopped after 7.4 s of 60 s", 7400ms, 12400ms, 7400, 10 / 7.4},
        {"ran its 60 s, then wound down", 60s, 67s, 60000, 10 / 60.0},
        {"never closed its measured time", std::nullopt, 3200ms, 3200, 10 / 3.2},
    };
    for (const auto& c : cases) {
        metrics::Metrics m({{"A", "a.yaml"}}, {}, 0s);
        for (int i = 0; i < 10; ++i) m.record(sample(0, 1s, 1000, 200));
        if (c.measured_end) m.set_measured_end(*c.measured_end);
        metrics::SummaryInputs in;
        in.elapsed = c.elapsed;
        const auto summary = metrics::build_summary(m, in);
        EXPECT_EQ(summary.duration_ms, c.duration_ms) << c.name;
        EXPECT_DOUBLE_EQ(summary.totals.rps, c.rps) << c.name;
    }
}

// Tasks still working when the run winds down get the request time-out when it is under 5 s,
// else 5 s (so without a time-out too), before they are told to give up.
TEST(LoadRunner, TheDrainPeriodIsTheTimeOutUpToFiveSeconds) {
    const struct {
        std::optional<std::chrono::milliseconds> timeout;
        std::chrono::nanoseconds drain;
    } cases[] = {
        {std::nullopt, 5s}, {2s, 2s}, {4999ms, 4999ms}, {5s, 5s}, {5001ms, 5s}, {30s, 5s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run::drain_period(c.timeout), c.drain) << (c.timeout ? c.timeout->count() : -1);
}

TEST(LoadMetrics, AnAbortThresholdStopsOnlyAfterFailingForItsTime) {
    auto t = threshold(workspace::ThresholdMetric::max, workspace::ThresholdOp::lt, 100);
    t.abort_after_secs = 2;
    metrics::Metrics m({{"A", "a.yaml"}}, {t}, 0s);
    EXPECT_FALSE(m.abort_check(1s));  // nothing measured yet is no failure while running
    m.record(sample(0, 1s, 500'000, 200));
    EXPECT_FALSE(m.abort_check(1s));
    EXPECT_FALSE(m.abort_check(2500ms));
    EXPECT_EQ(m.abort_check(3s), "max < 100ms");
}

TEST(LoadMetrics, ServerTimingTakesTheTotalOrTheSum) {
    EXPECT_EQ(metrics::server_timing_ms("db;dur=2, app;dur=3.5"), 5.5);
    EXPECT_EQ(metrics::server_timing_ms("db;dur=2, total;dur=9, app;dur=3"), 9.0);
    EXPECT_EQ(metrics::server_timing_ms("miss, cdn;desc=x"), std::nullopt);
}

TEST(LoadSummaryJson, KeysInOrderWithTheirOmissionsAndFloatForms) {
    metrics::Summary s;
    s.started_at = 1700000000000.0;
    s.duration_ms = 1500;
    s.peak_cpu_percent = 12.3f;
    s.totals.latency.p95 = 5;
    s.targets.push_back({"Say \"hi\"\tné", "a.yaml", {}});
    auto v = metrics::summary_value(s);
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"startedAt", "durationMs", "totals", "targets", "points", "thresholds",
                                              "passed", "stoppedEarly", "error", "peakCpuPercent"}));
    EXPECT_TRUE(v["error"].is_null());
    EXPECT_EQ(v["peakCpuPercent"].get<double>(), static_cast<double>(12.3f));

    s.warm_up_ms = 1500;
    s.stopped_by_threshold = "p95 < 5ms";
    s.totals.latency.max = std::nan("");
    const auto pretty = metrics::to_pretty_text(s);
    EXPECT_NE(
        pretty.find("\"peakCpuPercent\": 12.3,\n  \"warmUpMs\": 1500,\n  \"stoppedByThreshold\": \"p95 < 5ms\"\n}"),
        std::string::npos)
        << pretty;
    EXPECT_NE(pretty.find("\"p95\": 5.0,"), std::string::npos);
    EXPECT_NE(pretty.find("\"max\": null"), std::string::npos);
    EXPECT_NE(pretty.find("\"points\": [],"), std::string::npos);
    EXPECT_NE(pretty.find("\"name\": \"Say \\\"hi\\\"\\tné\""), std::string::npos) << pretty;
    EXPECT_FALSE(pretty.ends_with("\n"));

    const auto stored = metrics::stored_run_text(metrics::run_record_of("r-1", s), s);
    EXPECT_TRUE(stored.starts_with("{\"record\":{\"runId\":\"r-1\",\"startedAt\":1700000000000.0,"));
    EXPECT_NE(stored.find(",\"summary\":{\"startedAt\":"), std::string::npos);
    EXPECT_EQ(stored.find_first_of(" \n\t", stored.find("\"summary\"")), stored.find(' ', stored.find("Say")));

    // What is written reads back the same.
    auto back = workspace::Summary::from_json_text(pretty);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->targets, s.targets);
    EXPECT_EQ(back->stopped_by_threshold, s.stopped_by_threshold);
    EXPECT_EQ(back->peak_cpu_percent, 12.3f);
}

}  // namespace
}  // namespace tavrel::load
