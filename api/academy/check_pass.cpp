// The check pass: the one procedure that marks lab steps done. It evaluates the pending steps of
// the running lab in order, records each that holds in the progress, finishes the lab after its
// last step, and tells the front end. Passes run one at a time, one for each request, in the
// order they were asked for, each with the switches its requester gave.
#include "api/academy/check_pass.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>

#include "academy/progress.hpp"
#include "academy/progress_store_async.hpp"
#include "api/academy/do_step.hpp"
#include "api/academy/lab_core.hpp"
#include "api/academy/lab_state.hpp"
#include "api/academy/lab_steps.hpp"
#include "api/academy/practice_workspace.hpp"
#include "api/academy/progress_view.hpp"
#include "api/academy/state.hpp"
#include "api/academy/step_checks.hpp"
#include "api/params/academy.hpp"
#include "api/params/read_params.hpp"
#include "api/send/state.hpp"
#include "core/log/log.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/offload.hpp"

namespace tavrel::api::academy {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using ::tavrel::academy::Rewards;
using ::tavrel::academy::Today;

struct CheckPassState {
    struct Asked {
        bool allow_probe = false;
        bool allow_saved = false;
        std::uint64_t number = 0;
    };
    std::mutex mu;
    bool running = false;        // a driver task runs passes
    std::deque<Asked> waiting;   // the passes asked for behind the one that runs, in order
    std::uint64_t asked = 0;     // number of the pass last asked for
    std::uint64_t started = 0;   // number of the pass last started
    std::uint64_t finished = 0;  // number of the pass last finished
    core::runtime::ChangeSignal done;
};

std::shared_ptr<CheckPassState> make_check_pass_state(boost::asio::thread_pool&) {
    return std::make_shared<CheckPassState>();
}

namespace {

constexpr auto kTick = std::chrono::seconds(1);

struct Marked {
    bool any = false;
    bool last = false;  // the lab's last step is done
};

// Steps 0.. of the pass: the first pending step's checks with the pass's switches, every later
// one with both on; stops at the first step that does not hold.
core::Task<void> check_pass_body(std::shared_ptr<LabCore> api, bool allow_probe, bool allow_saved) {
    auto& lab_state = api->academy().lab();
    auto course = api->academy().course();
    if (!course) co_return;
    auto ws = api->workspace_snapshot();
    if (!ws || !is_practice_workspace(*api, ws->root)) co_return;

    std::optional<CheckContext> context;
    std::string lesson_id;
    std::uint64_t generation = 0;
    std::size_t first = 0;
    const bool pending = lab_state.with_slot([&](std::optional<ActiveLab>& lab) {
        if (!lab) return false;
        lesson_id = lab->lesson_id;
        generation = lab->generation;
        context = CheckContext::from_lab(*lab, api, *ws);
        const auto it =
            std::find_if(lab->steps.begin(), lab->steps.end(), [](const LabStepState& s) { return !s.done; });
        first = static_cast<std::size_t>(it - lab->steps.begin());
        return it != lab->steps.end();
    });
    if (!pending) co_return;
    auto lesson = api->academy().find_lesson(lesson_id);
    if (!lesson || !(*lesson)->lab) co_return;
    const auto& steps = (*lesson)->lab->steps;

    auto& pool = api->send_state().blocking();
    auto& store = api->academy().progress();
    const Today now = today(*api);
    Rewards rewards;
    bool recorded = false;
    std::size_t i = first;
    for (; i < steps.size(); ++i) {
        const bool probe = i == first ? allow_probe : true;
        const bool saved = i == first ? allow_saved : true;
        auto check = evaluate_check(i, steps[i].check, *context, probe, saved);
        const bool held = co_await std::move(check);
        if (!held) break;
        std::optional<bool> assisted = lab_state.with_slot([&](std::optional<ActiveLab>& lab) -> std::optional<bool> {
            if (!lab || lab->generation != generation || i >= lab->steps.size()) return std::nullopt;
            lab->steps[i].done = true;
            return lab->steps[i].assisted;
        });
        if (!assisted) co_return;  // stopped or replaced meanwhile: nothing more is recorded or told
        auto change = [&lesson_id, step = static_cast<std::uint32_t>(i), a = *assisted, &now, &rewards](
                          ::tavrel::academy::Progress& p) { p.record_step_done(lesson_id, step, a, now, rewards); };
        auto record = ::tavrel::academy::with_progress_on(pool, store, std::move(change));
        co_await std::move(record);
        recorded = true;
    }
    if (!recorded) co_return;
    if (i == steps.size()) {
        struct Finish {
            std::uint32_t hints = 0;
            bool assisted = false;
            std::int64_t seconds = 0;
        };
        auto finish = lab_state.with_slot([&](std::optional<ActiveLab>& lab) -> std::optional<Finish> {
            if (!lab || lab->generation != generation || lab->finished) return std::nullopt;
            lab->finished = true;
            lab_state.running.store(false);
            lab->cancel.cancel();
            Finish f;
            for (const auto& s : lab->steps) {
                f.hints += s.hints;
                f.assisted = f.assisted || s.assisted;
            }
            f.seconds = (now.now_ms - lab->started_at) / 1000;
            return f;
        });
        if (finish) {
            const auto* c = *course;
            const auto* l = *lesson;
            auto job = [&store, c, l, f = *finish, &now, &rewards] {
                store.lab_done(*c, *l, f.hints, f.assisted,
                               static_cast<std::uint64_t>(std::max<std::int64_t>(f.seconds, 0)), now, rewards);
            };
            auto task = core::offload(pool, std::move(job));
            co_await std::move(task);
        }
    }
    auto emit = [&api, &rewards] { emit_academy_event(*api, std::move(rewards)); };
    auto task = core::offload(pool, std::move(emit));
    co_await std::move(task);
}

// Runs passes until none is asked for; each finished pass wakes its waiters.
core::Task<void> drive_passes(std::shared_ptr<LabCore> api, bool allow_probe, bool allow_saved, std::uint64_t number) {
    auto& s = api->academy().lab().check_pass();
    for (;;) {
        try {
            auto pass = check_pass_body(api, allow_probe, allow_saved);
            co_await std::move(pass);
        } catch (const std::exception& e) {
            log::error("academy", std::string("a check pass failed: ") + e.what());
        } catch (...) {
            log::error("academy", "a check pass failed");
        }
        bool more = false;
        {
            std::lock_guard lock(s.mu);
            s.finished = number;
            more = !s.waiting.empty();
            if (!more) {
                s.running = false;
            } else {
                const auto next = s.waiting.front();
                s.waiting.pop_front();
                allow_probe = next.allow_probe;
                allow_saved = next.allow_saved;
                number = s.started = next.number;
            }
        }
        s.done.notify();
        if (!more) co_return;
    }
}

// Asks for a pass of its own that starts after this call and gives its number: a new driver when
// none runs, else a place behind the passes asked for before. Never waits.
std::uint64_t ask_for_pass(std::shared_ptr<LabCore> api, const asio::any_io_executor& ex, bool allow_probe,
                           bool allow_saved) {
    auto& s = api->academy().lab().check_pass();
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(s.mu);
        ticket = ++s.asked;
        if (s.running) {
            s.waiting.push_back({allow_probe, allow_saved, ticket});
            return ticket;
        }
        s.running = true;
        s.started = ticket;
    }
    // Deferred: the driver starts once the asking handler is done (an rpc call's result is then on
    // its way), on the same thread, so a call's pass neither lengthens it nor wakes another thread.
    asio::defer(ex, [api = std::move(api), ex, allow_probe, allow_saved, ticket]() mutable {
        asio::co_spawn(asio::make_strand(ex), drive_passes(std::move(api), allow_probe, allow_saved, ticket),
                       asio::detached);
    });
    return ticket;
}

core::Task<void> lab_ticker(std::shared_ptr<LabCore> api, core::runtime::CancelToken cancel) {
    // The application object's clock: a test moves a lab's time on by hand.
    const auto clock = api->clock();
    for (auto next = clock->now() + kTick;; next = clock->now() + kTick) {
        auto cancelled = cancel.wait();
        auto ticked = clock->wait_until(next);
        auto woke = co_await (std::move(cancelled) || std::move(ticked));
        if (woke.index() == 0 || cancel.cancelled()) co_return;
        auto pass = run_check_pass(api, false, false);
        co_await std::move(pass);
    }
}

ApiResult lab_view_json(LabCore& api) {
    auto view = lab_status_view(api);
    if (!view) return nullptr;
    return rec::to_value(*view);
}

core::Task<std::expected<void, ApiError>> do_step_task(std::shared_ptr<LabCore> api, std::uint64_t step) {
    auto run = run_do_step(std::move(api), step);
    co_return co_await std::move(run);
}

}  // namespace

core::Task<void> run_check_pass(std::shared_ptr<LabCore> api, bool allow_probe, bool allow_saved) {
    auto& lab = api->academy().lab();
    if (!lab.running.load()) co_return;
    auto& s = lab.check_pass();
    auto ex = co_await asio::this_coro::executor;
    const auto ticket = ask_for_pass(api, ex, allow_probe, allow_saved);
    for (;;) {
        const auto seen = s.done.version();
        {
            std::lock_guard lock(s.mu);
            if (s.finished >= ticket) co_return;
        }
        co_await s.done.wait_past(seen);
    }
}

std::uint64_t check_passes_started(LabCore& api) {
    auto& s = api.academy().lab().check_pass();
    std::lock_guard lock(s.mu);
    return s.started;
}

core::Task<void> run_check_pass_now(std::shared_ptr<LabCore> api, bool allow_probe, bool allow_saved) {
    auto pass = run_check_pass(std::move(api), allow_probe, allow_saved);
    co_await std::move(pass);
}

core::Task<void> spawn_lab_ticker(std::shared_ptr<LabCore> api, core::runtime::CancelToken cancel) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(asio::make_strand(ex), lab_ticker(std::move(api), std::move(cancel)), asio::detached);
}

core::Task<ApiResult> check_method(std::shared_ptr<LabCore> api) {
    auto pass = run_check_pass_now(api, true, true);
    co_await std::move(pass);
    co_return lab_view_json(*api);
}

core::Task<ApiResult> answer_method(std::shared_ptr<LabCore> api, Json params) {
    auto p = read_params<params::AcademyAnswerParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto step = current_lab_step(*api, p->step);
    if (!step) co_return std::unexpected(step.error());
    api->academy().lab().with_slot([&](std::optional<ActiveLab>& lab) {
        if (lab) lab->set_answer(p->step, p->value);
    });
    auto pass = run_check_pass_now(api, true, true);
    co_await std::move(pass);
    results::AnswerResult out;
    out.correct = api->academy().lab().with_slot(
        [&](std::optional<ActiveLab>& lab) { return lab && p->step < lab->steps.size() && lab->steps[p->step].done; });
    out.lab = lab_status_view(*api);
    co_return rec::to_value(out);
}

core::Task<ApiResult> do_step_method(std::shared_ptr<LabCore> api, Json params) {
    auto p = read_params<params::StepParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ex = co_await asio::this_coro::executor;
    // A task of its own: it runs to its end also when the caller goes away.
    std::expected<void, ApiError> done;
    try {
        auto task = asio::co_spawn(asio::make_strand(ex), do_step_task(api, p->step), asio::use_awaitable);
        done = co_await std::move(task);
    } catch (const std::exception& e) {
        co_return std::unexpected(ApiError::background_failed(e.what()));
    }
    if (!done) co_return std::unexpected(done.error());
    co_return lab_view_json(*api);
}

}  // namespace tavrel::api::academy
