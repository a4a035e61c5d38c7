#include "app/shell/quit_guard.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/as_tuple.hpp>

#include "api/api.hpp"

namespace tavrel::app {
namespace {

class ApiWork final : public RunningWork {
public:
    explicit ApiWork(std::shared_ptr<api::Api> api) : api_(std::move(api)) {}
    std::size_t running_servers() const override { return api_->running_server_count(); }
    bool load_run_active() const override { return api_->load_run_active(); }
    void stop_all_servers() override { api_->stop_all_servers(); }
    void stop_load_run() override { api_->stop_load_run(); }

private:
    std::shared_ptr<api::Api> api_;
};

}  // namespace

std::shared_ptr<RunningWork> api_work(std::shared_ptr<api::Api> api) {
    return std::make_shared<ApiWork>(std::move(api));
}

api::events::ApiEvent quit_requested_event(std::size_t running, bool load_test) {
    return api::events::QuitRequested{static_cast<std::uint32_t>(running), load_test};
}

bool must_hold_quit(bool quitting, const RunningWork* work, api::EventSink* events) {
    if (quitting || !work) return false;
    // Servers first: the load run is not looked at when one runs (each read takes its own lock).
    if (work->running_servers() == 0 && !work->load_run_active()) return false;
    if (events) events->emit(quit_requested_event(work->running_servers(), work->load_run_active()));
    return true;
}

core::Task<bool> stop_work_and_wait(std::shared_ptr<RunningWork> work, QuitWait wait) {
    work->stop_all_servers();
    work->stop_load_run();
    const auto deadline = std::chrono::steady_clock::now() + wait.deadline;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        if (!work->load_run_active()) co_return true;
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        timer.expires_after(wait.poll);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

}  // namespace tavrel::app
