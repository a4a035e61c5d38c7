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

// Readers: a small cursor over an object (by name) or an array (by position).
struct Fields {
    const Json& v;
    std::vector<std::string_view> names;
    std::string error;

    const Json* get(std::string_view name) {
        if (v.is_object()) {
            auto it = v.find(std::string(name));
            return it == v.end() ? nullptr : &*it;
        }
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return i < v.size() ? &v[i] : nullptr;
        return nullptr;
    }
};

std::string missing(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};

template <class T>
std::expected<T, std::string> take(Fields& f, std::string_view name) {
    const Json* j = f.get(name);
    if (!j) return std::unexpected(missing(name));
    try {
        if constexpr (is_optional<T>::value) {
            if (j->is_null()) return T{};
            return T{j->get<typename T::value_type>()};
        } else {
            if constexpr (std::is_same_v<T, double>) {
                if (j->is_null()) return std::numeric_limits<double>::quiet_NaN();
            }
            return j->get<T>();
        }
    } catch (const std::exception&) {
        return std::unexpected("invalid type for `" + std::string(name) + "`");
    }
}

template <class T>
std::string take_into(Fields& f, std::string_view name, T& out) {
    auto r = take<T>(f, name);
    if (!r) return r.error();
    out = std::move(*r);
    return {};
}

#define TAKE(var, type, fields, name) \
    if (auto e_ = take_into(fields, name, var); !e_.empty()) return std::unexpected(e_)

std::expected<Fields, std::string> open(const Json& v, std::vector<std::string_view> names) {
    if (!v.is_object() && !v.is_array()) return std::unexpected("invalid type: expected a map");
    return Fields{v, std::move(names), {}};
}

std::expected<LatencySummary, std::string> latency_from(const Json& v) {
    auto f = open(v, {"min", "avg", "p50", "p90", "p95", "p99", "p999", "max"});
    if (!f) return std::unexpected(f.error());
    LatencySummary l;
    TAKE(l.min, double, *f, "min");
    TAKE(l.avg, double, *f, "avg");
    TAKE(l.p50, double, *f, "p50");
    TAKE(l.p90, double, *f, "p90");
    TAKE(l.p95, double, *f, "p95");
    TAKE(l.p99, double, *f, "p99");
    TAKE(l.p999, double, *f, "p999");
    TAKE(l.max, double, *f, "max");
    return l;
}

std::expected<PhaseSummary, std::string> phase_from(const Json& v) {
    auto f = open(v, {"count", "avg", "p50", "p95", "p99", "max"});
    if (!f) return std::unexpected(f.error());
    PhaseSummary p;
    TAKE(p.count, std::uint64_t, *f, "count");
    TAKE(p.avg, double, *f, "avg");
    TAKE(p.p50, double, *f, "p50");
    TAKE(p.p95, double, *f, "p95");
    TAKE(p.p99, double, *f, "p99");
    TAKE(p.max, double, *f, "max");
    return p;
}

std::expected<MetricsSummary, std::string> metrics_from(const Json& v) {
    auto f = open(v, {"requests", "errors", "errorRate", "rps", "bytesIn", "bytesOut", "latency", "statusCodes",
                      "errorKinds", "dropped", "connections", "timing", "captureMisses"});
    if (!f) return std::unexpected(f.error());
    MetricsSummary m;
    TAKE(m.requests, std::uint64_t, *f, "requests");
    TAKE(m.errors, std::uint64_t, *f, "errors");
    TAKE(m.error_rate, double, *f, "errorRate");
    TAKE(m.rps, double, *f, "rps");
    TAKE(m.bytes_in, std::uint64_t, *f, "bytesIn");
    TAKE(m.bytes_out, std::uint64_t, *f, "bytesOut");
    const Json* lat = f->get("latency");
    if (!lat) return std::unexpected(missing("latency"));
    auto l = latency_from(*lat);
    if (!l) return std::unexpected(l.error());
    m.latency = *l;
    TAKE(m.status_codes, (std::vector<std::pair<std::uint16_t, std::uint64_t>>), *f, "statusCodes");
    TAKE(m.error_kinds, (std::vector<std::pair<std::string, std::uint64_t>>), *f, "errorKinds");
    TAKE(m.dropped, std::uint64_t, *f, "dropped");
    TAKE(m.connections, std::uint64_t, *f, "connections");
    const Json* t = f->get("timing");
    if (!t) return std::unexpected(missing("timing"));
    auto tf = open(*t, {"connect", "ttfb", "transfer", "server"});
    if (!tf) return std::unexpected(tf.error());
    PhaseSummary* phases[] = {&m.timing.connect, &m.timing.ttfb, &m.timing.transfer, &m.timing.server};
    const char* names[] = {"connect", "ttfb", "transfer", "server"};
    for (int i = 0; i < 4; ++i) {
        const Json* p = tf->get(names[i]);
        if (!p) return std::unexpected(missing(names[i]));
        auto ps = phase_from(*p);
        if (!ps) return std::unexpected(ps.error());
        *phases[i] = *ps;
    }
    TAKE(m.capture_misses, std::uint64_t, *f, "captureMisses");
    return m;
}

template <class E>
std::expected<E, std::string> enum_from(const Json& v, std::string_view name) {
    if (v.is_string())
        if (auto e = rec::enum_from_name<E>(v.get_ref<const std::string&>())) return *e;
    return std::unexpected("unknown variant for `" + std::string(name) + "`");
}

}  // namespace

std::string_view phase_name(LoadPhase phase) {
    static constexpr std::string_view names[] = {"starting", "running", "stopping", "finished"};
    return names[static_cast<int>(phase)];
}

LoadRunRecord LoadRunRecord::of(std::string run_id, const Summary& s) {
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
    o["summary"] = to_value(s, FloatForm::shortest);
    return o.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::expected<LoadRunRecord, std::string> record_from_value(const Json& v) {
    auto f = open(v, {"runId", "startedAt", "durationMs", "passed", "stoppedEarly", "requests", "rps", "p95",
                      "errorRate", "error"});
    if (!f) return std::unexpected(f.error());
    LoadRunRecord r;
    TAKE(r.run_id, std::string, *f, "runId");
    TAKE(r.started_at, double, *f, "startedAt");
    TAKE(r.duration_ms, std::uint64_t, *f, "durationMs");
    TAKE(r.passed, bool, *f, "passed");
    TAKE(r.stopped_early, bool, *f, "stoppedEarly");
    TAKE(r.requests, std::uint64_t, *f, "requests");
    TAKE(r.rps, double, *f, "rps");
    TAKE(r.p95, double, *f, "p95");
    TAKE(r.error_rate, double, *f, "errorRate");
    TAKE(r.error, std::optional<std::string>, *f, "error");
    return r;
}

std::expected<Summary, std::string> summary_from_value(const Json& v) {
    auto f = open(v, {"startedAt", "durationMs", "totals", "targets", "points", "thresholds", "passed",
                      "stoppedEarly", "error", "peakCpuPercent", "warmUpMs", "stoppedByThreshold"});
    if (!f) return std::unexpected(f.error());
    Summary s;
    TAKE(s.started_at, double, *f, "startedAt");
    TAKE(s.duration_ms, std::uint64_t, *f, "durationMs");
    const Json* totals = f->get("totals");
    if (!totals) return std::unexpected(missing("totals"));
    auto t = metrics_from(*totals);
    if (!t) return std::unexpected(t.error());
    s.totals = std::move(*t);
    const Json* targets = f->get("targets");
    if (!targets || !targets->is_array()) return std::unexpected(missing("targets"));
    for (const auto& e : *targets) {
        auto tf = open(e, {"name", "request", "metrics"});
        if (!tf) return std::unexpected(tf.error());
        TargetSummary ts;
        TAKE(ts.name, std::string, *tf, "name");
        TAKE(ts.request, std::string, *tf, "request");
        const Json* m = tf->get("metrics");
        if (!m) return std::unexpected(missing("metrics"));
        auto mm = metrics_from(*m);
        if (!mm) return std::unexpected(mm.error());
        ts.metrics = std::move(*mm);
        s.targets.push_back(std::move(ts));
    }
    const Json* points = f->get("points");
    if (!points || !points->is_array()) return std::unexpected(missing("points"));
    for (const auto& e : *points) {
        auto pf = open(e, {"second", "rps", "errors", "p50", "p95", "p99", "active", "target"});
        if (!pf) return std::unexpected(pf.error());
        TimePoint p;
        TAKE(p.second, std::uint32_t, *pf, "second");
        TAKE(p.rps, double, *pf, "rps");
        TAKE(p.errors, std::uint32_t, *pf, "errors");
        TAKE(p.p50, double, *pf, "p50");
        TAKE(p.p95, double, *pf, "p95");
        TAKE(p.p99, double, *pf, "p99");
        TAKE(p.active, std::uint32_t, *pf, "active");
        TAKE(p.target, double, *pf, "target");
        s.points.push_back(p);
    }
    const Json* thresholds = f->get("thresholds");
    if (!thresholds || !thresholds->is_array()) return std::unexpected(missing("thresholds"));
    for (const auto& e : *thresholds) {
        auto rf = open(e, {"label", "metric", "op", "value", "target", "actual", "passed"});
        if (!rf) return std::unexpected(rf.error());
        ThresholdResult r;
        TAKE(r.label, std::string, *rf, "label");
        const Json* metric = rf->get("metric");
        if (!metric) return std::unexpected(missing("metric"));
        auto me = enum_from<workspace::ThresholdMetric>(*metric, "metric");
        if (!me) return std::unexpected(me.error());
        r.metric = *me;
        const Json* op = rf->get("op");
        if (!op) return std::unexpected(missing("op"));
        auto oe = enum_from<workspace::ThresholdOp>(*op, "op");
        if (!oe) return std::unexpected(oe.error());
        r.op = *oe;
        TAKE(r.value, double, *rf, "value");
        TAKE(r.target, std::optional<std::string>, *rf, "target");
        TAKE(r.actual, std::optional<double>, *rf, "actual");
        TAKE(r.passed, bool, *rf, "passed");
        s.thresholds.push_back(std::move(r));
    }
    TAKE(s.passed, bool, *f, "passed");
    TAKE(s.stopped_early, bool, *f, "stoppedEarly");
    TAKE(s.error, std::optional<std::string>, *f, "error");
    std::optional<double> cpu;
    TAKE(cpu, std::optional<double>, *f, "peakCpuPercent");
    if (cpu) s.peak_cpu_percent = static_cast<float>(*cpu);
    if (f->get("warmUpMs")) {
        TAKE(s.warm_up_ms, std::uint64_t, *f, "warmUpMs");
    }
    if (f->get("stoppedByThreshold")) {
        std::string by;
        TAKE(by, std::string, *f, "stoppedByThreshold");
        s.stopped_by_threshold = std::move(by);
    }
    return s;
}

}  // namespace tavrel::load::metrics
