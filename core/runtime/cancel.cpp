#include "core/runtime/cancel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <vector>

namespace tavrel::core::runtime {

namespace asio = boost::asio;
using Waker = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Every waiter has a channel of its own; cancelling closes them all, which completes their
// pending receives. Channels are safe to close from any thread.
struct CancelToken::State {
    std::mutex mu;
    bool done = false;
    std::vector<std::shared_ptr<Waker>> waiters;
    std::vector<std::function<void()>> callbacks;
    std::vector<std::weak_ptr<State>> children;
    // A child keeps its parent's state alive: a token between two others may be dropped while
    // the outer ones live, and a cancel of the root must still reach the leaf through it.
    std::shared_ptr<State> parent;
    std::stop_source stop;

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
    void cancel() {
        std::vector<std::shared_ptr<Waker>> wake;
        std::vector<std::function<void()>> run;
        std::vector<std::weak_ptr<State>> kids;
        {
            std::lock_guard lock(mu);
            if (done) return;
            done = true;
            wake.swap(waiters);
            run.swap(callbacks);
            kids.swap(children);
        }
        stop.request_stop();
        for (auto& w : wake) w->close();
        for (auto& f : run) f();
        for (auto& k : kids)
            if (auto s = k.lock()) s->cancel();
    }
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const { state_->cancel(); }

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

CancelToken CancelToken::child() const {
    CancelToken kid;
    {
        std::lock_guard lock(state_->mu);
        if (!state_->done) {
            // Children already gone are dropped here, so a long-lived parent that grows many
            // short-lived children (one per periodic sender) keeps a short list.
            std::erase_if(state_->children, [](const auto& w) { return w.expired(); });
            state_->children.push_back(kid.state_);
            kid.state_->parent = state_;
            return kid;
        }
    }
    kid.cancel();
    return kid;
}

std::stop_token CancelToken::stop_token() const { return state_->stop.get_token(); }

bool CancelToken::cancelled() const {
    std::lock_guard lock(state_->mu);
    return state_->done;
}

Task<void> CancelToken::wait() const {
    auto state = state_;  // the frame keeps the flag alive whatever happens to the token
    auto waker = std::make_shared<Waker>(co_await asio::this_coro::executor, 0);
    if (!state->add(waker)) co_return;
    co_await waker->async_receive(asio::as_tuple(asio::use_awaitable));
    state->remove(waker);
}

struct ChangeSignal::State {
    std::mutex mu;
    std::uint64_t version = 0;
    std::vector<std::shared_ptr<Waker>> waiters;
};

ChangeSignal::ChangeSignal() : state_(std::make_shared<State>()) {}
ChangeSignal::~ChangeSignal() = default;

std::uint64_t ChangeSignal::version() const {
    std::lock_guard lock(state_->mu);
    return state_->version;
}

void ChangeSignal::notify() {
    std::vector<std::shared_ptr<Waker>> wake;
    {
        std::lock_guard lock(state_->mu);
        ++state_->version;
        wake.swap(state_->waiters);
    }
    for (auto& w : wake) w->close();
}

Task<void> ChangeSignal::wait_past(std::uint64_t seen) {
    auto state = state_;
    auto waker = std::make_shared<Waker>(co_await asio::this_coro::executor, 0);
    {
        std::lock_guard lock(state->mu);
        if (state->version != seen) co_return;
        state->waiters.push_back(waker);
    }
    co_await waker->async_receive(asio::as_tuple(asio::use_awaitable));
    std::lock_guard lock(state->mu);
    std::erase(state->waiters, waker);
}

}  // namespace tavrel::core::runtime
