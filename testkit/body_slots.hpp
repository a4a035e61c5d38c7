#pragma once
// The slots of the requests that buffer a whole body at once; the others wait for one, first come
// first served. A slot that is given back goes straight to the longest waiter, so no newcomer
// takes it in between and no wake-up is lost.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "core/task.hpp"

namespace tavrel::testkit {

class BodySlots {
public:
    explicit BodySlots(std::size_t slots);
    ~BodySlots();
    // True once the caller holds a slot, which it gives back with `release`; false when its wait
    // was cancelled first, and then it holds none (a slot handed over at that moment goes on to
    // the next waiter).
    core::Task<bool> acquire();
    // Gives a held slot back.
    void release();

private:
    struct Waiter;
    std::mutex mutex_;
    std::size_t free_;
    std::deque<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace tavrel::testkit
