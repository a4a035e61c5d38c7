#pragma once
// A counting semaphore served in arrival order; a waiter that gives up passes a permit it was
// just granted on to the next one. With one permit it is the asynchronous mutex of the bridge.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <deque>
#include <memory>
#include <mutex>

#include "core/runtime/cancel.hpp"
#include "core/runtime/channel.hpp"
#include "core/task.hpp"

namespace tavrel::mcp {

class AsyncSemaphore {
public:
    explicit AsyncSemaphore(std::size_t n) : free_(n) {}

    struct Waiter {
        core::runtime::Doorbell bell;
        bool granted = false;
        bool abandoned = false;
    };

    // A permit when one is free and nobody waits; never waits.
    bool try_acquire() {
        std::lock_guard lock(mutex_);
        if (free_ == 0 || !waiters_.empty()) return false;
        --free_;
        return true;
    }

    // True with a permit held; false when `cancel` came first. A cancelled acquire holds nothing:
    // one whose token is already cancelled takes no permit, free or not, and a waiter whose token
    // fires gives up even when a permit reached it in the same turn (it goes to the next one).
    core::Task<bool> acquire(core::runtime::CancelToken cancel) {
        if (cancel.cancelled()) co_return false;
        auto waiter = std::make_shared<Waiter>();
        {
            std::lock_guard lock(mutex_);
            if (free_ > 0 && waiters_.empty()) {
                --free_;
                co_return true;
            }
            waiters_.push_back(waiter);
        }
        for (;;) {
            if (cancel.cancelled()) break;
            {
                std::lock_guard lock(mutex_);
                if (waiter->granted) co_return true;
            }
            auto rung = waiter->bell.wait();
            auto cancelled = cancel.wait();
            using namespace boost::asio::experimental::awaitable_operators;
            auto won = co_await (std::move(rung) || std::move(cancelled));
            if (won.index() == 1) break;
        }
        bool pass_on = false;
        {
            std::lock_guard lock(mutex_);
            if (waiter->granted) pass_on = true;
            else waiter->abandoned = true;
        }
        if (pass_on) release();
        co_return false;
    }

    void release() {
        std::shared_ptr<Waiter> next;
        {
            std::lock_guard lock(mutex_);
            while (!waiters_.empty()) {
                auto w = waiters_.front();
                waiters_.pop_front();
                if (w->abandoned) continue;
                w->granted = true;
                next = std::move(w);
                break;
            }
            if (!next) ++free_;
        }
        if (next) next->bell.ring();
    }

private:
    std::mutex mutex_;
    std::size_t free_;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace tavrel::mcp
