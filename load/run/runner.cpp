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
#include "engine/http/tls.hpp"
#include "load/metrics/metrics.hpp"
#include "load/run/capture.hpp"
#include "load/run/schedule.hpp"

namespace tavrel::load::run {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using namespace asio::experimental::awaitable_operators;

namespace detail {

constexpr std::size_t sample_channel_capacity = 65536;
constexpr milliseconds status_period{250};
constexpr milliseconds collect_period{50};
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
            t->expires_at(Clock::time_point::max());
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

core::Task<void> sleep_for(nanoseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

core::Task<void> sleep_until(Clock::time_point at) {
    asio::steady_timer t(co_await asio::this_coro::executor, at);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
}

// A request waiting for its answer on one loop, with the signal that cancels it when its time-out
// passes or the run stops waiting for it.
struct InFlight {
    enum class Ended : std::uint8_t { no, timeout, cancelled };
    InFlight* prev = nullptr;
    InFlight* next = nullptr;
    Clock::time_point deadline = Clock::time_point::max();
    asio::cancellation_signal signal;
    Ended ended = Ended::no;
    bool listed = false;
};

// What belongs to one loop and is touched only on it, but for its sample channel: the requests in
// flight in order of their deadlines, watched by one timer that wakes for the earliest deadline
// only (a request that ends sooner costs no timer operation), and the timer the arrival driver of
// the loop paces itself with.
struct Loop {
    explicit Loop(asio::io_context& io) : watch(io), pace(io) {}
    InFlight* head = nullptr;
    InFlight* tail = nullptr;
    asio::steady_timer watch;
    bool watching = false;
    bool aborted = false;
    asio::steady_timer pace;

    std::mutex channel_mu;
    std::vector<metrics::Sample> channel;

    // Lists `f` by its deadline (requests mostly start in deadline order: it goes at the end).
    void add(InFlight* f) {
        auto* after = tail;
        while (after && after->deadline > f->deadline) after = after->prev;
        f->prev = after;
        f->next = after ? after->next : head;
        (f->next ? f->next->prev : tail) = f;
        (after ? after->next : head) = f;
        f->listed = true;
        if (f->deadline != Clock::time_point::max()) watch_earliest();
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
    // The timer waits for the earliest deadline; when it wakes, the requests past theirs end and
    // it waits again for the earliest one left.
    void watch_earliest() {
        if (watching || !head || head->deadline == Clock::time_point::max()) return;
        watching = true;
        watch.expires_at(head->deadline);
        watch.async_wait([this](boost::system::error_code) {
            watching = false;
            if (aborted) return;
            const auto now = Clock::now();
            while (head && head->deadline <= now) end(head, InFlight::Ended::timeout);
            watch_earliest();
        });
    }
    // Every request in flight ends as cancelled, and so does every later one.
    void abort() {
        aborted = true;
        watch.cancel();
        std::vector<InFlight*> all;
        for (auto* f = head; f; f = f->next) all.push_back(f);
        for (auto* f : all) end(f, InFlight::Ended::cancelled);
    }
};

struct Outcome {
    std::optional<engine::pool::LoadResponse> response;
    std::optional<std::string> error_kind;  // a failure of our own making (no response)
    std::uint32_t misses = 0;
};

}  // namespace detail

using namespace detail;

struct RunState {
    LoadPlan plan;
    EventSink sink;
    RunnerOptions options;
    Schedule schedule{{}};
    std::vector<std::shared_ptr<const engine::pool::LoadRequest>> fixed;  // capture flags set
    std::vector<CompiledCaptures> captures;
    std::vector<std::uint32_t> cumulative_weights;

    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::vector<std::unique_ptr<Loop>> loop_state;  // one per loop
    std::vector<std::thread> threads;
    std::unique_ptr<asio::thread_pool> blocking;
    engine::http::TlsConfigCache tls;
    std::vector<std::unique_ptr<engine::pool::LoadPool>> pools;

    Clock::time_point started;
    double started_at_ms = 0;
    std::atomic<int> phase{0};
    std::atomic<std::uint32_t> active{0};
    std::atomic<std::uint32_t> desired_users{0};
    std::unique_ptr<std::atomic<bool>[]> user_running;
    std::uint32_t max_users = 0;

    Signal stop_token, stop_signal, abort_signal;
    std::atomic<bool> collector_stop{false};
    std::atomic<bool> collector_done{false};
    std::atomic<bool> collector_failed{false};
    std::optional<float> peak_cpu;
    std::atomic<bool> released{false};

    // Tracked tasks (the model's driver and its senders).
    std::atomic<std::int64_t> tracked{0};
    std::atomic<bool> tracker_closed{false};

    std::mutex metrics_mu;
    std::optional<metrics::Metrics> metrics;
    std::optional<std::string> stopped_by_threshold;  // under metrics_mu

    std::promise<void> ended;
    std::shared_future<void> ended_future;

    std::size_t worker_count() const { return loops.size(); }
    nanoseconds elapsed() const { return std::max(nanoseconds(0), Clock::now() - started); }

    // From loop `worker`: each loop has a channel of its own, so senders on different loops never
    // meet on a lock.
    void submit(std::size_t worker, metrics::Sample s) {
        {
            auto& l = *loop_state[worker];
            std::lock_guard lock(l.channel_mu);
            if (l.channel.size() < sample_channel_capacity) {
                l.channel.push_back(std::move(s));
                return;
            }
        }
        std::lock_guard lock(metrics_mu);
        fold(s);
    }

    // Under metrics_mu.
    void fold(const metrics::Sample& s) {
        if (options.on_sample) options.on_sample(s);
        metrics->record(s);
    }

    template <class F>
    void spawn_tracked(std::size_t worker, F make_task) {
        tracked.fetch_add(1);
        asio::co_spawn(*loops[worker], make_task(), [this](std::exception_ptr e) {
            if (e) core::log::debug("load", "a load test task ended by an internal fault");
            tracked.fetch_sub(1);
        });
    }
    // The same for a sender whose requests `f` can cancel; `f` lives as long as the task.
    template <class F>
    void spawn_sender(std::size_t worker, std::unique_ptr<InFlight> f, F make_task) {
        tracked.fetch_add(1);
        auto* slot = f.get();
        asio::co_spawn(
            *loops[worker], make_task(slot),
            asio::bind_cancellation_slot(slot->signal.slot(), [this, f = std::move(f)](std::exception_ptr e) {
                if (e) core::log::debug("load", "a load test task ended by an internal fault");
                tracked.fetch_sub(1);
            }));
    }
};

void StopHandle::stop() const {
    if (state_) state_->stop_token.raise();
}

void StopHandle::wait() const {
    if (state_) state_->ended_future.wait();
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

std::optional<float> CpuSampler::sample() {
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
    const auto now = Clock::now();
    const auto ticks = utime + stime;
    std::optional<float> percent;
    if (last_) {
        const double wall = std::chrono::duration<double>(now - last_->second).count();
        const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
        if (wall > 0 && hz > 0)
            percent = static_cast<float>(static_cast<double>(ticks - last_->first) / hz / wall * 100.0);
    }
    last_ = {ticks, now};
    if (percent && (!peak_ || *percent > *peak_)) peak_ = percent;
    return percent;
}

namespace {

std::size_t pick_target(const RunState& st, std::mt19937_64& rng) {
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

metrics::Sample sample_of(std::size_t index, const Outcome& o, Clock::time_point started, const RunState& st) {
    metrics::Sample s;
    s.target = static_cast<std::uint32_t>(index);
    const auto end = Clock::now();
    s.ended = std::max(nanoseconds(0), end - st.started);
    s.latency_us = static_cast<std::uint64_t>(std::max<std::int64_t>(0, (end - started).count() / 1000));
    s.capture_misses = o.misses;
    if (o.error_kind) s.error_kind = o.error_kind;
    if (!o.response) return s;
    const auto& r = *o.response;
    if (r.error) s.error_kind = std::string(engine::http::error_kind_name(r.error->kind));
    s.status = r.status;
    s.new_connection = r.new_connection;
    s.bytes_in = r.bytes_received;
    s.bytes_out = r.bytes_sent;
    s.connect_us = us_of(r.connect_time);
    s.ttfb_us = us_of(r.time_to_first_byte);
    s.transfer_us = us_of(r.download_time);
    if (r.server_timing)
        if (auto ms = metrics::server_timing_ms(*r.server_timing))
            s.server_us = static_cast<std::uint64_t>(*ms * 1000.0);
    return s;
}

// Sends one request of target `index` for a sender on loop `worker`.
core::Task<Outcome> send_load_request(std::shared_ptr<RunState> st, std::size_t worker, Clock::time_point started,
                                      UserValues* values, std::size_t index, InFlight* slot) {
    Outcome out;
    if (index >= st->plan.targets.size()) co_return out;
    const auto& target = st->plan.targets[index];
    const auto& captures = st->captures[index];
    engine::pool::LoadRequest request;
    const auto& fixed = st->fixed[index];
    if (fixed) {
        // Sent as it stands: the pool builds its wire forms once.
    } else if (target.builder) {
        auto rendered = (*target.builder)(*values);
        std::optional<std::string> problem;
        if (!rendered) problem = rendered.error().message;
        else if (auto host = url_host(rendered->url); host && !host_allowed(st->plan, *host)) {
            core::log::debug("load", "load test request not sent: '" + *host + "' was not confirmed for this test");
            out.error_kind = "notAllowed";
        }
        if (problem) {
            core::log::debug("load", "load test request could not be built: " + *problem);
            out.error_kind = "invalidRequest";
        }
        if (out.error_kind) {
            co_await sleep_for(render_failure_pause);
            co_return out;
        }
        request = load_request_of(*rendered);
        request.capture = !captures.empty();
        request.capture_limit = capture_read_limit;
    } else {
        co_return out;
    }

    auto& pool = *st->pools[worker];
    auto& loop = *st->loop_state[worker];
    std::optional<engine::pool::LoadResponse> response;
    // The request runs on this loop under its deadline: the loop's watch ends it as "timeout" when
    // the deadline passes first, the abort signal as "cancelled"; nothing races it per request.
    if (loop.aborted) {
        out.error_kind = "cancelled";
        co_return out;
    }
    if (st->plan.timeout && Clock::now() >= started + *st->plan.timeout) {
        out.error_kind = "timeout";
        co_return out;
    }
    slot->ended = InFlight::Ended::no;
    slot->deadline = st->plan.timeout ? started + *st->plan.timeout : Clock::time_point::max();
    loop.add(slot);
    std::exception_ptr fault;
    try {
        auto sending = fixed ? pool.send_shared(Clock::now(), fixed) : pool.send(std::move(request));
        auto r = co_await std::move(sending);
        response = std::move(r);
    } catch (...) {
        fault = std::current_exception();
    }
    loop.remove(slot);
    if (slot->ended != InFlight::Ended::no) {
        // Ended from outside: whatever the send gave back, the time-out or the abort decides.
        out.error_kind = slot->ended == InFlight::Ended::timeout ? "timeout" : "cancelled";
        response.reset();
        co_await asio::this_coro::reset_cancellation_state();
    } else if (fault) {
        std::rethrow_exception(fault);
    }
    if (response && !response->error && response->captured && !captures.empty())
        out.misses = apply_captures(captures, *response->captured, *values);
    out.response = std::move(response);
    co_return out;
}

nanoseconds think_time(const workspace::LoadTest& t, std::mt19937_64& rng) {
    std::uint64_t ms = t.think_time_ms;
    if (t.think_time_max_ms && *t.think_time_max_ms > ms)
        ms = std::uniform_int_distribution<std::uint64_t>(ms, *t.think_time_max_ms)(rng);
    // Saturated: no stored number overflows the clock.
    return ms > 1'000'000'000'000ULL ? nanoseconds(std::chrono::hours(24 * 365)) : nanoseconds(milliseconds(ms));
}

core::Task<void> virtual_user(std::shared_ptr<RunState> st, std::size_t worker, std::uint32_t index, InFlight* slot) {
    std::mt19937_64 rng(std::random_device{}() ^ index);
    UserValues values;
    if (!st->plan.rows.empty()) values.row = st->plan.rows[index % st->plan.rows.size()];
    st->active.fetch_add(1);
    while (!st->stop_signal.raised() && index < st->desired_users.load()) {
        const auto target = pick_target(*st, rng);
        const auto started = Clock::now();
        auto outcome = co_await send_load_request(st, worker, started, &values, target, slot);
        st->submit(worker, sample_of(target, outcome, started, *st));
        const auto pause = think_time(st->plan.settings, rng);
        if (pause.count() > 0) co_await (sleep_for(pause) || st->stop_signal.wait(worker));
    }
    st->active.fetch_sub(1);
    st->user_running[index].store(false);
}

core::Task<void> virtual_user_driver(std::shared_ptr<RunState> st) {
    const auto end = st->started + st->schedule.planned();
    while (!st->stop_signal.raised() && Clock::now() < end) {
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
        co_await (sleep_for(user_check_period) || st->stop_signal.wait(0));
    }
}

core::Task<void> one_arrival(std::shared_ptr<RunState> st, std::size_t worker, Clock::time_point due, std::uint64_t i,
                             InFlight* slot) {
    std::mt19937_64 rng(i * 0x9E3779B97F4A7C15ULL);
    UserValues values;
    if (!st->plan.rows.empty()) values.row = st->plan.rows[i % st->plan.rows.size()];
    const auto target = pick_target(*st, rng);
    auto outcome = co_await send_load_request(st, worker, due, &values, target, slot);
    st->submit(worker, sample_of(target, outcome, due, *st));
    st->active.fetch_sub(1);
}

// One per loop: loop `worker` of n starts arrivals worker, worker + n, worker + 2n... on itself, so
// an arrival wakes no other thread.
core::Task<void> arrival_driver(std::shared_ptr<RunState> st, std::size_t worker) {
    const auto limit = st->plan.settings.max_in_flight;
    const auto step = st->worker_count();
    auto& pace = st->loop_state[worker]->pace;
    std::mt19937_64 rng(std::random_device{}());
    std::uint64_t n = 0;
    for (std::uint64_t i = worker; !st->stop_signal.raised(); i += step, ++n) {
        // Behind schedule the loop never sleeps: it still lets the loop's other tasks run, often
        // enough that answers give their connections back before a burst of arrivals opens new ones.
        if (n % 16 == 15) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        const auto due_in = st->schedule.arrival_due(i);
        if (!due_in) break;
        const auto due = st->started + *due_in;
        if (due > Clock::now()) {
            // The stop signal cancels this wait (see `stop_pacing`).
            pace.expires_at(due);
            co_await pace.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        if (st->stop_signal.raised()) break;
        if (st->active.load() >= limit) {
            metrics::Sample dropped;
            dropped.target = static_cast<std::uint32_t>(pick_target(*st, rng));
            dropped.dropped = true;
            dropped.ended = st->elapsed();
            st->submit(worker, std::move(dropped));
            continue;
        }
        st->active.fetch_add(1);
        st->spawn_sender(worker, std::make_unique<InFlight>(),
                         [st, worker, due, i](InFlight* slot) { return one_arrival(st, worker, due, i, slot); });
    }
}

// Wakes the arrival drivers' waits once the stop signal is raised.
void stop_pacing(RunState& st) {
    for (std::size_t i = 0; i < st.loops.size(); ++i)
        asio::post(*st.loops[i], [l = st.loop_state[i].get()] { l->pace.cancel(); });
}

// Ends every request in flight on every loop as cancelled.
void abort_requests(RunState& st) {
    for (std::size_t i = 0; i < st.loops.size(); ++i)
        asio::post(*st.loops[i], [l = st.loop_state[i].get()] { l->abort(); });
}

metrics::LoadLiveStatus live_status(RunState& st, int phase, nanoseconds elapsed, std::optional<float> cpu) {
    metrics::LoadLiveStatus s;
    s.phase = static_cast<metrics::LoadPhase>(phase);
    s.elapsed_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(elapsed).count());
    s.planned_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(st.schedule.planned()).count());
    s.active = st.active.load();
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

std::function<double(std::uint32_t)> level_of_second(const RunState& st) {
    return [&st](std::uint32_t second) {
        return st.schedule.level_at(std::chrono::milliseconds(std::uint64_t{second} * 1000 + 500));
    };
}

void drain_channel(RunState& st) {
    std::vector<metrics::Sample> batch;
    for (auto& l : st.loop_state) {
        std::vector<metrics::Sample> taken;
        {
            std::lock_guard lock(l->channel_mu);
            taken.swap(l->channel);
        }
        if (batch.empty()) batch.swap(taken);
        else batch.insert(batch.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    }
    if (batch.empty()) return;
    std::lock_guard lock(st.metrics_mu);
    for (const auto& s : batch) st.fold(s);
}

core::Task<void> live_collector(std::shared_ptr<RunState> st) {
    CpuSampler cpu;
    auto next_tick = Clock::now();
    while (!st->collector_stop.load()) {
        drain_channel(*st);
        if (Clock::now() >= next_tick) {
            next_tick += status_period;
            const auto now_cpu = cpu.sample();
            const auto elapsed = st->elapsed();
            int phase = st->phase.load();
            if (phase == 1 && st->stop_token.raised()) phase = 2;
            metrics::LoadLiveStatus status;
            bool abort = false;
            {
                std::lock_guard lock(st->metrics_mu);
                const auto whole = static_cast<std::uint32_t>(std::min<std::int64_t>(
                    std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), UINT32_MAX));
                if (phase == 1) st->metrics->finish_timeline(whole, st->active.load(), level_of_second(*st));
                if (phase == 1 && !st->stop_token.raised())
                    if (auto label = st->metrics->abort_check(elapsed)) {
                        st->stopped_by_threshold = *label;
                        abort = true;
                    }
                status = live_status(*st, phase, elapsed, now_cpu);
            }
            if (st->released.load()) st->sink(RunEvent{std::move(status), std::nullopt});
            if (abort) {
                core::log::debug("load", "a threshold failed for its abortAfterSecs: stopping the load test");
                st->stop_token.raise();
            }
        }
        co_await sleep_for(collect_period);
    }
    drain_channel(*st);
    st->peak_cpu = cpu.peak();
}

// Waits until no tracked task is left or `limit` has passed; true when none is left.
core::Task<bool> wait_tracked(std::shared_ptr<RunState> st, nanoseconds limit) {
    const auto until = Clock::now() + limit;
    while (st->tracked.load() > 0 && Clock::now() < until) co_await sleep_for(milliseconds(10));
    co_return st->tracked.load() == 0;
}

core::Task<void> run_driver(std::shared_ptr<RunState> st) {
    while (!st->released.load()) co_await sleep_for(milliseconds(1));
    asio::co_spawn(*st->loops[0], live_collector(st), [st](std::exception_ptr e) {
        if (e) st->collector_failed.store(true);
        st->collector_done.store(true);
    });
    st->phase.store(1);
    if (st->plan.settings.model == workspace::LoadModel::virtual_users)
        st->spawn_tracked(0, [st] { return virtual_user_driver(st); });
    else
        for (std::size_t w = 0; w < st->worker_count(); ++w)
            st->spawn_tracked(w, [st, w] { return arrival_driver(st, w); });

    const auto planned = st->schedule.planned();
    co_await (sleep_until(st->started + planned) || st->stop_token.wait(0));
    const bool stopped_early = st->stop_token.raised();

    auto elapsed = st->elapsed();
    const auto measured = std::min(elapsed, planned);
    // Requests that ended before now belong in the seconds about to close.
    drain_channel(*st);
    {
        std::lock_guard lock(st->metrics_mu);
        const auto whole = static_cast<std::uint32_t>(
            std::min<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(measured).count(), UINT32_MAX));
        st->metrics->finish_timeline(whole, st->active.load(), level_of_second(*st));
        st->metrics->set_measured_end(measured);
    }

    st->phase.store(2);
    st->stop_signal.raise();
    stop_pacing(*st);
    st->tracker_closed.store(true);
    nanoseconds drain = st->options.drain_limit;
    if (st->plan.timeout && *st->plan.timeout < drain) drain = *st->plan.timeout;
    if (!co_await wait_tracked(st, drain)) {
        st->abort_signal.raise();
        abort_requests(*st);
        co_await wait_tracked(st, st->options.abort_grace);
    }

    st->collector_stop.store(true);
    while (!st->collector_done.load()) co_await sleep_for(milliseconds(5));
    drain_channel(*st);
    {
        // The last, partial second and the requests that ended in the wind-down count in the
        // totals: they get their seconds too.
        std::lock_guard lock(st->metrics_mu);
        st->metrics->finish_open_seconds(st->active.load(), level_of_second(*st));
    }

    metrics::SummaryInputs in;
    if (st->collector_failed.load()) in.error = "Live updates stopped because of an internal error";
    else in.peak_cpu = st->peak_cpu;
    in.elapsed = measured;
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
void supervise(std::shared_ptr<RunState> st) {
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
                st->metrics->finish_open_seconds(st->active.load(), level_of_second(*st));
                summary = metrics::build_summary(*st->metrics, in);
            }
            st->sink(RunEvent{std::nullopt, std::move(summary)});
        }
        driver_done.set_value();
    });
    driver_future.wait();
    // Tasks left after the wind-down end once their operations were cancelled.
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (st->tracked.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(10));
    for (auto& io : st->loops) io->stop();
    for (auto& t : st->threads) t.join();
    st->pools.clear();
    st->loop_state.clear();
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
    auto st = std::make_shared<RunState>();
    st->plan = std::move(plan);
    st->sink = std::move(sink);
    st->options = options;
    st->schedule = Schedule(st->plan.settings.stages);
    std::uint32_t sum = 0;
    for (const auto& t : st->plan.targets) {
        auto compiled = compile_captures(t.captures);
        if (!compiled) return std::unexpected(format_label_error(t.name, compiled.error()));
        st->captures.push_back(std::move(*compiled));
        if (t.fixed) {
            auto copy = std::make_shared<engine::pool::LoadRequest>(*t.fixed);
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
    pool_options.tls_files.verify_tls = !st->plan.insecure;
    if (st->plan.settings.http_version) pool_options.http_version = *st->plan.settings.http_version;
    for (std::size_t i = 0; i < threads; ++i) {
        st->loops.push_back(std::make_unique<asio::io_context>(1));
        st->loop_state.push_back(std::make_unique<Loop>(*st->loops.back()));
        st->pools.push_back(std::make_unique<engine::pool::LoadPool>(st->tls, *st->blocking, pool_options));
    }
    st->stop_token.init(st->loops);
    st->stop_signal.init(st->loops);
    st->abort_signal.init(st->loops);
    st->ended_future = st->ended.get_future().share();

    st->started = Clock::now();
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
    st->released.store(true);
    return StopHandle(st);
}

}  // namespace tavrel::load::run
