#pragma once
// Time as the program's waits see it. Code that times out, paces itself or measures a stage takes
// a `Clock` instead of reading std::chrono::steady_clock and arming Asio timers itself, so a test
// can hand it a `ManualClock` and move time on at once instead of waiting out a real time-out.
//
// `real_clock()` is the steady clock and Asio's steady timers: what the programs use.
// `ManualClock` stands still until the test advances it; every wait that falls due then wakes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/task.hpp"

namespace tavrel::core::runtime {

class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Completes once `now()` has reached `when` (at once when it already has). Cancelling the
    // waiting task (as the || operator does to the loser) ends the wait. Never throws.
    virtual Task<void> wait_until(time_point when) const = 0;
    // The same for `d` from now (now: when this is called, not when it is awaited).
    Task<void> wait_for(duration d) const { return wait_until(now() + d); }
};

// The steady clock; one for the whole program, never null.
const std::shared_ptr<const Clock>& real_clock();

// A clock for tests: it starts at the steady clock's present and moves only by `advance`.
class ManualClock final : public Clock {
public:
    ManualClock();
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    time_point now() const override;
    Task<void> wait_until(time_point when) const override;

    // Moves time on by `d` and wakes every wait now due; safe from any thread, never blocks.
    void advance(duration d);
    // The waits armed and not yet due.
    std::size_t waiting() const;
    // Blocks the calling thread until at least `n` waits are armed: a test advances once the code
    // under test has reached its wait. False when `limit` (real time) passed first.
    [[nodiscard]] bool wait_for_waiting(std::size_t n = 1,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::core::runtime
