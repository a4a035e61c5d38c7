#pragma once
// Small load-run records for the tests of their texts: a run with every kind of figure (figures
// without a value, an infinite one, a 32-bit cpu figure, a warm-up, a stopping threshold, texts
// that need escapes) and a run left at its defaults.
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "load/metrics/summary.hpp"

namespace tavrel::load::testing {

inline metrics::MetricsSummary rich_metrics() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    metrics::MetricsSummary m;
    m.requests = 120;
    m.errors = 3;
    m.error_rate = 2.5;
    m.rps = 10;
    m.bytes_in = 4096;
    m.bytes_out = 512;
    m.latency = {1, nan, 2.5, inf, 7, 9, 9.5, nan};
    m.status_codes = {{200, 117}, {503, 3}};
    m.error_kinds = {{"timeout", 2}, {"reset \"x\"", 1}};
    m.dropped = 1;
    m.connections = 4;
    m.timing.connect = {4, 1.5, 1, 2, 2, -inf};
    m.timing.ttfb = {120, 2, 2, 3, 4, 5};
    m.capture_misses = 2;
    return m;
}

inline metrics::TimePoint rich_point() { return {0, 9.5, 1, 2, std::numeric_limits<double>::quiet_NaN(), 3, 5, 5}; }

inline metrics::ThresholdResult failed_threshold() {
    return {"p95 < 5ms", workspace::ThresholdMetric::p95, workspace::ThresholdOp::lt, 5, std::nullopt, 7.0, false};
}

inline metrics::Summary rich_summary() {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    metrics::Summary s;
    s.started_at = 1700000000000.5;
    s.duration_ms = 12000;
    s.totals = rich_metrics();
    metrics::TargetSummary t{"Say \"hi\"\tné", "a.yaml", {}};
    t.metrics.error_rate = nan;
    s.targets.push_back(t);
    s.thresholds.push_back(failed_threshold());
    s.thresholds.push_back(
        {"errors", workspace::ThresholdMetric::error_rate, workspace::ThresholdOp::ge, nan, "a.yaml", nan, true});
    s.points.push_back(rich_point());
    s.points.push_back({1, std::numeric_limits<double>::infinity(), 0, 0, 0, 0, 0, 2.5});
    s.passed = false;
    s.stopped_early = true;
    s.error = "boom";
    s.peak_cpu_percent = 12.3f;
    s.warm_up_ms = 1500;
    s.stopped_by_threshold = "p95 < 5ms";
    return s;
}

inline metrics::Summary plain_summary() {
    metrics::Summary s;
    s.passed = true;
    return s;
}

inline metrics::LoadLiveStatus live_status() {
    metrics::LoadLiveStatus s;
    s.phase = metrics::LoadPhase::stopping;
    s.elapsed_ms = 3000;
    s.planned_ms = 10000;
    s.active = 7;
    s.target = std::numeric_limits<double>::quiet_NaN();
    s.totals = rich_metrics();
    s.points.push_back(rich_point());
    s.thresholds.push_back(failed_threshold());
    s.cpu_percent = 33.3f;
    s.warm_up_ms = 500;
    s.stopped_by_threshold = "p95 < 5ms";
    return s;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tavrel::load::testing
