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
#include "workspace/model/load_result.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::load::metrics {

// The result records are the workspace model's stored-result records; this file adds their JSON
// value forms (the rpc results and events) and the run's live status.
using workspace::LatencySummary;
using workspace::LoadRunRecord;
using workspace::MetricsSummary;
using workspace::PhaseSummary;
using workspace::Summary;
using workspace::TargetSummary;
using workspace::ThresholdResult;
using workspace::TimePoint;
using workspace::TimingSummary;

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
LoadRunRecord run_record_of(std::string run_id, const Summary& s);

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

}  // namespace tavrel::load::metrics
