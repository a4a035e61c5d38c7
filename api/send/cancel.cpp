#include "api/send/cancel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <vector>

namespace tavrel::api::send {

namespace asio = boost::asio;
using Waker = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Every waiter has a channel of its own; cancelling closes them all, which completes their
// pending receives. Channels are safe to close from any thread.
struct CancelToken::State {
    std::mutex mu;
    bool done = false;
    std::vector<std::shared_ptr<Waker>> waiters;
    std::vector<std::function<void()>> callbacks;

    bool add(const std::shared_ptr<Waker>& w) {
        std::lock_guard lock(mu);
        if (done) return false;
        waiters.push_back(w);
        return true;
    }
    void remove(const std::shared_ptr<Waker>& w) {
        std::lock_guard lock(mu);
        std::erase(waiters, w);
    }
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    std::vector<std::shared_ptr<Waker>> wake;
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(state_->mu);
        if (state_->done) return;
        state_->done = true;
        wake.swap(state_->waiters);
        callbacks.swap(state_->callbacks);
    }
    for (auto& w : wake) w->close();
    for (auto& f : callbacks) f();
}

void CancelToken::on_cancel(std::function<void()> f) const {
    {
        std::lock_guard lock(state_->mu);
        if (!state_->done) {
            state_->callbacks.push_back(std::move(f));
            return;
        }
    }
    f();
}

bool CancelToken::cancelled() const {
    std::lock_guard lock(state_->mu);
    return state_->done;
}

core::Task<void> CancelToken::wait() const {
    auto state = state_;  // the frame keeps the flag alive whatever happens to the token
    auto waker = std::make_shared<Waker>(co_await asio::this_coro::executor, 0);
    if (!state->add(waker)) co_return;
    co_await waker->async_receive(asio::as_tuple(asio::use_awaitable));
    state->remove(waker);
}

}  // namespace tavrel::api::send
