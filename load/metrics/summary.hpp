#pragma once
// The records that describe a load run: its result (`Summary`), the metrics of a set of requests,
// one row per second, each threshold's outcome, the live status of a running test, and the short
// entry of a stored run. Their JSON values keep a fixed key order; a float that is not finite is
// written null.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::load::metrics {

struct LatencySummary {
    double min = 0, avg = 0, p50 = 0, p90 = 0, p95 = 0, p99 = 0, p999 = 0, max = 0;  // milliseconds
    bool operator==(const LatencySummary&) const = default;
};

struct PhaseSummary {
    std::uint64_t count = 0;
    double avg = 0, p50 = 0, p95 = 0, p99 = 0, max = 0;
    bool operator==(const PhaseSummary&) const = default;
};

struct TimingSummary {
    PhaseSummary connect, ttfb, transfer, server;
    bool operator==(const TimingSummary&) const = default;
};

struct MetricsSummary {
    std::uint64_t requests = 0;
    std::uint64_t errors = 0;
    double error_rate = 0;  // percent
    double rps = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    LatencySummary latency;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> status_codes;  // most frequent first
    std::vector<std::pair<std::string, std::uint64_t>> error_kinds;     // most frequent first
    std::uint64_t dropped = 0;
    std::uint64_t connections = 0;
    TimingSummary timing;
    std::uint64_t capture_misses = 0;
    bool operator==(const MetricsSummary&) const = default;
};

struct TargetSummary {
    std::string name;
    std::string request;
    MetricsSummary metrics;
    bool operator==(const TargetSummary&) const = default;
};

struct TimePoint {
    std::uint32_t second = 0;
    double rps = 0;
    std::uint32_t errors = 0;
    double p50 = 0, p95 = 0, p99 = 0;
    std::uint32_t active = 0;
    double target = 0;
    bool operator==(const TimePoint&) const = default;
};

struct ThresholdResult {
    std::string label;
    workspace::ThresholdMetric metric = workspace::ThresholdMetric::p50;
    workspace::ThresholdOp op = workspace::ThresholdOp::lt;
    double value = 0;
    std::optional<std::string> target;
    std::optional<double> actual;
    bool passed = false;
    bool operator==(const ThresholdResult&) const = default;
};

struct Summary {
    double started_at = 0;  // milliseconds since the Unix epoch, whole
    std::uint64_t duration_ms = 0;
    MetricsSummary totals;
    std::vector<TargetSummary> targets;
    std::vector<TimePoint> points;
    std::vector<ThresholdResult> thresholds;
    bool passed = false;
    bool stopped_early = false;
    std::optional<std::string> error;
    std::optional<float> peak_cpu_percent;
    std::uint64_t warm_up_ms = 0;
    std::optional<std::string> stopped_by_threshold;
    bool operator==(const Summary&) const = default;
};

enum class LoadPhase : std::uint8_t { starting, running, stopping, finished };
std::string_view phase_name(LoadPhase phase);

struct LoadLiveStatus {
    LoadPhase phase = LoadPhase::starting;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t planned_ms = 0;
    std::uint32_t active = 0;
    double target = 0;
    MetricsSummary totals;
    std::vector<TargetSummary> targets;
    std::vector<TimePoint> points;  // the seconds closed since the previous status
    std::vector<ThresholdResult> thresholds;
    std::optional<float> cpu_percent;
    std::uint64_t warm_up_ms = 0;
    std::optional<std::string> stopped_by_threshold;
};

// The list entry of a stored run, derived from its summary.
struct LoadRunRecord {
    std::string run_id;
    std::optional<std::string> error;
    double started_at = 0;
    std::uint64_t duration_ms = 0;
    std::uint64_t requests = 0;
    double rps = 0, p95 = 0, error_rate = 0;
    bool passed = false;
    bool stopped_early = false;
    bool operator==(const LoadRunRecord&) const = default;

    static LoadRunRecord of(std::string run_id, const Summary& s);
};

// How a 32-bit float is written in text forms: the shortest digits of the 32-bit value itself.
enum class FloatForm : std::uint8_t { widened, shortest };

Json to_value(const MetricsSummary& m);
Json to_value(const TargetSummary& t);
Json to_value(const TimePoint& p);
Json to_value(const ThresholdResult& r);
Json to_value(const Summary& s, FloatForm cpu = FloatForm::widened);
Json to_value(const LoadLiveStatus& s);
Json to_value(const LoadRunRecord& r);
Json points_to_value(const std::vector<TimePoint>& points);

// The summary as indented JSON text (two spaces, no final line break) and a stored run as compact
// text: {"record":...,"summary":...}.
std::string to_pretty_text(const Summary& s);
std::string stored_run_text(const LoadRunRecord& record, const Summary& s);

// Readers of the stored forms: members by name (unknown ones skipped, a repeated one refused) or
// the same members as an array in order.
std::expected<Summary, std::string> summary_from_value(const Json& v);
std::expected<LoadRunRecord, std::string> record_from_value(const Json& v);

}  // namespace tavrel::load::metrics
