#include "load/metrics/summary.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/record/record.hpp"

namespace tavrel::load::metrics {
namespace {

Json num(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

// A 32-bit float: widened as it stands, or as the double nearest its shortest digits (12.3).
Json f32(std::optional<float> f, FloatForm form) {
    if (!f || !std::isfinite(*f)) return nullptr;
    if (form == FloatForm::widened) return static_cast<double>(*f);
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *f);
    if (ec != std::errc{}) return static_cast<double>(*f);
    return std::strtod(std::string(buf, end).c_str(), nullptr);
}

Json opt_str(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

Json latency_value(const LatencySummary& l) {
    Json o = Json::object();
    o["min"] = num(l.min);
    o["avg"] = num(l.avg);
    o["p50"] = num(l.p50);
    o["p90"] = num(l.p90);
    o["p95"] = num(l.p95);
    o["p99"] = num(l.p99);
    o["p999"] = num(l.p999);
    o["max"] = num(l.max);
    return o;
}

Json phase_value(const PhaseSummary& p) {
    Json o = Json::object();
    o["count"] = p.count;
    o["avg"] = num(p.avg);
    o["p50"] = num(p.p50);
    o["p95"] = num(p.p95);
    o["p99"] = num(p.p99);
    o["max"] = num(p.max);
    return o;
}

template <class T>
Json list_value(const std::vector<T>& items) {
    Json a = Json::array();
    for (const auto& i : items) a.push_back(to_value(i));
    return a;
}

}  // namespace

std::string_view phase_name(LoadPhase phase) {
    static constexpr std::string_view names[] = {"starting", "running", "stopping", "finished"};
    return names[static_cast<int>(phase)];
}

LoadRunRecord run_record_of(std::string run_id, const Summary& s) {
    LoadRunRecord r;
    r.run_id = std::move(run_id);
    r.error = s.error;
    r.started_at = s.started_at;
    r.duration_ms = s.duration_ms;
    r.requests = s.totals.requests;
    r.rps = s.totals.rps;
    r.p95 = s.totals.latency.p95;
    r.error_rate = s.totals.error_rate;
    r.passed = s.passed;
    r.stopped_early = s.stopped_early;
    return r;
}

Json to_value(const MetricsSummary& m) {
    Json o = Json::object();
    o["requests"] = m.requests;
    o["errors"] = m.errors;
    o["errorRate"] = num(m.error_rate);
    o["rps"] = num(m.rps);
    o["bytesIn"] = m.bytes_in;
    o["bytesOut"] = m.bytes_out;
    o["latency"] = latency_value(m.latency);
    Json codes = Json::array();
    for (const auto& [status, count] : m.status_codes) codes.push_back(Json::array({status, count}));
    o["statusCodes"] = std::move(codes);
    Json kinds = Json::array();
    for (const auto& [kind, count] : m.error_kinds) kinds.push_back(Json::array({kind, count}));
    o["errorKinds"] = std::move(kinds);
    o["dropped"] = m.dropped;
    o["connections"] = m.connections;
    Json timing = Json::object();
    timing["connect"] = phase_value(m.timing.connect);
    timing["ttfb"] = phase_value(m.timing.ttfb);
    timing["transfer"] = phase_value(m.timing.transfer);
    timing["server"] = phase_value(m.timing.server);
    o["timing"] = std::move(timing);
    o["captureMisses"] = m.capture_misses;
    return o;
}

Json to_value(const TargetSummary& t) {
    Json o = Json::object();
    o["name"] = t.name;
    o["request"] = t.request;
    o["metrics"] = to_value(t.metrics);
    return o;
}

Json to_value(const TimePoint& p) {
    Json o = Json::object();
    o["second"] = p.second;
    o["rps"] = num(p.rps);
    o["errors"] = p.errors;
    o["p50"] = num(p.p50);
    o["p95"] = num(p.p95);
    o["p99"] = num(p.p99);
    o["active"] = p.active;
    o["target"] = num(p.target);
    return o;
}

Json to_value(const ThresholdResult& r) {
    Json o = Json::object();
    o["label"] = r.label;
    o["metric"] = std::string(rec::enum_name(r.metric));
    o["op"] = std::string(rec::enum_name(r.op));
    o["value"] = num(r.value);
    o["target"] = opt_str(r.target);
    o["actual"] = r.actual ? num(*r.actual) : Json(nullptr);
    o["passed"] = r.passed;
    return o;
}

Json points_to_value(const std::vector<TimePoint>& points) { return list_value(points); }

Json to_value(const Summary& s, FloatForm cpu) {
    Json o = Json::object();
    o["startedAt"] = num(s.started_at);
    o["durationMs"] = s.duration_ms;
    o["totals"] = to_value(s.totals);
    o["targets"] = list_value(s.targets);
    o["points"] = list_value(s.points);
    o["thresholds"] = list_value(s.thresholds);
    o["passed"] = s.passed;
    o["stoppedEarly"] = s.stopped_early;
    o["error"] = opt_str(s.error);
    o["peakCpuPercent"] = f32(s.peak_cpu_percent, cpu);
    if (s.warm_up_ms != 0) o["warmUpMs"] = s.warm_up_ms;
    if (s.stopped_by_threshold) o["stoppedByThreshold"] = *s.stopped_by_threshold;
    return o;
}

Json to_value(const LoadLiveStatus& s) {
    Json o = Json::object();
    o["phase"] = std::string(phase_name(s.phase));
    o["elapsedMs"] = s.elapsed_ms;
    o["plannedMs"] = s.planned_ms;
    o["active"] = s.active;
    o["target"] = num(s.target);
    o["totals"] = to_value(s.totals);
    o["targets"] = list_value(s.targets);
    o["points"] = list_value(s.points);
    o["thresholds"] = list_value(s.thresholds);
    o["cpuPercent"] = f32(s.cpu_percent, FloatForm::widened);
    if (s.warm_up_ms != 0) o["warmUpMs"] = s.warm_up_ms;
    if (s.stopped_by_threshold) o["stoppedByThreshold"] = *s.stopped_by_threshold;
    return o;
}

Json to_value(const LoadRunRecord& r) {
    Json o = Json::object();
    o["runId"] = r.run_id;
    o["startedAt"] = num(r.started_at);
    o["durationMs"] = r.duration_ms;
    o["passed"] = r.passed;
    o["stoppedEarly"] = r.stopped_early;
    o["requests"] = r.requests;
    o["rps"] = num(r.rps);
    o["p95"] = num(r.p95);
    o["errorRate"] = num(r.error_rate);
    o["error"] = opt_str(r.error);
    return o;
}

std::string to_pretty_text(const Summary& s) {
    return to_value(s, FloatForm::shortest).dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string stored_run_text(const LoadRunRecord& record, const Summary& s) {
    Json o = Json::object();
    o["record"] = to_value(record);
    // The stored form keeps the thresholds before the timeline, the order its readers take
    // positionally.
    Json summary = Json::object();
    const Json whole = to_value(s, FloatForm::shortest);
    for (const auto& [key, value] : whole.items()) {
        if (key == "points") continue;
        summary[key] = value;
        if (key == "thresholds") summary["points"] = points_to_value(s.points);
    }
    o["summary"] = std::move(summary);
    return o.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavrel::load::metrics
