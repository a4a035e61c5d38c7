#pragma once
// The results of the "load" methods: the start result, the active run's view and the events of a
// run. The results of a stored run are the load area's records (a summary in its summary order, a
// list entry); the front end's types come from these tables too.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "load/metrics/summary.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::api::results {

namespace lmetrics = ::tavrel::load::metrics;

// A target of a started run: its name and its request's path, written as [name, request].
using StartTarget = std::pair<std::string, std::string>;

// "load.start".
struct LoadStartResult {
    std::string run_id;
    std::uint64_t planned_ms = 0;
    std::vector<StartTarget> targets;
    static constexpr std::string_view record_name = "LoadStartResult";
    static constexpr auto fields() {
        using R = LoadStartResult;
        using Targets = rec::ListCodec<StartTarget, workspace::PairCodec<std::string, std::string>>;
        return std::tuple{rec::required("runId", &R::run_id), rec::required("plannedMs", &R::planned_ms),
                          rec::required<Targets>("targets", &R::targets)};
    }
};

// The run in progress as "load.active" shows it.
struct ActiveLoadRun {
    std::string run_id;
    std::string test_id;
    std::string workspace_path;
    std::string name;
    std::vector<lmetrics::TimePoint> points;
    std::optional<lmetrics::LoadLiveStatus> snapshot;
    double started_at = 0;
    std::uint64_t planned_ms = 0;

    static constexpr std::string_view record_name = "LoadRunView";
    static constexpr auto fields() {
        using V = ActiveLoadRun;
        return std::tuple{rec::required("runId", &V::run_id),
                          rec::required("testId", &V::test_id),
                          rec::required("workspacePath", &V::workspace_path),
                          rec::required("name", &V::name),
                          rec::required("startedAt", &V::started_at),
                          rec::required("plannedMs", &V::planned_ms),
                          rec::field("snapshot", &V::snapshot),
                          rec::required("points", &V::points)};
    }
    Json to_value() const;
};

// ---- events: {"type": "load", "runId", "event": ...} with one of these as the event

// Seconds closed and the figures so far, about once a second.
struct LoadSnapshotEvent {
    lmetrics::LoadLiveStatus snapshot;
    static constexpr std::string_view record_name = "LoadSnapshotEvent";
    static constexpr auto fields() { return std::tuple{rec::required("snapshot", &LoadSnapshotEvent::snapshot)}; }
};
// The run ended (and was stored); its summary in the summary order.
struct LoadFinishedEvent {
    lmetrics::Summary summary;
    static constexpr std::string_view record_name = "LoadFinishedEvent";
    static constexpr auto fields() {
        return std::tuple{rec::required<workspace::SummaryValueCodec>("summary", &LoadFinishedEvent::summary)};
    }
};
struct LoadRunEvent : std::variant<LoadSnapshotEvent, LoadFinishedEvent> {
    using variant_type = std::variant<LoadSnapshotEvent, LoadFinishedEvent>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "LoadRunEvent";
    static constexpr std::array<std::string_view, 2> variant_names = {"snapshot", "finished"};
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::LoadStartResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::ActiveLoadRun)
