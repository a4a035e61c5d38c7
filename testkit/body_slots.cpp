#include "testkit/body_slots.hpp"

#include <algorithm>

#include "core/runtime/channel.hpp"

namespace tavrel::testkit {

struct BodySlots::Waiter {
    core::runtime::Doorbell bell;
    bool granted = false;  // set under the lock by `release`, before it rings
};

BodySlots::BodySlots(std::size_t slots) : free_(slots) {}
BodySlots::~BodySlots() = default;

core::Task<bool> BodySlots::acquire() {
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(mutex_);
        if (free_ > 0) {
            --free_;
            co_return true;
        }
        waiting_.push_back(waiter);
    }
    const bool rung = co_await waiter->bell.wait();
    {
        std::lock_guard lock(mutex_);
        if (!waiter->granted) {
            std::erase(waiting_, waiter);
            co_return false;
        }
        if (rung) co_return true;
    }
    // Cancelled just as the slot came: it is not this caller's to keep.
    release();
    co_return false;
}

void BodySlots::release() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            ++free_;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
        next->granted = true;
    }
    next->bell.ring();
}

}  // namespace tavrel::testkit
