// Stand-in for the check side until it lands: the passes find nothing to mark, the ticker only
// waits for its lab to end, and the pass-waiting lab methods answer as if no check held.
#include "api/academy/check_pass.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "api/academy/lab_lock.hpp"
#include "api/academy/lab_state.hpp"
#include "api/academy/lab_steps.hpp"
#include "api/academy/state.hpp"
#include "api/api.hpp"
#include "api/params/academy.hpp"
#include "api/params/read_params.hpp"

namespace tavrel::api::academy {

struct CheckPassState {
    explicit CheckPassState(boost::asio::thread_pool& pool) : lock(pool) {}
    LabLock lock;
};

std::shared_ptr<CheckPassState> make_check_pass_state(boost::asio::thread_pool& pool) {
    return std::make_shared<CheckPassState>(pool);
}

core::Task<void> run_check_pass(std::shared_ptr<Api>, bool, bool) { co_return; }

core::Task<void> run_check_pass_now(std::shared_ptr<Api> api, bool allow_probe, bool allow_saved) {
    co_await run_check_pass(std::move(api), allow_probe, allow_saved);
}

namespace {
core::Task<void> ticker(std::shared_ptr<Api>, core::runtime::CancelToken cancel) { co_await cancel.wait(); }
}  // namespace

core::Task<void> spawn_lab_ticker(std::shared_ptr<Api> api, core::runtime::CancelToken cancel) {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(boost::asio::make_strand(executor), ticker(std::move(api), std::move(cancel)),
                          boost::asio::detached);
}

core::Task<ApiResult> check_method(std::shared_ptr<Api> api) {
    auto view = lab_status_view(*api);
    if (!view) co_return nullptr;
    co_return rec::to_value(*view);
}

core::Task<ApiResult> answer_method(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<params::AcademyAnswerParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto step = current_lab_step(*api, p->step);
    if (!step) co_return std::unexpected(step.error());
    api->academy().lab().with_slot([&](std::optional<ActiveLab>& lab) {
        if (lab) lab->set_answer(p->step, p->value);
    });
    results::AnswerResult out;
    out.lab = lab_status_view(*api);
    co_return rec::to_value(out);
}

core::Task<ApiResult> do_step_method(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<params::StepParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto step = current_lab_step(*api, p->step);
    if (!step) co_return std::unexpected(step.error());
    auto view = lab_status_view(*api);
    if (!view) co_return nullptr;
    co_return rec::to_value(*view);
}

}  // namespace tavrel::api::academy
