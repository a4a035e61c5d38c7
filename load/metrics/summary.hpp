#pragma once
// The records that describe a load run: its result (`Summary`), the metrics of a set of requests,
// one row per second, each threshold's outcome, the live status of a running test, and the short
// entry of a stored run. Their field tables give their JSON values (a figure that is not finite
// is written null) and the front end's types.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"
#include "core/record/record.hpp"
#include "workspace/model/load_result.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::load::metrics {

// The result records are the workspace model's stored-result records; this file adds the run's
// live status and the written forms of a result.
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
constexpr std::array<std::string_view, 4> enum_names(LoadPhase) {
    return {"starting", "running", "stopping", "finished"};
}
inline std::string_view phase_name(LoadPhase phase) { return rec::enum_name(phase); }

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

    static constexpr std::string_view record_name = "LoadLiveStatus";
    static constexpr auto fields() {
        using L = LoadLiveStatus;
        return std::tuple{rec::required("phase", &L::phase),
                          rec::required("elapsedMs", &L::elapsed_ms),
                          rec::required("plannedMs", &L::planned_ms),
                          rec::required("active", &L::active),
                          rec::required<workspace::FigureCodec>("target", &L::target),
                          rec::required<workspace::MetricsSummaryCodec>("totals", &L::totals),
                          rec::required("targets", &L::targets),
                          rec::required("points", &L::points),
                          rec::required<workspace::ThresholdResultListCodec>("thresholds", &L::thresholds),
                          rec::field("cpuPercent", &L::cpu_percent),
                          rec::field("warmUpMs", &L::warm_up_ms, rec::Omit::when_default),
                          rec::field("stoppedByThreshold", &L::stopped_by_threshold, rec::Omit::when_default)};
    }
    bool operator==(const LoadLiveStatus&) const = default;
};

// The list entry of a stored run, derived from its summary.
LoadRunRecord run_record_of(std::string run_id, const Summary& s);

// A summary as the rpc methods and events give it (the summary order, the cpu figure widened).
Json summary_value(const Summary& s);
// The summary as indented JSON text (two spaces, no final line break) and a stored run as compact
// text: {"record":...,"summary":...}.
std::string to_pretty_text(const Summary& s);
std::string stored_run_text(const LoadRunRecord& record, const Summary& s);

}  // namespace tavrel::load::metrics

TAVREL_RECORD_EXTERN(tavrel::load::metrics::LoadLiveStatus)
