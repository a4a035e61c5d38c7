#pragma once
// The stored result of a load run, as the load-runs store keeps it: one JSON file per run holding
// the run's list entry (`LoadRunRecord`) and its full summary (`Summary`, with the figures per
// target, the threshold outcomes and the per-second timeline). These readers work straight on the
// file's text; every error carries its line and column.
//
// Figures of a run may be undefined (a run without a single latency sample has no percentiles):
// they are held as NaN, written as null, and null in any figure reads back as NaN, so that such a
// run still opens and still shows in the run list.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/record/forms.hpp"
#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::workspace {

// ---- codecs of the stored results

// A figure: any JSON number, or null for "no value" (NaN). Written as null when not finite.
struct FigureCodec {
    template <class Src>
    static json::ReadResult<void> read(Src& s, double& out) {
        if (s.is_null()) {
            out = std::numeric_limits<double>::quiet_NaN();
            return s.take_null();
        }
        return s.real(out, rec::kF64);
    }
    static Json write(double v) { return rec::Codec<double>::write(v); }
    static void append(std::string& out, double v) { rec::append_compact(out, v); }
};

// A pair, stored as a JSON array of exactly two values.
template <class A, class B>
struct PairCodec {
    static constexpr std::string_view expected = "a tuple of size 2";

    template <class Src>
    static json::ReadResult<void> read(Src& s, std::pair<A, B>& out) {
        if constexpr (std::is_same_v<Src, rec::TextSrc>) {
            return read_text(s, out);
        } else {
            std::size_t n = 0;
            auto r = s.seq(expected, [&](auto& e, std::size_t i) -> json::ReadResult<void> {
                ++n;
                if (i == 0) return rec::Codec<A>::read(e, out.first);
                if (i == 1) return rec::Codec<B>::read(e, out.second);
                return {};
            });
            if (!r) return r;
            if (n < 2) return s.fail(length_text(n));
            if (n > 2) {
                if constexpr (std::is_same_v<Src, rec::BufferedSrc>)
                    return s.fail("invalid length " + std::to_string(n) + ", expected 2 elements in sequence");
                else return s.fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
            }
            return {};
        }
    }
    static Json write(const std::pair<A, B>& p) {
        Json arr = Json::array();
        arr.push_back(rec::Codec<A>::write(p.first));
        arr.push_back(rec::Codec<B>::write(p.second));
        return arr;
    }
    static void append(std::string& out, const std::pair<A, B>& p) {
        out += '[';
        rec::append_compact(out, p.first);
        out += ',';
        rec::append_compact(out, p.second);
        out += ']';
    }

private:
    static std::string length_text(std::size_t n) {
        return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
    }
    // A third value fails with the text reader's "trailing characters" (or "trailing comma").
    static json::ReadResult<void> read_text(rec::TextSrc& s, std::pair<A, B>& out) {
        auto& r = s.reader();
        if (r.peek_ws() != '[') return s.invalid_type(expected);
        if (auto e = r.enter(); !e) return e;
        bool first = true;
        for (std::size_t i = 0; i < 2; ++i) {
            auto more = r.seq_has_next(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) {
                if (auto e = r.seq_end(); !e) return e;
                return s.fail(length_text(i));
            }
            auto got = i == 0 ? rec::Codec<A>::read(s, out.first) : rec::Codec<B>::read(s, out.second);
            if (!got) return got;
        }
        return r.seq_end();
    }
};

// Reads a unit enumeration of a stored threshold outcome. From text it takes a name in quotes or
// a one-entry object {"name": null}, with the text reader's own messages for anything else;
// from a value or buffered content it follows the common unit-enumeration rule.
template <rec::UnitEnum E>
struct StoredEnumCodec {
    template <class Src>
    static json::ReadResult<void> read(Src& s, E& out) {
        if constexpr (std::is_same_v<Src, rec::TextSrc>) {
            auto idx = read_text(s);
            if (!idx) return std::unexpected(idx.error());
            out = rec::enum_at<E>(*idx);
            return {};
        } else {
            return rec::Codec<E>::read(s, out);
        }
    }
    static Json write(E v) { return rec::Codec<E>::write(v); }
    static void append(std::string& out, E v) { rec::append_compact(out, v); }

private:
    static json::ReadResult<std::size_t> lookup(rec::TextSrc& s, std::string_view name) {
        static constexpr auto names = enum_names(E{});
        auto idx = rec::match_variant_name(name, std::span<const std::string_view>(names.data(), names.size()),
                                           rec::variant_matcher<E>());
        if (!idx) return s.fail(std::move(idx.error().message));
        return idx;
    }
    static json::ReadResult<std::size_t> read_text(rec::TextSrc& s) {
        auto& r = s.reader();
        const int c = r.peek_ws();
        if (c < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
        std::string name;
        if (c == '"') {
            if (auto e = r.parse_string(name); !e) return std::unexpected(e.error());
            return lookup(s, name);
        }
        if (c != '{') return std::unexpected(r.peek_error("expected value"));
        if (auto e = r.enter(); !e) return std::unexpected(e.error());
        int d = r.peek_ws();
        if (d < 0) return std::unexpected(r.peek_error("EOF while parsing an object"));
        if (d == '}') return std::unexpected(r.peek_error("expected value"));
        if (d != '"') return std::unexpected(r.peek_error("key must be a string"));
        if (auto e = r.parse_string(name); !e) return std::unexpected(e.error());
        auto idx = lookup(s, name);
        if (!idx) return idx;
        if (auto e = r.map_colon(); !e) return std::unexpected(e.error());
        d = r.peek_ws();
        if (d < 0) return std::unexpected(r.peek_error("EOF while parsing a value"));
        if (d != 'n') return std::unexpected(s.invalid_type("unit").error());
        if (auto e = r.parse_null(); !e) return std::unexpected(e.error());
        d = r.peek_ws();
        if (d < 0) return std::unexpected(r.peek_error("EOF while parsing an object"));
        if (d != '}') return std::unexpected(r.peek_error("expected value"));
        r.eat();
        r.leave();
        return idx;
    }
};

// Reads a stored record whose positional form must hold its first `T::positional_min` fields,
// including optional ones given as null, although the object form lets those be left out.
template <rec::Record T>
struct StoredCodec {
    template <class Src>
    class Visitor {
    public:
        explicit Visitor(T& out) : inner_(out) {}
        int match(std::string_view key) const { return inner_.match(key); }
        std::string_view key_of(int idx) const { return inner_.key_of(idx); }
        bool mark(int idx) { return inner_.mark(idx); }
        json::ReadResult<void> read(int idx, Src& s) { return inner_.read(idx, s); }
        json::ReadResult<void> done(bool positional, std::size_t count, Src& s) {
            if (positional && count < T::positional_min)
                return s.fail(rec::too_short_text(count, T::record_name, rec::field_count<T>));
            return inner_.done(positional, count, s);
        }

    private:
        rec::RecordVisitor<T, Src> inner_;
    };

    template <class Src>
    static json::ReadResult<void> read(Src& s, T& out) {
        Visitor<Src> vis(out);
        return s.structure(rec::struct_text<T>(), rec::field_count<T>, vis);
    }
    static Json write(const T& v) { return rec::Codec<T>::write(v); }
    static void append(std::string& out, const T& v) { rec::append_compact(out, v); }
};

// ---- the records

// One phase of a request (connect, first byte, transfer, server time), in milliseconds.
struct PhaseSummary {
    std::uint64_t count = 0;
    double avg = 0, p50 = 0, p95 = 0, p99 = 0, max = 0;

    static constexpr std::string_view record_name = "PhaseSummary";
    static constexpr auto fields() {
        using F = FigureCodec;
        return std::tuple{rec::required("count", &PhaseSummary::count), rec::required<F>("avg", &PhaseSummary::avg),
                          rec::required<F>("p50", &PhaseSummary::p50),  rec::required<F>("p95", &PhaseSummary::p95),
                          rec::required<F>("p99", &PhaseSummary::p99),  rec::required<F>("max", &PhaseSummary::max)};
    }
    bool operator==(const PhaseSummary&) const = default;
};

struct TimingSummary {
    PhaseSummary connect, ttfb, transfer, server;

    static constexpr std::string_view record_name = "TimingSummary";
    static constexpr auto fields() {
        return std::tuple{
            rec::required("connect", &TimingSummary::connect), rec::required("ttfb", &TimingSummary::ttfb),
            rec::required("transfer", &TimingSummary::transfer), rec::required("server", &TimingSummary::server)};
    }
    bool operator==(const TimingSummary&) const = default;
};

// The latency distribution, in milliseconds.
struct LatencySummary {
    double min = 0, avg = 0, p50 = 0, p90 = 0, p95 = 0, p99 = 0, p999 = 0, max = 0;

    static constexpr std::string_view record_name = "LatencySummary";
    static constexpr auto fields() {
        using F = FigureCodec;
        using L = LatencySummary;
        return std::tuple{rec::required<F>("min", &L::min),   rec::required<F>("avg", &L::avg),
                          rec::required<F>("p50", &L::p50),   rec::required<F>("p90", &L::p90),
                          rec::required<F>("p95", &L::p95),   rec::required<F>("p99", &L::p99),
                          rec::required<F>("p999", &L::p999), rec::required<F>("max", &L::max)};
    }
    bool operator==(const LatencySummary&) const = default;
};

using StatusCount = std::pair<std::uint16_t, std::uint64_t>;
using ErrorKindCount = std::pair<std::string, std::uint64_t>;

// The figures over a set of requests: the whole run, or one target.
struct MetricsSummary {
    std::uint64_t requests = 0;
    std::uint64_t errors = 0;
    double error_rate = 0;  // percent
    double rps = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    LatencySummary latency;
    std::vector<StatusCount> status_codes;    // in file order
    std::vector<ErrorKindCount> error_kinds;  // in file order, any kind name
    std::uint64_t dropped = 0;                // not started: the in-flight limit was reached
    std::uint64_t connections = 0;
    TimingSummary timing;  // absent: every phase zero
    std::uint64_t capture_misses = 0;

    static constexpr std::size_t positional_min = 11;
    static constexpr std::string_view record_name = "MetricsSummary";
    static constexpr auto fields() {
        using M = MetricsSummary;
        using F = FigureCodec;
        using Statuses = rec::ListCodec<StatusCount, PairCodec<std::uint16_t, std::uint64_t>>;
        using Kinds = rec::ListCodec<ErrorKindCount, PairCodec<std::string, std::uint64_t>>;
        return std::tuple{rec::required("requests", &M::requests),
                          rec::required("errors", &M::errors),
                          rec::required<F>("errorRate", &M::error_rate),
                          rec::required<F>("rps", &M::rps),
                          rec::required("bytesIn", &M::bytes_in),
                          rec::required("bytesOut", &M::bytes_out),
                          rec::required("latency", &M::latency),
                          rec::required<Statuses>("statusCodes", &M::status_codes),
                          rec::required<Kinds>("errorKinds", &M::error_kinds),
                          rec::required("dropped", &M::dropped),
                          rec::required("connections", &M::connections),
                          rec::field("timing", &M::timing),
                          rec::field("captureMisses", &M::capture_misses)};
    }
    bool operator==(const MetricsSummary&) const = default;

    // Reads an object or array at the reader's position, leaving the reader after it.
    static json::ReadResult<MetricsSummary> from_json_text(json::TextReader& reader);
};
using MetricsSummaryCodec = StoredCodec<MetricsSummary>;

// One second of the run's timeline.
struct TimePoint {
    std::uint32_t second = 0;
    double rps = 0;
    std::uint32_t errors = 0;
    double p50 = 0, p95 = 0, p99 = 0;
    std::uint32_t active = 0;  // virtual users, or requests in flight
    double target = 0;         // the schedule's target for that second

    static constexpr std::string_view record_name = "TimePoint";
    static constexpr auto fields() {
        using F = FigureCodec;
        using P = TimePoint;
        return std::tuple{rec::required("second", &P::second), rec::required<F>("rps", &P::rps),
                          rec::required("errors", &P::errors), rec::required<F>("p50", &P::p50),
                          rec::required<F>("p95", &P::p95),    rec::required<F>("p99", &P::p99),
                          rec::required("active", &P::active), rec::required<F>("target", &P::target)};
    }
    bool operator==(const TimePoint&) const = default;
};

// The figures of one load target in a run.
struct TargetSummary {
    std::string name;
    std::string request;
    MetricsSummary metrics;

    static constexpr std::string_view record_name = "TargetSummary";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &TargetSummary::name),
                          rec::required("request", &TargetSummary::request),
                          rec::required<MetricsSummaryCodec>("metrics", &TargetSummary::metrics)};
    }
    bool operator==(const TargetSummary&) const = default;

    // Reads a JSON array of target results from the reader's position, leaving it after the array.
    static json::ReadResult<std::vector<TargetSummary>> list_from_json_text(json::TextReader& reader);
};

// The outcome of one threshold in a run.
struct ThresholdResult {
    std::string label;
    ThresholdMetric metric = ThresholdMetric::p50;
    ThresholdOp op = ThresholdOp::lt;
    double value = 0;
    std::optional<std::string> target;
    std::optional<double> actual;  // the measured value, when there was one
    bool passed = false;

    static constexpr std::size_t positional_min = 7;
    static constexpr std::string_view record_name = "ThresholdResult";
    static constexpr auto fields() {
        using R = ThresholdResult;
        return std::tuple{rec::required("label", &R::label),
                          rec::required<StoredEnumCodec<ThresholdMetric>>("metric", &R::metric),
                          rec::required<StoredEnumCodec<ThresholdOp>>("op", &R::op),
                          rec::required<FigureCodec>("value", &R::value),
                          rec::field("target", &R::target),
                          rec::field("actual", &R::actual),
                          rec::required("passed", &R::passed)};
    }
    bool operator==(const ThresholdResult&) const = default;

    static json::ReadResult<std::vector<ThresholdResult>> list_from_json_text(json::TextReader& reader);
};
using ThresholdResultListCodec = rec::ListCodec<ThresholdResult, StoredCodec<ThresholdResult>>;

// The full result of one run. Its fields come in one order everywhere (the stored file, the
// positional form that follows it, the rpc values and the JSON report): the timeline before the
// thresholds. The peak cpu figure is written as its shortest digits in the stored file and the
// report, and widened as it stands in the rpc values. The warm-up and the stopping threshold are
// left out while none.
struct Summary {
    double started_at = 0;  // milliseconds since 1970-01-01 00:00 UTC
    std::uint64_t duration_ms = 0;
    MetricsSummary totals;
    std::vector<TargetSummary> targets;
    std::vector<ThresholdResult> thresholds;
    std::vector<TimePoint> points;
    bool passed = false;
    bool stopped_early = false;
    std::optional<std::string> error;
    std::optional<float> peak_cpu_percent;
    std::uint64_t warm_up_ms = 0;
    std::optional<std::string> stopped_by_threshold;  // the label of the threshold that stopped it

    static constexpr std::size_t positional_min = 10;
    static constexpr std::string_view record_name = "Summary";

    template <class CpuCodec, bool timeline_first>
    static constexpr auto fields_in() {
        using S = Summary;
        auto head = std::tuple{
            rec::required<FigureCodec>("startedAt", &S::started_at), rec::required("durationMs", &S::duration_ms),
            rec::required<MetricsSummaryCodec>("totals", &S::totals), rec::required("targets", &S::targets)};
        auto thresholds = std::tuple{rec::required<ThresholdResultListCodec>("thresholds", &S::thresholds)};
        auto points = std::tuple{rec::required("points", &S::points)};
        auto tail = std::tuple{rec::required("passed", &S::passed),
                               rec::required("stoppedEarly", &S::stopped_early),
                               rec::field("error", &S::error),
                               rec::field<CpuCodec>("peakCpuPercent", &S::peak_cpu_percent),
                               rec::field("warmUpMs", &S::warm_up_ms, rec::Omit::when_default),
                               rec::field("stoppedByThreshold", &S::stopped_by_threshold, rec::Omit::when_default)};
        if constexpr (timeline_first) return std::tuple_cat(head, points, thresholds, tail);
        else return std::tuple_cat(head, thresholds, points, tail);
    }
    // The summary's own order (the timeline before the thresholds), which the run store writes:
    // a positional summary reads in it, and an object reads whatever order its keys stand in.
    static constexpr auto fields() { return fields_in<rec::OptionalShortestFloatCodec, true>(); }
    bool operator==(const Summary&) const = default;

    static json::ReadResult<Summary> from_json_text(std::string_view text);
    Json to_value() const;  // the stored form
};

// The summary order, with the cpu figure widened (the rpc values) or shortest (the JSON report).
struct SummaryValueTable {
    static constexpr auto fields() { return Summary::fields_in<rec::Codec<std::optional<float>>, true>(); }
};
struct SummaryReportTable {
    static constexpr auto fields() { return Summary::fields_in<rec::OptionalShortestFloatCodec, true>(); }
};
using SummaryValueCodec = rec::TableCodec<Summary, SummaryValueTable>;
using SummaryReportCodec = rec::TableCodec<Summary, SummaryReportTable>;

// The list entry of a stored run.
struct LoadRunRecord {
    std::string run_id;
    double started_at = 0;
    std::uint64_t duration_ms = 0;
    bool passed = false;
    bool stopped_early = false;
    std::uint64_t requests = 0;
    double rps = 0;
    double p95 = 0;
    double error_rate = 0;
    std::optional<std::string> error;

    static constexpr std::size_t positional_min = 10;
    static constexpr std::string_view record_name = "LoadRunRecord";
    static constexpr auto fields() {
        using R = LoadRunRecord;
        using F = FigureCodec;
        return std::tuple{rec::required("runId", &R::run_id),
                          rec::required<F>("startedAt", &R::started_at),
                          rec::required("durationMs", &R::duration_ms),
                          rec::required("passed", &R::passed),
                          rec::required("stoppedEarly", &R::stopped_early),
                          rec::required("requests", &R::requests),
                          rec::required<F>("rps", &R::rps),
                          rec::required<F>("p95", &R::p95),
                          rec::required<F>("errorRate", &R::error_rate),
                          rec::field("error", &R::error)};
    }
    bool operator==(const LoadRunRecord&) const = default;

    static json::ReadResult<LoadRunRecord> from_json_text(std::string_view text);
    Json to_value() const;
};

// A stored run file: its list entry and its summary.
struct StoredRun {
    LoadRunRecord record;
    Summary summary;

    static constexpr std::string_view record_name = "StoredRun";
    static constexpr auto fields() {
        return std::tuple{rec::required<StoredCodec<LoadRunRecord>>("record", &StoredRun::record),
                          rec::required<StoredCodec<Summary>>("summary", &StoredRun::summary)};
    }
    bool operator==(const StoredRun&) const = default;

    static json::ReadResult<StoredRun> from_json_text(std::string_view text);
    Json to_value() const;
};

// A stored run file read for the run list: only its entry; the summary is passed over unbuilt.
struct StoredRecord {
    LoadRunRecord record;

    static constexpr std::string_view record_name = "StoredRecord";
    static constexpr auto fields() {
        return std::tuple{rec::required<StoredCodec<LoadRunRecord>>("record", &StoredRecord::record)};
    }
    bool operator==(const StoredRecord&) const = default;

    static json::ReadResult<StoredRecord> from_json_text(std::string_view text);
};

// Records that hold figures compare equal when their JSON forms do, so NaN equals NaN (a figure
// without a value) and an infinite figure equals NaN (both are stored as null).
template <class T>
bool same_figures(const T& a, const T& b) {
    return rec::to_value(a) == rec::to_value(b);
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::PhaseSummary)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::TimingSummary)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::LatencySummary)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::MetricsSummary)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::TimePoint)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::TargetSummary)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ThresholdResult)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Summary)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::LoadRunRecord)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StoredRun)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StoredRecord)
