#pragma once
// A cancellation token: a flag that is set once and wakes every task waiting on it. Copies share
// the flag. `cancel` never blocks; a task races its work against `wait()` (awaitable operator ||),
// and the losing side is dropped, which closes whatever connection it held; or it has `on_cancel`
// stop its work through a cancellation slot, which costs less per send. An `on_cancel` callback
// stays registered as long as the `CancelRegistration` it returns is kept, so a token that lives
// for hours holds only the callbacks of the work still running on it.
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
#include <utility>

#include "core/task.hpp"

namespace tavrel::core::runtime {

class CancelRegistration;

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
    // when it already is), unless the registration it returns was dropped before. `f` must not
    // block, and must not wait for a lock held where its registration is dropped.
    CancelRegistration on_cancel(std::function<void()> f) const;
    // A new token cancelled together with this one; cancelling the child leaves this one alone.
    CancelToken child() const;
    // Requests a stop when the token is cancelled.
    std::stop_token stop_token() const;

    bool operator==(const CancelToken& o) const { return state_ == o.state_; }

private:
    friend class CancelRegistration;
    struct State;
    std::shared_ptr<State> state_;
};

// The hold of one `on_cancel` callback: dropping it removes the callback, which is then never
// called. When the callback is running on another thread right then, dropping waits for it to
// return, so whatever it uses may go once the drop is done; dropped from inside the callback (the
// same thread), it does not wait. An empty one (default, moved from, or given for a token that was
// already cancelled) holds nothing.
class [[nodiscard]] CancelRegistration {
public:
    CancelRegistration() = default;
    ~CancelRegistration() { reset(); }
    CancelRegistration(CancelRegistration&& o) noexcept : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
    CancelRegistration& operator=(CancelRegistration&& o) noexcept;
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;

    // Drops the callback now (see above); the hold is empty after.
    void reset() noexcept;

private:
    friend class CancelToken;
    CancelRegistration(std::weak_ptr<CancelToken::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

    std::weak_ptr<CancelToken::State> state_;
    std::uint64_t id_ = 0;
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
