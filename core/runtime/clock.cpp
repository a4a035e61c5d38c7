#include "core/runtime/clock.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrel::core::runtime {

namespace asio = boost::asio;

namespace {

class SteadyClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    Task<void> wait_until(time_point when) const override {
        asio::steady_timer timer(co_await asio::this_coro::executor, when);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
};

using Waker = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

}  // namespace

const std::shared_ptr<const Clock>& real_clock() {
    static const std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>();
    return clock;
}

// Every wait has a channel of its own; a wait falls due when `advance` closes its channel, which
// completes the pending receive on the waiter's own executor. Channels are safe to close from any
// thread.
struct ManualClock::State {
    struct Waiter {
        time_point when;
        std::shared_ptr<Waker> waker;
    };
    mutable std::mutex mu;
    std::condition_variable armed;
    time_point now = std::chrono::steady_clock::now();
    std::vector<Waiter> waiters;
};

ManualClock::ManualClock() : state_(std::make_shared<State>()) {}
ManualClock::~ManualClock() = default;

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(state_->mu);
    return state_->now;
}

Task<void> ManualClock::wait_until(time_point when) const {
    auto state = state_;  // the frame keeps the clock's state alive whatever happens to the clock
    auto waker = std::make_shared<Waker>(co_await asio::this_coro::executor, 0);
    {
        std::lock_guard lock(state->mu);
        if (state->now >= when) co_return;
        state->waiters.push_back({when, waker});
    }
    state->armed.notify_all();
    co_await waker->async_receive(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(state->mu);
    std::erase_if(state->waiters, [&](const State::Waiter& w) { return w.waker == waker; });
}

void ManualClock::advance(duration d) {
    std::vector<std::shared_ptr<Waker>> due;
    {
        std::lock_guard lock(state_->mu);
        state_->now += d;
        const auto now = state_->now;
        std::erase_if(state_->waiters, [&](const State::Waiter& w) {
            if (w.when > now) return false;
            due.push_back(w.waker);
            return true;
        });
    }
    for (auto& w : due) w->close();
}

std::size_t ManualClock::waiting() const {
    std::lock_guard lock(state_->mu);
    return state_->waiters.size();
}

bool ManualClock::wait_for_waiting(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mu);
    return state_->armed.wait_for(lock, limit, [&] { return state_->waiters.size() >= n; });
}

}  // namespace tavrel::core::runtime
