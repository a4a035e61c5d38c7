#include "load/run/runner.hpp"

#include <openssl/rand.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "core/log/log.hpp"
#include "core/record/record.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/frame_cache.hpp"
#include "engine/http/tls.hpp"
#include "load/metrics/metrics.hpp"
#include "load/run/capture.hpp"
#include "load/run/sample_channel.hpp"
#include "load/run/schedule.hpp"

// A request's coroutines (its send, an arrival) take their frames from their loop's own lists.
TAVREL_REUSED_FRAMES(tavrel::load::run::LoadRunState*);

namespace tavrel::load::run {

namespace asio = boost::asio;
using core::runtime::Clock;
using TimePoint = Clock::time_point;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using namespace asio::experimental::awaitable_operators;

namespace detail {

// How many samples of one loop may wait for the collector; a sender that finds them all taken
// records its own sample. A loop's ring is about 2.7 MB once a run has gone round it.
constexpr std::size_t sample_channel_capacity = 16384;
// How many samples the collector receives at once, and folds under one taking of the metrics' lock.
constexpr std::size_t sample_batch_limit = 1024;
// How full a loop's ring gets before its sender wakes the collector: below it, the samples wait
// for the collector's next tick, so that a request's sample wakes no other thread; above it, the
// ring still has room for three times as many while the collector comes.
constexpr std::size_t sample_wake_mark = sample_channel_capacity / 4;
constexpr milliseconds status_period{250};
// The most arrivals of one loop that a wake-up of its driver waits for.
constexpr std::uint64_t arrivals_per_wake_limit = 1024;
constexpr milliseconds user_check_period{100};
constexpr milliseconds render_failure_pause{100};
constexpr std::size_t capture_read_limit = capture_body_limit + 1;

// A one-way signal that tasks on every loop can wait for.
class Signal {
public:
    void init(const std::vector<std::unique_ptr<asio::io_context>>& loops) {
        std::lock_guard lock(mu_);
        for (const auto& io : loops) {
            auto t = std::make_unique<asio::steady_timer>(*io);
            t->expires_at(std::chrono::steady_clock::time_point::max());
            loops_.push_back(io.get());
            timers_.push_back(std::move(t));
        }
    }
    bool raised() const { return raised_.load(); }
    void raise() {
        std::lock_guard lock(mu_);
        if (raised_.exchange(true)) return;
        for (std::size_t i = 0; i < timers_.size(); ++i)
            asio::post(*loops_[i], [t = timers_[i].get()] { t->cancel(); });
    }
    // Must run on loop `worker`.
    core::Task<void> wait(std::size_t worker) {
        if (raised()) co_return;
        co_await timers_[worker]->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // Before the loops go: the timers belong to them.
    void release() {
        std::lock_guard lock(mu_);
        raised_.store(true);
        timers_.clear();
        loops_.clear();
    }

private:
    std::mutex mu_;
    std::atomic<bool> raised_{false};
    std::vector<asio::io_context*> loops_;
    std::vector<std::unique_ptr<asio::steady_timer>> timers_;
};

// A request waiting for its answer on one loop, with the signal that cancels it when its time-out
// passes or the run stops waiting for it.
struct InFlight {
    enum class Ended : std::uint8_t { no, timeout, cancelled };
    InFlight* prev = nullptr;
    InFlight* next = nullptr;
    TimePoint deadline = TimePoint::max();
    asio::cancellation_signal signal;
    Ended ended = Ended::no;
    bool listed = false;
};

// The cancellation signals of one loop's long waits: the watch over the requests' deadlines and
// the arrival driver's pacing. They outlive the loop (a task's cancellation state lives in its
// signal) and are emitted on the loop only, while the task they stop is there.
struct LoopCancels {
    asio::cancellation_signal watch;
    asio::cancellation_signal pace;
};

// What belongs to one loop and is touched only on it: the requests in flight in order of their
// deadlines, watched by one task that waits for the earliest deadline only (a request that ends
// sooner costs no wait of its own).
struct Loop {
    Loop(asio::io_context& io, std::shared_ptr<const Clock> clock, LoopCancels& cancels)
        : io(io), clock(std::move(clock)), cancels(cancels) {}
    asio::io_context& io;
    std::shared_ptr<const Clock> clock;
    LoopCancels& cancels;
    InFlight* head = nullptr;
    InFlight* tail = nullptr;
    bool watching = false;
    bool aborted = false;
    bool pacing = false;  // the loop's arrival driver is there

    // Lists `f` by its deadline (requests mostly start in deadline order: it goes at the end).
    void add(InFlight* f) {
        auto* after = tail;
        while (after && after->deadline > f->deadline) after = after->prev;
        f->prev = after;
        f->next = after ? after->next : head;
        (f->next ? f->next->prev : tail) = f;
        (after ? after->next : head) = f;
        f->listed = true;
        if (f->deadline != TimePoint::max()) watch_earliest();
    }
    void remove(InFlight* f) {
        if (!f->listed) return;
        (f->prev ? f->prev->next : head) = f->next;
        (f->next ? f->next->prev : tail) = f->prev;
        f->prev = f->next = nullptr;
        f->listed = false;
    }
    void end(InFlight* f, InFlight::Ended why) {
        remove(f);
        f->ended = why;
        f->signal.emit(asio::cancellation_type::terminal);
    }
    void watch_earliest() {
        if (watching || aborted || !head || head->deadline == TimePoint::max()) return;
        watching = true;
        asio::co_spawn(io, watch(), asio::bind_cancellation_slot(cancels.watch.slot(), asio::detached));
    }
    // Waits for the earliest deadline; when it comes, the requests past theirs end and the watch
    // waits for the earliest one left, until none is left.
    core::Task<void> watch() {
        while (!aborted && head && head->deadline != TimePoint::max()) {
            const auto until = head->deadline;
            co_await clock->wait_until(until);
            if (aborted) break;
            const auto now = clock->now();
            while (head && head->deadline <= now) end(head, InFlight::Ended::timeout);
        }
        watching = false;
    }
    // Every request in flight ends as cancelled, and so does every later one.
    void abort() {
        aborted = true;
        if (watching) cancels.watch.emit(asio::cancellation_type::terminal);
        std::vector<InFlight*> all;
        for (auto* f = head; f; f = f->next) all.push_back(f);
        for (auto* f : all) end(f, InFlight::Ended::cancelled);
    }
};

// What one request came to, as the sender turns it into a sample: the response's status, sizes
// and timing, or the class of its failure, and the captures that found nothing.
struct RequestOutcome {
    std::uint16_t status = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    bool new_connection = false;
    std::optional<std::uint64_t> connect_us, ttfb_us, transfer_us, server_us;
    std::optional<std::string> error_kind;
    std::uint32_t misses = 0;
    // When the request ended, when the pool's reading of it is on the run's clock; else the
    // sample reads the clock.
    std::optional<TimePoint> ended;
};

}  // namespace detail

using namespace detail;

struct LoadRunState {
    LoadPlan plan;
    EventSink sink;
    RunnerOptions options;
    std::shared_ptr<const Clock> clock;
    Schedule schedule{{}};
    std::vector<std::shared_ptr<const engine::pool::TargetRequest>> fixed;  // capture flags set
    // The same requests as each loop's pool keeps them with their wire forms (a copy per loop:
    // sending one touches no count that another loop shares, and looks nothing up).
    std::vector<std::vector<const engine::pool::LoadPool::Shared*>> loop_fixed;
    std::vector<CompiledCaptures> captures;
    std::vector<std::uint32_t> cumulative_weights;
    // The run keeps the steady clock, which the pool times its phases on: a request's start is
    // the pool's start too, and the pool's end is the sample's.
    bool steady_time = false;

    std::vector<std::unique_ptr<LoopCancels>> cancels;  // one per loop; kept until the run goes
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<std::unique_ptr<Loop>> loop_state;  // one per loop
    std::vector<std::thread> threads;
    std::unique_ptr<asio::thread_pool> blocking;
    std::vector<std::unique_ptr<engine::pool::LoadPool>> pools;

    TimePoint started;
    double started_at_ms = 0;
    std::atomic<int> phase{0};
    std::atomic<std::uint32_t> active{0};
    std::atomic<std::uint32_t> desired_users{0};
    std::unique_ptr<std::atomic<bool>[]> user_running;
    std::uint32_t max_users = 0;

    Signal stop_token, stop_signal, abort_signal;

    // The doorbells of the driver's and the collector's waits. The live collector's wakes it for
    // its three sources (a sample in an empty channel or the channel's close, a tick of its timer,
    // its token), which it then polls. They wait on loop 0, whose context their channels use: they
    // go before it does (see `supervise`).
    struct Bells {
        core::runtime::Doorbell collector_wake;
        core::runtime::Doorbell collector_ended;
        core::runtime::Doorbell tracker;
    };
    std::unique_ptr<Bells> bells = std::make_unique<Bells>();
    std::unique_ptr<SampleChannel> samples;  // one ring per loop
    std::atomic<bool> tick_due{false};
    std::atomic<bool> collector_token{false};
    std::atomic<bool> ticker_stop{false};
    asio::cancellation_signal ticker_cancel;  // emitted on loop 0 only
    std::atomic<bool> collector_done{false};
    std::atomic<bool> collector_failed{false};
    std::optional<float> peak_cpu;  // set on loop 0 before collector_done

    // Tracked tasks (the model's driver and its senders). Once the tracker is closed and the last
    // one has ended, the sample channel closes (no sender is left) and the driver's wait wakes.
    std::atomic<std::int64_t> tracked{0};
    std::atomic<bool> tracker_closed{false};

    std::mutex metrics_mu;
    std::optional<metrics::Metrics> metrics;
    std::optional<std::string> stopped_by_threshold;  // under metrics_mu

    std::promise<void> go;  // set once start_load_runner is about to return
    std::promise<void> ended;
    std::shared_future<void> ended_future;

    std::size_t worker_count() const { return loops.size(); }
    TimePoint now() const { return clock->now(); }
    nanoseconds elapsed() const { return std::max(nanoseconds(0), now() - started); }

    // From loop `worker`: the sample goes to the collector, or, when the loop's ring is full,
    // straight into the metrics. Nothing is lost and the sender never waits.
    void submit(std::size_t worker, metrics::Sample s) {
        if (samples->try_send(worker, s)) return;
        std::lock_guard lock(metrics_mu);
        fold(s);
    }

    // Under metrics_mu.
    void fold(const metrics::Sample& s) {
        if (options.on_sample) options.on_sample(s);
        metrics->record(s);
    }

    void task_started() { tracked.fetch_add(1); }
    void task_ended() {
        if (tracked.fetch_sub(1) == 1 && tracker_closed.load()) tracker_emptied();
    }
    void close_tracker() {
        tracker_closed.store(true);
        if (tracked.load() == 0) tracker_emptied();
    }
    bool tracker_empty() const { return tracker_closed.load() && tracked.load() == 0; }
    void tracker_emptied() {
        samples->close();
        bells->tracker.ring();
    }
    // On loop 0 (the driver's): completes once the tracker is closed and empty.
    core::Task<void> wait_tracker_empty() {
        while (!tracker_empty()) {
            const bool rung = co_await bells->tracker.wait();
            if (!rung) co_return;
        }
    }

    template <class F>
    void spawn_tracked(std::size_t worker, F make_task) {
        task_started();
        asio::co_spawn(*loops[worker], make_task(), [this](std::exception_ptr e) {
            if (e) core::log::debug("load", "a load test task ended by an internal fault");
            task_ended();
        });
    }
    // The same for a task that `signal` can cancel (emitted on the task's loop while it is there).
    template <class F>
    void spawn_tracked(std::size_t worker, asio::cancellation_signal& signal, F make_task) {
        task_started();
        asio::co_spawn(*loops[worker], make_task(),
                       asio::bind_cancellation_slot(signal.slot(), [this](std::exception_ptr e) {
                           if (e) core::log::debug("load", "a load test task ended by an internal fault");
                           task_ended();
                       }));
    }
    // The same for a sender whose requests `f` can cancel; `f` lives as long as the task.
    template <class F>
    void spawn_sender(std::size_t worker, std::unique_ptr<InFlight> f, F make_task) {
        task_started();
        auto* slot = f.get();
        asio::co_spawn(
            *loops[worker], make_task(slot),
            asio::bind_cancellation_slot(slot->signal.slot(), [this, f = std::move(f)](std::exception_ptr e) {
                if (e) core::log::debug("load", "a load test task ended by an internal fault");
                task_ended();
            }));
    }
};

void StopHandle::stop() const {
    if (state_) state_->stop_token.raise();
}

void StopHandle::wait() const {
    if (state_) state_->ended_future.wait();
}

std::chrono::nanoseconds drain_period(std::optional<std::chrono::milliseconds> timeout,
                                      std::chrono::nanoseconds limit) {
    if (timeout && *timeout < limit) return *timeout;
    return limit;
}

std::size_t usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t default_loops(const LoadPlan& plan) {
    std::uint64_t peak = 0;
    for (const auto& s : plan.settings.stages) peak = std::max<std::uint64_t>(peak, s.target);
    const auto per_loop =
        plan.settings.model == workspace::LoadModel::virtual_users ? users_per_loop : arrivals_per_loop;
    const auto wanted = std::max<std::uint64_t>(1, (peak + per_loop - 1) / per_loop);
    return static_cast<std::size_t>(std::min<std::uint64_t>(wanted, usable_cpus()));
}

std::string new_run_id() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        std::random_device rd;
        for (auto& c : b) c = static_cast<unsigned char>(rd());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

std::optional<float> sample_process_cpu(CpuSampler& sampler) {
    std::ifstream in("/proc/self/stat");
    std::string text;
    std::getline(in, text);
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    // Fields after the name: state is the 3rd field; utime and stime are the 14th and 15th.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    const auto now = std::chrono::steady_clock::now();
    const auto ticks = utime + stime;
    std::optional<float> percent;
    if (sampler.last_) {
        const double wall = std::chrono::duration<double>(now - sampler.last_->second).count();
        const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
        if (wall > 0 && hz > 0)
            percent = static_cast<float>(static_cast<double>(ticks - sampler.last_->first) / hz / wall * 100.0);
    }
    sampler.last_ = {ticks, now};
    if (percent && (!sampler.peak_ || *percent > *sampler.peak_)) sampler.peak_ = percent;
    return percent;
}

namespace {

std::size_t pick_target(const LoadRunState& st, std::mt19937_64& rng) {
    if (st.cumulative_weights.size() == 1) return 0;  // nothing to draw
    const auto total = st.cumulative_weights.back();
    std::uniform_int_distribution<std::uint32_t> d(0, total - 1);
    const auto r = d(rng);
    return static_cast<std::size_t>(std::upper_bound(st.cumulative_weights.begin(), st.cumulative_weights.end(), r) -
                                    st.cumulative_weights.begin());
}

std::optional<std::uint64_t> us_of(const std::optional<nanoseconds>& d) {
    if (!d) return std::nullopt;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, d->count() / 1000));
}

// A send's result: the response, or the class of a failure of the runner's own making (the
// request could not be rendered or may not go to its host, its time-out passed, the run stopped
// waiting for it).
using SendResult = std::expected<engine::pool::LoadResponse, std::string_view>;

RequestOutcome record_outcome(const SendResult& sent, std::uint32_t misses) {
    RequestOutcome o;
    o.misses = misses;
    if (!sent) {
        o.error_kind = std::string(sent.error());
        return o;
    }
    const auto& r = *sent;
    if (r.error) o.error_kind = std::string(engine::http::error_kind_name(r.error->kind));
    o.status = r.status;
    o.new_connection = r.new_connection;
    o.bytes_in = r.bytes_received;
    o.bytes_out = r.bytes_sent;
    o.connect_us = us_of(r.connect_time);
    o.ttfb_us = us_of(r.time_to_first_byte);
    o.transfer_us = us_of(r.download_time);
    if (r.server_timing)
        if (auto ms = metrics::server_timing_ms(*r.server_timing))
            o.server_us = static_cast<std::uint64_t>(*ms * 1000.0);
    return o;
}

// The sample of a request of target `index` that began at `started` and ended when its outcome
// says (else now).
metrics::Sample sample_of(std::size_t index, RequestOutcome o, TimePoint started, const LoadRunState& st) {
    metrics::Sample s;
    s.target = static_cast<std::uint32_t>(index);
    const auto end = o.ended ? *o.ended : st.now();
    s.ended = std::max(nanoseconds(0), end - st.started);
    s.latency_us = static_cast<std::uint64_t>(std::max<std::int64_t>(0, (end - started).count() / 1000));
    s.capture_misses = o.misses;
    s.error_kind = std::move(o.error_kind);
    s.status = o.status;
    s.new_connection = o.new_connection;
    s.bytes_in = o.bytes_in;
    s.bytes_out = o.bytes_out;
    s.connect_us = o.connect_us;
    s.ttfb_us = o.ttfb_us;
    s.transfer_us = o.transfer_us;
    s.server_us = o.server_us;
    return s;
}

// A builder target's request for this send, rendered with the sender's values, in the pool's
// form (reading as much of the response as captures need when the target has any).
std::expected<engine::pool::TargetRequest, std::string> build_target_request(const RequestBuilder& builder,
                                                                             const UserValues& values,
                                                                             bool has_captures) {
    auto rendered = builder(values);
    if (!rendered) return std::unexpected(std::move(rendered.error().message));
    auto request = target_request_of(*rendered);
    request.capture = has_captures;
    request.capture_limit = capture_read_limit;
    return request;
}

// Sends one request of target `index` for a sender on loop `worker`, which keeps the run's state.
// `started_now`: `started` was read from the clock just before, so no time-out has passed yet.
core::Task<RequestOutcome> send_load_request(LoadRunState* st, std::size_t worker, TimePoint started,
                                             UserValues* values, std::size_t index, InFlight* slot, bool started_now) {
    if (index >= st->plan.targets.size()) co_return RequestOutcome{};
    const auto& target = st->plan.targets[index];
    static const CompiledCaptures no_captures;
    const auto& captures = index < st->captures.size() ? st->captures[index] : no_captures;
    engine::pool::TargetRequest request;
    const auto& fixed = st->loop_fixed[worker][index];
    if (fixed) {
        // Sent as it stands: the pool builds its wire forms once.
    } else if (target.builder) {
        auto built = build_target_request(*target.builder, *values, !captures.empty());
        // A request that cannot be rendered, or whose host was not confirmed, is not sent; it is
        // counted as a failure of its class, and the pause keeps the sender from spinning.
        std::optional<std::string_view> refused;
        if (!built) {
            core::log::debug("load", "load test request could not be built: " + built.error());
            refused = "invalidRequest";
        } else if (auto host = url_host(built->url); host && !host_allowed(st->plan, *host)) {
            core::log::debug("load", "load test request not sent: '" + *host + "' was not confirmed for this test");
            refused = "notAllowed";
        }
        if (refused) {
            co_await st->clock->wait_for(render_failure_pause);
            co_return record_outcome(std::unexpected(*refused), 0);
        }
        request = std::move(*built);
    } else {
        co_return RequestOutcome{};
    }

    auto& pool = *st->pools[worker];
    auto& loop = *st->loop_state[worker];
    // The request runs on this loop under its deadline: the loop's watch ends it as "timeout" when
    // the deadline passes first, the abort signal as "cancelled"; nothing races it per request.
    if (loop.aborted) co_return record_outcome(std::unexpected("cancelled"), 0);
    if (st->plan.timeout && (started_now ? st->plan.timeout->count() <= 0 : st->now() >= started + *st->plan.timeout))
        co_return record_outcome(std::unexpected("timeout"), 0);
    slot->ended = InFlight::Ended::no;
    slot->deadline = st->plan.timeout ? started + *st->plan.timeout : TimePoint::max();
    loop.add(slot);
    std::optional<engine::pool::LoadResponse> response;
    std::exception_ptr fault;
    try {
        // The pool times its phases on the steady clock, whatever clock the run keeps; on the
        // steady clock its total counts from the request's own start.
        const auto start = st->steady_time ? started : std::chrono::steady_clock::now();
        auto sending = fixed ? pool.send_shared(start, *fixed) : pool.send_with_timeout(start, std::move(request));
        auto r = co_await std::move(sending);
        response = std::move(r);
    } catch (...) {
        fault = std::current_exception();
    }
    loop.remove(slot);
    if (slot->ended != InFlight::Ended::no) {
        // Ended from outside: whatever the send gave back, the time-out or the abort decides.
        co_await asio::this_coro::reset_cancellation_state();
        co_return record_outcome(std::unexpected(slot->ended == InFlight::Ended::timeout ? "timeout" : "cancelled"), 0);
    }
    if (fault) std::rethrow_exception(fault);
    std::uint32_t misses = 0;
    if (!response->error && response->captured && !captures.empty())
        misses = apply_captures(captures, *response->captured, *values);
    const bool ended_known = st->steady_time && response->ok;
    const auto ended = response->ended;
    auto outcome = record_outcome(std::move(*response), misses);
    if (ended_known) outcome.ended = ended;
    co_return outcome;
}

nanoseconds think_time(const workspace::LoadTest& t, std::mt19937_64& rng) {
    std::uint64_t ms = t.think_time_ms;
    if (t.think_time_max_ms && *t.think_time_max_ms > ms)
        ms = std::uniform_int_distribution<std::uint64_t>(ms, *t.think_time_max_ms)(rng);
    // Saturated: no stored number overflows the clock.
    return ms > 1'000'000'000'000ULL ? nanoseconds(std::chrono::hours(24 * 365)) : nanoseconds(milliseconds(ms));
}

core::Task<void> virtual_user(std::shared_ptr<LoadRunState> st, std::size_t worker, std::uint32_t index,
                              InFlight* slot) {
    std::mt19937_64 rng(std::random_device{}() ^ index);
    UserValues values;
    if (!st->plan.rows.empty()) values.row = st->plan.rows[index % st->plan.rows.size()];
    st->active.fetch_add(1);
    while (!st->stop_signal.raised() && index < st->desired_users.load()) {
        const auto target = pick_target(*st, rng);
        const auto started = st->now();
        auto outcome = co_await send_load_request(st.get(), worker, started, &values, target, slot, true);
        st->submit(worker, sample_of(target, std::move(outcome), started, *st));
        const auto pause = think_time(st->plan.settings, rng);
        if (pause.count() > 0) co_await (st->clock->wait_for(pause) || st->stop_signal.wait(worker));
    }
    st->active.fetch_sub(1);
    st->user_running[index].store(false);
}

core::Task<void> virtual_user_driver(std::shared_ptr<LoadRunState> st) {
    const auto end = st->started + st->schedule.planned();
    while (!st->stop_signal.raised() && st->now() < end) {
        const double level = st->schedule.level_at(st->elapsed());
        const auto desired = std::min<std::uint32_t>(st->max_users, static_cast<std::uint32_t>(std::lround(level)));
        st->desired_users.store(desired);
        for (std::uint32_t i = 0; i < desired; ++i) {
            if (st->user_running[i].exchange(true)) continue;
            // User i always lives on loop i modulo the loops: the users spread evenly.
            const auto w = i % st->worker_count();
            st->spawn_sender(w, std::make_unique<InFlight>(),
                             [st, w, i](InFlight* slot) { return virtual_user(st, w, i, slot); });
        }
        co_await (st->clock->wait_for(user_check_period) || st->stop_signal.wait(0));
    }
}

// The target of arrival `i`, drawn from its own seed; the generator stays out of the arrival's frame.
std::size_t arrival_target(const LoadRunState& st, std::uint64_t i) {
    if (st.cumulative_weights.size() == 1) return 0;
    std::mt19937_64 rng(i * 0x9E3779B97F4A7C15ULL);
    return pick_target(st, rng);
}

// The run's state outlives every arrival: their frames go with the loops, which the state owns.
core::Task<void> one_arrival(LoadRunState* st, std::size_t worker, TimePoint due, std::uint64_t i, InFlight* slot) {
    UserValues values;
    if (!st->plan.rows.empty()) values.row = st->plan.rows[i % st->plan.rows.size()];
    const auto target = arrival_target(*st, i);
    auto outcome = co_await send_load_request(st, worker, due, &values, target, slot, false);
    st->submit(worker, sample_of(target, std::move(outcome), due, *st));
    st->active.fetch_sub(1);
}

// One per loop: loop `worker` of n starts arrivals worker, worker + n, worker + 2n... on itself, so
// an arrival wakes no other thread. The arrivals of the loop due within the same 200 us of the
// run start at one wake-up, at the due time of the last of them (none starts before it is due).
// Its waits for the next arrival end when `stop_pacing` cancels them.
core::Task<void> arrival_driver(std::shared_ptr<LoadRunState> st, std::size_t worker) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto& loop = *st->loop_state[worker];
    loop.pacing = true;
    const auto limit = st->plan.settings.max_in_flight;
    const auto step = st->worker_count();
    std::mt19937_64 rng(std::random_device{}());
    // The latest reading of the clock: an arrival due by then starts without another one.
    auto now = st->now();
    // The arrivals due by then start even when the run stops meanwhile: their wake-up has come.
    auto woken_until = TimePoint::min();
    std::uint64_t n = 0;
    for (std::uint64_t i = worker;; i += step, ++n) {
        // Behind schedule the loop never sleeps: it still lets the loop's other tasks run, often
        // enough that answers give their connections back before a burst of arrivals opens new ones.
        if (n % 16 == 15) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        const auto due_in = st->schedule.arrival_due(i);
        if (!due_in) break;
        const auto due = st->started + *due_in;
        if (due > woken_until && st->stop_signal.raised()) break;
        if (due > now) now = st->now();
        if (due > now) {
            const auto wake =
                st->started + st->schedule.arrival_wake(i, step, arrivals_per_wake_limit).value_or(*due_in);
            // Checked on this loop, where the pacing is stopped: either the stop is seen here or
            // its cancellation reaches the wait below.
            if (st->stop_signal.raised()) break;
            co_await st->clock->wait_until(wake);
            now = st->now();
            // Cut short: the run stopped.
            if (now < wake) break;
            woken_until = wake;
        }
        if (st->active.load() >= limit) {
            metrics::Sample dropped;
            dropped.target = static_cast<std::uint32_t>(pick_target(*st, rng));
            dropped.dropped = true;
            dropped.ended = std::max(nanoseconds(0), now - st->started);
            st->submit(worker, std::move(dropped));
            continue;
        }
        st->active.fetch_add(1);
        st->spawn_sender(worker, std::make_unique<InFlight>(), [s = st.get(), worker, due, i](InFlight* slot) {
            return one_arrival(s, worker, due, i, slot);
        });
    }
    loop.pacing = false;
}

// Wakes the arrival drivers' waits once the stop signal is raised.
void stop_pacing(LoadRunState& st) {
    for (std::size_t i = 0; i < st.loops.size(); ++i)
        asio::post(*st.loops[i], [l = st.loop_state[i].get()] {
            if (l->pacing) l->cancels.pace.emit(asio::cancellation_type::terminal);
        });
}

// Ends every request in flight on every loop as cancelled.
void abort_requests(LoadRunState& st) {
    for (std::size_t i = 0; i < st.loops.size(); ++i)
        asio::post(*st.loops[i], [l = st.loop_state[i].get()] { l->abort(); });
}

// Under metrics_mu.
metrics::LoadLiveStatus live_status(LoadRunState& st, int phase, nanoseconds elapsed, std::uint32_t active,
                                    std::optional<float> cpu) {
    metrics::LoadLiveStatus s;
    s.phase = static_cast<metrics::LoadPhase>(phase);
    s.elapsed_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(elapsed).count());
    s.planned_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(st.schedule.planned()).count());
    s.active = active;
    s.target = st.schedule.level_at(elapsed);
    auto& m = *st.metrics;
    s.totals = m.totals(elapsed);
    s.targets = m.targets(elapsed);
    s.points = m.take_new_points();
    s.thresholds = m.thresholds(elapsed);
    s.cpu_percent = cpu;
    s.warm_up_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(m.warm_up()).count());
    s.stopped_by_threshold = st.stopped_by_threshold;
    return s;
}

std::function<double(std::uint32_t)> level_of_second(const LoadRunState& st) {
    return [&st](std::uint32_t second) {
        return st.schedule.level_at(std::chrono::milliseconds(std::uint64_t{second} * 1000 + 500));
    };
}

std::uint32_t whole_seconds(nanoseconds d) {
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count(), UINT32_MAX));
}

// Folds a received batch (at most `sample_batch_limit` samples) into the metrics under one taking
// of their lock, so that a sender that finds its ring full never waits long for it.
void record_samples(LoadRunState& st, const std::vector<metrics::Sample>& batch) {
    std::lock_guard lock(st.metrics_mu);
    for (const auto& s : batch) st.fold(s);
}

// A batch buffer the channel fills without allocating.
std::vector<metrics::Sample> sample_batch() {
    std::vector<metrics::Sample> batch;
    batch.reserve(sample_batch_limit);
    return batch;
}

// Takes every sample queued in the channel now, without waiting, a batch at a time.
void record_queued(LoadRunState& st, std::vector<metrics::Sample>& batch) {
    while (st.samples->try_receive(batch, sample_batch_limit) == SampleChannel::Received::samples)
        record_samples(st, batch);
}

// Rings the collector every status period, the first time at once.
core::Task<void> ticker(std::shared_ptr<LoadRunState> st) {
    auto next = st->now();
    for (;;) {
        co_await st->clock->wait_until(next);
        if (st->ticker_stop.load()) co_return;
        st->tick_due.store(true);
        st->bells->collector_wake.ring();
        next += status_period;
        // Ticks missed while the loop was held up are not made up for.
        if (const auto now = st->now(); next <= now) next = now + status_period;
    }
}

void tick(LoadRunState& st, CpuSampler& cpu, std::vector<metrics::Sample>& batch) {
    const auto cpu_now = sample_process_cpu(cpu);
    int phase = st.phase.load();
    const auto active = st.active.load();
    const auto elapsed = st.elapsed();
    if (phase == 1 && st.stop_token.raised()) phase = 2;
    // Requests that ended before now belong in the seconds about to close.
    record_queued(st, batch);
    metrics::LoadLiveStatus status;
    bool abort = false;
    {
        std::lock_guard lock(st.metrics_mu);
        if (phase == 1) st.metrics->finish_timeline(whole_seconds(elapsed), active, level_of_second(st));
        // Checked in every phase; only a stop while the run is running ends it early, and only
        // then did the threshold stop it.
        if (!st.stop_token.raised())
            if (auto label = st.metrics->abort_check(elapsed)) {
                if (phase == 1) st.stopped_by_threshold = *label;
                abort = true;
            }
        status = live_status(st, phase, elapsed, active, cpu_now);
    }
    st.sink(RunEvent{std::move(status), std::nullopt});
    if (abort) {
        core::log::debug("load", "a threshold failed for its abortAfterSecs: stopping the load test");
        st.stop_token.raise();
    }
}

// Folds the senders' samples into the metrics as they come and reports the live status every
// status period, until the driver's token says the run is over or every sender is gone; then
// takes what is still queued. Its result is the peak CPU use.
core::Task<std::optional<float>> live_collector(std::shared_ptr<LoadRunState> st) {
    CpuSampler cpu;
    auto batch = sample_batch();
    asio::co_spawn(co_await asio::this_coro::executor, ticker(st),
                   asio::bind_cancellation_slot(st->ticker_cancel.slot(), asio::detached));
    enum Source : std::size_t { token, samples, timer };
    bool open = true;
    while (open) {
        bool worked = false;
        for (const auto source : core::runtime::random_order(3)) {
            if (source == token) {
                if (st->collector_token.load()) open = false;
            } else if (source == samples) {
                const auto got = st->samples->try_receive(batch, sample_batch_limit);
                if (got == SampleChannel::Received::closed) open = false;
                else if (got == SampleChannel::Received::samples) {
                    record_samples(*st, batch);
                    worked = true;
                }
            } else if (st->tick_due.exchange(false)) {
                tick(*st, cpu, batch);
                worked = true;
            }
            if (!open) break;
        }
        if (open && !worked) {
            const bool rung = co_await st->bells->collector_wake.wait();
            if (!rung) break;
        }
    }
    st->ticker_stop.store(true);
    st->ticker_cancel.emit(asio::cancellation_type::terminal);
    record_queued(*st, batch);
    co_return cpu.peak();
}

core::Task<void> run_driver(std::shared_ptr<LoadRunState> st) {
    asio::co_spawn(*st->loops[0], live_collector(st), [st](std::exception_ptr e, std::optional<float> peak) {
        if (e) st->collector_failed.store(true);
        else st->peak_cpu = peak;
        st->collector_done.store(true);
        st->bells->collector_ended.ring();
    });
    st->phase.store(1);
    if (st->plan.settings.model == workspace::LoadModel::virtual_users)
        st->spawn_tracked(0, [st] { return virtual_user_driver(st); });
    else
        for (std::size_t w = 0; w < st->worker_count(); ++w)
            st->spawn_tracked(w, st->cancels[w]->pace, [st, w] { return arrival_driver(st, w); });

    const auto planned = st->schedule.planned();
    co_await (st->clock->wait_until(st->started + planned) || st->stop_token.wait(0));
    const bool stopped_early = st->stop_token.raised();

    // The measured time ends here; what ends in the wind-down is still counted.
    const auto elapsed = st->elapsed();
    {
        auto batch = sample_batch();
        record_queued(*st, batch);
    }
    {
        std::lock_guard lock(st->metrics_mu);
        st->metrics->finish_timeline(whole_seconds(elapsed), st->active.load(), level_of_second(*st));
        st->metrics->set_measured_end(std::min(elapsed, planned));
    }

    st->phase.store(2);
    st->stop_signal.raise();
    stop_pacing(*st);
    st->close_tracker();
    co_await (st->wait_tracker_empty() || st->clock->wait_for(drain_period(st->plan.timeout, st->options.drain_limit)));
    if (!st->tracker_empty()) {
        st->abort_signal.raise();
        abort_requests(*st);
        co_await (st->wait_tracker_empty() || st->clock->wait_for(st->options.abort_grace));
    }

    const auto final_elapsed = st->elapsed();
    st->collector_token.store(true);
    st->bells->collector_wake.ring();
    while (!st->collector_done.load()) {
        const bool rung = co_await st->bells->collector_ended.wait();
        if (!rung) break;
    }
    {
        // What ended in the wind-down counts in the totals; the timeline stays closed at the last
        // whole second of the measured time.
        auto batch = sample_batch();
        record_queued(*st, batch);
    }

    metrics::SummaryInputs in;
    if (st->collector_failed.load()) in.error = "Live updates stopped because of an internal error";
    else in.peak_cpu = st->peak_cpu;
    in.elapsed = final_elapsed;
    in.started_at = st->started_at_ms;
    in.stopped_early = stopped_early;
    metrics::Summary summary;
    {
        std::lock_guard lock(st->metrics_mu);
        in.stopped_by_threshold = st->stopped_by_threshold;
        summary = metrics::build_summary(*st->metrics, in);
    }
    st->sink(RunEvent{std::nullopt, std::move(summary)});
}

// Runs the run's loops, then takes everything down in order: tasks that are still working get a
// last chance to end, the loops stop, the pools close their connections, and the loops go.
void supervise(std::shared_ptr<LoadRunState> st) {
    // Nothing reaches the sink before start_load_runner has returned its handle.
    st->go.get_future().wait();
    std::promise<void> driver_done;
    auto driver_future = driver_done.get_future();
    asio::co_spawn(*st->loops[0], run_driver(st), [&driver_done, st](std::exception_ptr e) {
        if (e) {
            core::log::error("load", "the load test driver ended by an internal fault");
            metrics::SummaryInputs in;
            in.error = "The load test ended by an internal fault";
            in.started_at = st->started_at_ms;
            in.elapsed = st->elapsed();
            metrics::Summary summary;
            {
                std::lock_guard lock(st->metrics_mu);
                st->metrics->finish_timeline(whole_seconds(in.elapsed), st->active.load(), level_of_second(*st));
                summary = metrics::build_summary(*st->metrics, in);
            }
            st->sink(RunEvent{std::nullopt, std::move(summary)});
        }
        driver_done.set_value();
    });
    driver_future.wait();
    // Tasks left after the wind-down end once their operations were cancelled.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (st->tracked.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
    for (auto& io : st->loops) io->stop();
    for (auto& t : st->threads) t.join();
    st->pools.clear();
    st->loop_state.clear();
    st->bells.reset();
    st->stop_token.release();
    st->stop_signal.release();
    st->abort_signal.release();
    st->loops.clear();
    st->blocking->join();
    st->ended.set_value();
}

}  // namespace

std::expected<StopHandle, std::string> start_load_runner(LoadPlan plan, EventSink sink, RunnerOptions options) {
    if (auto problem = validate_load_plan(plan)) return std::unexpected(*problem);
    auto st = std::make_shared<LoadRunState>();
    st->plan = std::move(plan);
    st->sink = std::move(sink);
    st->options = options;
    st->clock = options.clock ? options.clock : core::runtime::real_clock();
    st->steady_time = st->clock == core::runtime::real_clock();
    st->schedule = Schedule(st->plan.settings.stages);
    std::uint32_t sum = 0;
    for (const auto& t : st->plan.targets) {
        auto compiled = compile_captures(t.captures);
        if (!compiled) return std::unexpected(format_label_error(t.name, compiled.error()));
        st->captures.push_back(std::move(*compiled));
        if (t.fixed) {
            auto copy = std::make_shared<engine::pool::TargetRequest>(*t.fixed);
            copy->capture = !st->captures.back().empty();
            copy->capture_limit = capture_read_limit;
            st->fixed.push_back(std::move(copy));
        } else {
            st->fixed.push_back(nullptr);
        }
        sum = sum > UINT32_MAX - t.weight ? UINT32_MAX : sum + t.weight;
        st->cumulative_weights.push_back(sum);
    }
    for (const auto& s : st->plan.settings.stages) st->max_users = std::max(st->max_users, s.target);
    st->user_running = std::make_unique<std::atomic<bool>[]>(st->max_users + 1);

    std::vector<metrics::Metrics::Target> names;
    for (const auto& t : st->plan.targets) names.push_back({t.name, t.request});
    st->metrics.emplace(std::move(names), st->plan.settings.thresholds,
                        std::chrono::seconds(st->plan.settings.warm_up_secs));

    const std::size_t threads = options.threads ? options.threads : default_loops(st->plan);
    st->blocking = std::make_unique<asio::thread_pool>(1);
    engine::pool::LoadPoolOptions pool_options;
    pool_options.keep_alive = st->plan.settings.keep_alive;
    pool_options.tls_files = st->plan.tls;
    if (st->plan.settings.http_version) pool_options.http_version = *st->plan.settings.http_version;
    for (std::size_t i = 0; i < threads; ++i) {
        // Each loop's pool builds its TLS configuration into a cache of its own.
        auto pool = engine::pool::pool_tls_connector(*st->blocking, pool_options);
        if (!pool) return std::unexpected(pool.error().message);
        st->pools.push_back(std::move(*pool));
        st->cancels.push_back(std::make_unique<LoopCancels>());
        st->loops.push_back(std::make_unique<asio::io_context>(1));
        st->loop_state.push_back(std::make_unique<Loop>(*st->loops.back(), st->clock, *st->cancels.back()));
    }
    for (std::size_t i = 0; i < threads; ++i) {
        auto& copies = st->loop_fixed.emplace_back();
        for (const auto& f : st->fixed)
            copies.push_back(f ? &st->pools[i]->share(std::make_shared<const engine::pool::TargetRequest>(*f))
                               : nullptr);
    }
    st->samples =
        std::make_unique<SampleChannel>(threads, sample_channel_capacity, st->bells->collector_wake, sample_wake_mark);
    st->stop_token.init(st->loops);
    st->stop_signal.init(st->loops);
    st->abort_signal.init(st->loops);
    st->ended_future = st->ended.get_future().share();

    st->started = st->now();
    st->started_at_ms = static_cast<double>(
        std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    for (std::size_t i = 1; i < threads; ++i)
        st->threads.emplace_back([io = st->loops[i].get()] {
            auto guard = asio::make_work_guard(*io);
            io->run();
        });
    st->threads.emplace_back([st] {
        auto guard = asio::make_work_guard(*st->loops[0]);
        st->loops[0]->run();
    });
    std::thread([st] { supervise(st); }).detach();
    StopHandle handle(st);
    st->go.set_value();
    return handle;
}

}  // namespace tavrel::load::run
