#pragma once
// A cancellation token: a flag that is set once and wakes every task waiting on it. Copies share
// the flag. `cancel` never blocks; a task races its work against `wait()` (awaitable operator ||),
// and the losing side is dropped, which closes whatever connection it held; or it has `on_cancel`
// stop its work through a cancellation slot, which costs less per send.
#include <functional>
#include <memory>

#include "core/task.hpp"

namespace tavrel::api::send {

class CancelToken {
public:
    CancelToken();

    // Idempotent; safe from any thread.
    void cancel() const;
    bool cancelled() const;
    // Completes when the token is cancelled (at once when it already is). Cancelling the waiting
    // task (as the || operator does to the loser) ends the wait too.
    core::Task<void> wait() const;
    // Runs `f` once when the token is cancelled, on the thread that cancels it (at once, here,
    // when it already is). `f` must not block.
    void on_cancel(std::function<void()> f) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::api::send
