#pragma once
// The metrics of a run: per target and in total, the counters, status codes, failure kinds and
// the latency and phase histograms of the requests that ended after the warm-up; second by second
// (warm-up included) the request count, failures and latency percentiles. Not synchronized: the
// run guards it with one mutex.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "load/metrics/histogram.hpp"
#include "load/metrics/summary.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::load::metrics {

// One finished request (or a dropped arrival) as the senders report it.
struct Sample {
    std::uint32_t target = 0;
    std::chrono::nanoseconds ended{0};  // since the run started
    std::uint64_t latency_us = 0;
    std::uint16_t status = 0;               // 0: no response
    std::optional<std::string> error_kind;  // a failed send: its class ("timeout", "connect", ...)
    bool dropped = false;                   // an arrival not started: the in-flight limit was reached
    bool new_connection = false;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::optional<std::uint64_t> connect_us, ttfb_us, transfer_us, server_us;
    std::uint32_t capture_misses = 0;

    // Failed: the send failed or the answer's status is 400 or more.
    bool failed() const { return error_kind.has_value() || status >= 400; }
};

// "p95 < 500ms", "errorRate <= 1%", "rps >= 100", with " for {target}" when limited to one.
std::string threshold_label(const workspace::Threshold& t);

// A server's own time from a Server-Timing header: its "total" entry, else the sum of the durations.
std::optional<double> server_timing_ms(std::string_view header);

class Metrics {
public:
    struct Target {
        std::string name;
        std::string request;
    };

    Metrics(std::vector<Target> targets, std::vector<workspace::Threshold> thresholds,
            std::chrono::nanoseconds warm_up);
    ~Metrics();
    Metrics(Metrics&&) noexcept;

    void record(const Sample& s);

    // Closes every second before `end_second` that is still open; each gets `active` and its
    // planned level from `target_at` (the level at the middle of that second).
    void finish_timeline(std::uint32_t end_second, std::uint32_t active,
                         const std::function<double(std::uint32_t)>& target_at);
    std::uint32_t closed_seconds() const { return static_cast<std::uint32_t>(points_.size()); }
    // The seconds closed since the previous call.
    std::vector<TimePoint> take_new_points();
    const std::vector<TimePoint>& points() const { return points_; }

    // The end of the measured time (the run's stop, at most its plan); set once.
    void set_measured_end(std::chrono::nanoseconds end) {
        if (!measured_end_) measured_end_ = end;
    }
    std::optional<std::chrono::nanoseconds> measured_end() const { return measured_end_; }
    std::chrono::nanoseconds warm_up() const { return warm_up_; }

    MetricsSummary totals(std::chrono::nanoseconds elapsed) const;
    std::vector<TargetSummary> targets(std::chrono::nanoseconds elapsed) const;
    // Final: a threshold with nothing to measure fails.
    std::vector<ThresholdResult> thresholds(std::chrono::nanoseconds elapsed) const;
    // During the run: the label of the first threshold with abortAfterSecs that has failed that
    // long without a break (only measured values count), or none.
    std::optional<std::string> abort_check(std::chrono::nanoseconds elapsed);

private:
    struct Counters;
    struct Second;
    MetricsSummary summary_of(const Counters& c, std::chrono::nanoseconds elapsed) const;
    double measured_seconds(std::chrono::nanoseconds elapsed) const;

    std::vector<Target> target_names_;
    std::vector<workspace::Threshold> threshold_rules_;
    std::chrono::nanoseconds warm_up_;
    std::vector<Counters> per_target_;
    std::unique_ptr<Counters> total_;
    std::map<std::uint32_t, Second> open_;
    std::vector<TimePoint> points_;
    std::size_t points_taken_ = 0;
    std::optional<std::chrono::nanoseconds> measured_end_;
    std::vector<std::optional<std::chrono::nanoseconds>> failing_since_;
};

struct SummaryInputs {
    std::optional<std::string> error;
    std::optional<float> peak_cpu;
    std::chrono::nanoseconds elapsed{0};  // the run's whole time, its wind-down included
    double started_at = 0;
    bool stopped_early = false;
    std::optional<std::string> stopped_by_threshold;
};

// The run's result: passed when there is no error and every enabled threshold passed. Its
// duration is the measured time (a run stopped early: up to the stop; one that ran to its end:
// the plan, however long the wind-down took), or the whole elapsed time when the measured time
// was never closed (a run that failed before it could be).
Summary build_summary(const Metrics& m, const SummaryInputs& in);

}  // namespace tavrel::load::metrics
