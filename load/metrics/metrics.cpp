#include "load/metrics/metrics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/record/record.hpp"
#include "core/text/trim.hpp"

namespace tavrel::load::metrics {

struct Metrics::Counters {
    std::uint64_t requests = 0, errors = 0, bytes_in = 0, bytes_out = 0, dropped = 0, connections = 0, misses = 0;
    std::map<std::uint16_t, std::uint64_t> statuses;
    std::map<std::string, std::uint64_t> kinds;
    Histogram latency, connect, ttfb, transfer, server;

    void add(const Sample& s) {
        connections += s.new_connection ? 1 : 0;
        if (s.dropped) {
            ++dropped;
            return;
        }
        ++requests;
        errors += s.failed() ? 1 : 0;
        bytes_in += s.bytes_in;
        bytes_out += s.bytes_out;
        misses += s.capture_misses;
        if (s.status) ++statuses[s.status];
        if (s.error_kind) ++kinds[*s.error_kind];
        latency.record(s.latency_us);
        if (s.connect_us) connect.record(*s.connect_us);
        if (s.ttfb_us) ttfb.record(*s.ttfb_us);
        if (s.transfer_us) transfer.record(*s.transfer_us);
        if (s.server_us) server.record(*s.server_us);
    }
};

struct Metrics::Second {
    std::uint64_t requests = 0;
    std::uint32_t errors = 0;
    Histogram latency;
};

namespace {

double ms3(double us) { return std::round(us) / 1000.0; }

PhaseSummary phase(const Histogram& h) {
    PhaseSummary p;
    p.count = h.count();
    if (h.empty()) return p;
    p.avg = ms3(h.mean());
    const auto q = h.quantiles({0.5, 0.95, 0.99});
    p.p50 = ms3(q[0]);
    p.p95 = ms3(q[1]);
    p.p99 = ms3(q[2]);
    p.max = ms3(static_cast<double>(h.max()));
    return p;
}

std::string shortest(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc{} ? std::string(buf, end) : std::to_string(v);
}

bool holds(workspace::ThresholdOp op, double actual, double limit) {
    switch (op) {
        case workspace::ThresholdOp::lt: return actual < limit;
        case workspace::ThresholdOp::le: return actual <= limit;
        case workspace::ThresholdOp::gt: return actual > limit;
        case workspace::ThresholdOp::ge: return actual >= limit;
    }
    return false;
}

std::optional<double> measure(workspace::ThresholdMetric metric, const MetricsSummary& m) {
    using M = workspace::ThresholdMetric;
    if (metric == M::error_rate) {
        if (m.requests + m.dropped == 0) return std::nullopt;
        return m.error_rate;
    }
    if (metric == M::rps) return m.requests == 0 ? std::nullopt : std::optional(m.rps);
    if (m.requests == 0) return std::nullopt;
    const auto& l = m.latency;
    switch (metric) {
        case M::p50: return l.p50;
        case M::p90: return l.p90;
        case M::p95: return l.p95;
        case M::p99: return l.p99;
        case M::p999: return l.p999;
        case M::avg: return l.avg;
        case M::max: return l.max;
        default: return std::nullopt;
    }
}

template <class K>
std::vector<std::pair<K, std::uint64_t>> by_count(const std::map<K, std::uint64_t>& m) {
    std::vector<std::pair<K, std::uint64_t>> out(m.begin(), m.end());
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

}  // namespace

std::string threshold_label(const workspace::Threshold& t) {
    using M = workspace::ThresholdMetric;
    std::string unit = t.metric == M::error_rate ? "%" : t.metric == M::rps ? "" : "ms";
    std::string label = std::string(rec::enum_name(t.metric)) + " " + std::string(rec::enum_name(t.op)) + " " +
                        shortest(t.value) + unit;
    if (t.target) label += " for " + *t.target;
    return label;
}

std::optional<double> server_timing_ms(std::string_view header) {
    double sum = 0;
    bool any = false;
    std::optional<double> total;
    std::size_t at = 0;
    while (at <= header.size()) {
        auto end = header.find(',', at);
        if (end == std::string_view::npos) end = header.size();
        const auto entry = header.substr(at, end - at);
        const auto name = text::trim(entry.substr(0, entry.find(';')));
        auto dur = entry.find("dur=");
        if (dur != std::string_view::npos) {
            auto value = entry.substr(dur + 4);
            value = value.substr(0, value.find(';'));
            value = text::trim(value);
            double d = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), d);
            if (ec == std::errc{} && std::isfinite(d) && d >= 0) {
                if (name == "total") total = d;
                sum += d;
                any = true;
            }
        }
        at = end + 1;
    }
    if (total) return total;
    return any ? std::optional(sum) : std::nullopt;
}

Metrics::Metrics(std::vector<Target> targets, std::vector<workspace::Threshold> thresholds,
                 std::chrono::nanoseconds warm_up)
    : target_names_(std::move(targets)),
      threshold_rules_(std::move(thresholds)),
      warm_up_(warm_up),
      per_target_(target_names_.size()),
      total_(std::make_unique<Counters>()),
      failing_since_(threshold_rules_.size()) {}

Metrics::~Metrics() = default;
Metrics::Metrics(Metrics&&) noexcept = default;

void Metrics::record(const Sample& s) {
    if (!s.dropped) {
        auto second = static_cast<std::uint32_t>(std::min<std::int64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::max(s.ended, std::chrono::nanoseconds(0))).count(),
            UINT32_MAX - 1));
        // A request that ends in a second already closed counts in the first open one.
        second = std::max<std::uint32_t>(second, static_cast<std::uint32_t>(points_.size()));
        auto& sec = open_[second];
        ++sec.requests;
        sec.errors += s.failed() ? 1 : 0;
        sec.latency.record(s.latency_us);
    }
    if (s.ended < warm_up_) return;
    total_->add(s);
    if (s.target < per_target_.size()) per_target_[s.target].add(s);
}

void Metrics::finish_timeline(std::uint32_t end_second, std::uint32_t active,
                              const std::function<double(std::uint32_t)>& target_at) {
    while (points_.size() < end_second) {
        const auto second = static_cast<std::uint32_t>(points_.size());
        TimePoint p;
        p.second = second;
        p.active = active;
        p.target = target_at(second);
        if (auto it = open_.find(second); it != open_.end()) {
            p.rps = static_cast<double>(it->second.requests);
            p.errors = it->second.errors;
            const auto q = it->second.latency.quantiles({0.5, 0.95, 0.99});
            p.p50 = ms3(q[0]);
            p.p95 = ms3(q[1]);
            p.p99 = ms3(q[2]);
            open_.erase(it);
        }
        points_.push_back(p);
    }
}

std::vector<TimePoint> Metrics::take_new_points() {
    std::vector<TimePoint> out(points_.begin() + static_cast<std::ptrdiff_t>(points_taken_), points_.end());
    points_taken_ = points_.size();
    return out;
}

double Metrics::measured_seconds(std::chrono::nanoseconds elapsed) const {
    const auto end = measured_end_ ? *measured_end_ : elapsed;
    const auto span = end - warm_up_;
    return span.count() > 0 ? std::chrono::duration<double>(span).count() : 0.0;
}

MetricsSummary Metrics::summary_of(const Counters& c, std::chrono::nanoseconds elapsed) const {
    MetricsSummary m;
    m.requests = c.requests;
    m.errors = c.errors;
    const auto denominator = c.requests + c.dropped;
    m.error_rate =
        denominator == 0 ? 0.0 : static_cast<double>(c.errors + c.dropped) * 100.0 / static_cast<double>(denominator);
    const double secs = measured_seconds(elapsed);
    m.rps = secs > 0 ? static_cast<double>(c.requests) / secs : 0.0;
    m.bytes_in = c.bytes_in;
    m.bytes_out = c.bytes_out;
    if (!c.latency.empty()) {
        const auto& h = c.latency;
        const auto q = h.quantiles({0.5, 0.9, 0.95, 0.99, 0.999});
        m.latency = {
            ms3(static_cast<double>(h.min())), ms3(h.mean()), ms3(q[0]), ms3(q[1]), ms3(q[2]), ms3(q[3]), ms3(q[4]),
            ms3(static_cast<double>(h.max()))};
    }
    m.status_codes = by_count(c.statuses);
    m.error_kinds = by_count(c.kinds);
    m.dropped = c.dropped;
    m.connections = c.connections;
    m.timing = {phase(c.connect), phase(c.ttfb), phase(c.transfer), phase(c.server)};
    m.capture_misses = c.misses;
    return m;
}

MetricsSummary Metrics::totals(std::chrono::nanoseconds elapsed) const { return summary_of(*total_, elapsed); }

std::vector<TargetSummary> Metrics::targets(std::chrono::nanoseconds elapsed) const {
    std::vector<TargetSummary> out;
    for (std::size_t i = 0; i < target_names_.size(); ++i)
        out.push_back({target_names_[i].name, target_names_[i].request, summary_of(per_target_[i], elapsed)});
    return out;
}

std::vector<ThresholdResult> Metrics::thresholds(std::chrono::nanoseconds elapsed) const {
    std::vector<ThresholdResult> out;
    const auto totals_now = totals(elapsed);
    const auto per_target = targets(elapsed);
    for (const auto& t : threshold_rules_) {
        if (!t.enabled) continue;
        ThresholdResult r{threshold_label(t), t.metric, t.op, t.value, t.target, std::nullopt, false};
        const MetricsSummary* m = &totals_now;
        if (t.target) {
            m = nullptr;
            for (const auto& ts : per_target)
                if (ts.request == *t.target || ts.name == *t.target) {
                    m = &ts.metrics;
                    break;
                }
        }
        if (m) r.actual = measure(t.metric, *m);
        r.passed = r.actual && std::isfinite(*r.actual) && holds(t.op, *r.actual, t.value);
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<std::string> Metrics::abort_check(std::chrono::nanoseconds elapsed) {
    const auto results = thresholds(elapsed);
    std::size_t k = 0;
    std::optional<std::string> stop;
    for (std::size_t i = 0; i < threshold_rules_.size(); ++i) {
        const auto& t = threshold_rules_[i];
        if (!t.enabled) continue;
        const auto& r = results[k++];
        if (!t.abort_after_secs) continue;
        // Nothing measured yet is not a failure during the run.
        if (!r.actual || r.passed) {
            failing_since_[i].reset();
            continue;
        }
        if (!failing_since_[i]) failing_since_[i] = elapsed;
        if (!stop && elapsed - *failing_since_[i] >= std::chrono::seconds(*t.abort_after_secs)) stop = r.label;
    }
    return stop;
}

Summary build_summary(const Metrics& m, const SummaryInputs& in) {
    Summary s;
    s.started_at = in.started_at;
    const auto measured = m.measured_end().value_or(in.elapsed);
    s.duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::max(measured, std::chrono::nanoseconds(0))).count());
    s.totals = m.totals(in.elapsed);
    s.targets = m.targets(in.elapsed);
    s.points = m.points();
    s.thresholds = m.thresholds(in.elapsed);
    s.error = in.error;
    s.passed =
        !in.error && std::all_of(s.thresholds.begin(), s.thresholds.end(), [](const auto& t) { return t.passed; });
    s.stopped_early = in.stopped_early;
    s.peak_cpu_percent = in.peak_cpu;
    s.warm_up_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(m.warm_up()).count());
    s.stopped_by_threshold = in.stopped_by_threshold;
    return s;
}

}  // namespace tavrel::load::metrics
