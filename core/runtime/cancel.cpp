#include "core/runtime/cancel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel::core::runtime {

namespace asio = boost::asio;
using Waker = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Every waiter has a channel of its own; cancelling closes them all, which completes their
// pending receives. Channels are safe to close from any thread.
//
// Callbacks are kept under the number of their registration. Cancelling takes them out one at a
// time and runs each outside the lock, noting which one runs on which thread, so a registration
// dropped meanwhile either finds its callback still listed (and removes it) or waits for the
// running one to finish.
struct CancelToken::State {
    std::mutex mu;
    bool done = false;
    std::vector<std::shared_ptr<Waker>> waiters;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    std::uint64_t next_callback = 1;
    std::uint64_t running = 0;  // the number of the callback being run; 0 when none
    std::thread::id running_on;
    std::condition_variable ran;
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
        std::vector<std::weak_ptr<State>> kids;
        {
            std::lock_guard lock(mu);
            if (done) return;
            done = true;
            wake.swap(waiters);
            kids.swap(children);
        }
        stop.request_stop();
        for (auto& w : wake) w->close();
        run_callbacks();
        for (auto& k : kids)
            if (auto s = k.lock()) s->cancel();
    }

    // Once `done` is set nothing is added, so this drains the list.
    void run_callbacks() {
        std::unique_lock lock(mu);
        while (!callbacks.empty()) {
            auto node = callbacks.extract(callbacks.begin());
            running = node.key();
            running_on = std::this_thread::get_id();
            lock.unlock();
            {
                // Declared first, so the callback and what it holds are gone before a drop
                // waiting for it is let go.
                struct Finished {
                    State& s;
                    ~Finished() {
                        std::lock_guard relock(s.mu);
                        s.running = 0;
                        s.ran.notify_all();
                    }
                } finished{*this};
                auto f = std::move(node.mapped());
                node = {};
                f();
            }
            lock.lock();
        }
    }

    void drop(std::uint64_t id) {
        std::function<void()> gone;  // destroyed outside the lock: what it holds may drop more
        std::unique_lock lock(mu);
        if (auto it = callbacks.find(id); it != callbacks.end()) {
            gone = std::move(it->second);
            callbacks.erase(it);
        } else if (running == id && running_on != std::this_thread::get_id()) {
            ran.wait(lock, [&] { return running != id; });
        }
        lock.unlock();
    }
};

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
    if (this != &o) {
        reset();
        state_ = std::move(o.state_);
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

void CancelRegistration::reset() noexcept {
    const auto id = std::exchange(id_, 0);
    auto state = std::exchange(state_, {}).lock();
    if (id != 0 && state) state->drop(id);
}

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const { state_->cancel(); }

CancelRegistration CancelToken::on_cancel(std::function<void()> f) const {
    {
        std::lock_guard lock(state_->mu);
        if (!state_->done) {
            const auto id = state_->next_callback++;
            state_->callbacks.emplace(id, std::move(f));
            return CancelRegistration(state_, id);
        }
    }
    f();
    return {};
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
