#pragma once
// The load runner: a started run has its own threads (event loops, as many as its connections
// call for and the CPUs it may use allow; each connection lives on one loop), one connection
// pool per loop, the model's driver (virtual users or a fixed arrival rate), a live collector
// that folds every request's sample into the metrics and reports a live status four times a
// second, and a driver that ends the run when its schedule has elapsed or it is stopped, winds it
// down within fixed bounds and hands the final summary to the event sink.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/runtime/clock.hpp"
#include "load/metrics/summary.hpp"
#include "load/run/plan.hpp"

namespace tavrel::load::metrics {
struct Sample;
}

namespace tavrel::load::run {

// A live status (`snapshot`, whose points are the seconds closed since the previous one), or the
// final summary, the run's last event.
struct RunEvent {
    std::optional<metrics::LoadLiveStatus> snapshot;
    std::optional<metrics::Summary> finished;
};
using EventSink = std::function<void(RunEvent)>;

struct LoadRunState;

class StopHandle {
public:
    StopHandle() = default;
    explicit StopHandle(std::shared_ptr<LoadRunState> state) : state_(std::move(state)) {}
    // Asks the run to stop early; it then winds down and sends its summary. Safe from any thread.
    void stop() const;
    // Blocks until the run's threads have ended (after its summary was sent).
    void wait() const;
    bool valid() const { return state_ != nullptr; }

private:
    std::shared_ptr<LoadRunState> state_;
};

struct RunnerOptions {
    std::size_t threads = 0;  // event loops; 0: `default_loops`
    // How long tasks still working at the end get before they are told to give up, when the
    // request time-out does not make it shorter, and how long they then get.
    std::chrono::milliseconds drain_limit{5000};
    std::chrono::milliseconds abort_grace{2000};
    // Sees every sample as it is folded into the metrics, under the metrics' lock (benchmarks
    // compare the summary's figures with the raw samples through it).
    std::function<void(const metrics::Sample&)> on_sample;
    // The time the run keeps: its schedule, the requests' time-outs, think times, the live
    // status's period and the wind-down's waits. None: the steady clock.
    std::shared_ptr<const core::runtime::Clock> clock;
};

// How long the run's tasks get to end once the run winds down before they are told to give up:
// the request time-out when it is shorter than `limit`, else `limit` (so without a time-out too).
std::chrono::nanoseconds drain_period(std::optional<std::chrono::milliseconds> timeout,
                                      std::chrono::nanoseconds limit = std::chrono::seconds(5));

// Starts the run. The sink is called from the run's threads, never before this returns.
std::expected<StopHandle, std::string> start_load_runner(LoadPlan plan, EventSink sink, RunnerOptions options = {});

// The CPUs this process may run on (its affinity, as `taskset` sets it).
std::size_t usable_cpus();

// How many virtual users, or arrivals per second at the peak, one event loop takes by default.
// A closed-model user keeps its loop busy between its answers, so four of them already fill most
// of a core (16 users on four loops sent about 1.7 times what they sent on two, at the same CPU
// a request).
// Below saturation every loop sleeps and wakes for its own arrivals, so a loop takes as many
// arrivals as it can carry with room to spare (about half of what one core starts).
inline constexpr std::uint64_t users_per_loop = 4;
inline constexpr std::uint64_t arrivals_per_loop = 25000;

// The event loops a run gets by default: one per `users_per_loop` users (or `arrivals_per_loop`
// arrivals a second) at the plan's peak, at least one and at most `usable_cpus()`. Fewer loops
// holding more connections each spend less on waking up per request.
std::size_t default_loops(const LoadPlan& plan);

// A random version 4 UUID in lower-case hyphenated form.
std::string new_run_id();

// Measures this process's CPU use between one sample and the next (real time, whatever clock the
// run keeps) and keeps the highest figure.
class CpuSampler {
public:
    std::optional<float> peak() const { return peak_; }

private:
    friend std::optional<float> sample_process_cpu(CpuSampler& sampler);
    std::optional<std::pair<std::uint64_t, std::chrono::steady_clock::time_point>> last_;
    std::optional<float> peak_;
};

// The process's CPU use since the sampler's previous sample, in percent of one core; none the
// first time or when /proc cannot be read.
std::optional<float> sample_process_cpu(CpuSampler& sampler);

}  // namespace tavrel::load::run
