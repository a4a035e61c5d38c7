#pragma once
// A cancellation token: a flag that is set once and wakes every task waiting on it. Copies share
// the flag. `cancel` never blocks; a task races its work against `wait()` (awaitable operator ||),
// and the losing side is dropped, which closes whatever connection it held; or it has `on_cancel`
// stop its work through a cancellation slot, which costs less per send.
//
// Tokens form trees: `child()` gives a token that is cancelled with its parent (at once when the
// parent already is) and may be cancelled alone, without touching the parent. `stop_token()` is
// the same flag for code that takes a std::stop_token (the engine's sessions).
//
// `ChangeSignal` is the other wake-up of live work: a version number that grows with every
// `notify`, and a wait for it to move past a version the waiter has seen.
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "core/task.hpp"

namespace tavrel::core::runtime {

class CancelToken {
public:
    CancelToken();

    // Idempotent; safe from any thread.
    void cancel() const;
    bool cancelled() const;
    // Completes when the token is cancelled (at once when it already is). Cancelling the waiting
    // task (as the || operator does to the loser) ends the wait too.
    Task<void> wait() const;
    // Runs `f` once when the token is cancelled, on the thread that cancels it (at once, here,
    // when it already is). `f` must not block.
    void on_cancel(std::function<void()> f) const;
    // A new token cancelled together with this one; cancelling the child leaves this one alone.
    CancelToken child() const;
    // Requests a stop when the token is cancelled.
    std::stop_token stop_token() const;

    bool operator==(const CancelToken& o) const { return state_ == o.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

class ChangeSignal {
public:
    ChangeSignal();
    ~ChangeSignal();
    ChangeSignal(const ChangeSignal&) = delete;
    ChangeSignal& operator=(const ChangeSignal&) = delete;

    std::uint64_t version() const;
    // Raises the version and wakes every waiter; safe from any thread, never blocks.
    void notify();
    // Completes once the version differs from `seen` (at once when it already does). Cancelling
    // the waiting task ends the wait.
    Task<void> wait_past(std::uint64_t seen);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::core::runtime
