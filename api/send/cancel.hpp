#pragma once
// A cancellation token: a flag that is set once and wakes every task waiting on it. Copies share
// the flag. `cancel` never blocks; a task races its work against `wait()` (awaitable operator ||),
// and the losing side is dropped, which closes whatever connection it held.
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

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::api::send
