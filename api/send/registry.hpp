#pragma once
// Running work by the caller's id (a send's requestId, a stream's connId): each entry holds the
// number the work was registered under and its cancellation token. Registering an id again
// cancels the earlier holder; a holder removes only its own entry (by number), so a finishing
// send never drops the registration of a newer one under the same id. The lock is held for one
// insertion or removal only, never across an await.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "api/send/cancel.hpp"

namespace tavrel::api::send {

class RunRegistry {
public:
    // Stores (number, token) under `id`; the entry it replaces, if any, is cancelled.
    void add(const std::string& id, std::uint64_t number, CancelToken token);
    // Removes the entry under `id` only when it holds `number`.
    void remove_own(const std::string& id, std::uint64_t number);
    // Removes and cancels the entry under `id`; false when there was none.
    bool cancel(const std::string& id);
    // Cancels and removes everything (program exit).
    void cancel_all();
    std::size_t size() const;

private:
    struct Entry {
        std::uint64_t number;
        CancelToken token;
    };
    mutable std::mutex mu_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// The cancellation signal of a network tool run. Copies share one flag: `cancel` sets it once and
// for all and wakes every task awaiting `wait` (a wait on a set signal completes at once); dropping
// a copy never sets it. A default-made signal is fresh, reachable by no one else.
class CancelSignal {
public:
    void cancel() const { token_.cancel(); }
    bool cancelled() const { return token_.cancelled(); }
    core::Task<void> wait() const { return token_.wait(); }

private:
    friend class ToolRunRegistry;
    CancelToken token_;
};

// A network tool run as its owner holds it: the signal that "tools.cancel" or a newer run under
// the same runId sets, and the generation its registry entry carries.
struct ToolRunEntry {
    CancelSignal signal;
    std::uint64_t generation = 0;  // unique for the application's life
};

// The network tool runs (a ping, a port check, a TLS inspection) by the caller's runId, one per
// application. Registering a runId again stops the run that held it; a run that ends removes only
// its own entry (by generation), so a newer run under the same id stays cancellable.
class ToolRunRegistry {
public:
    // Registers a fresh signal under `run_id` with the next generation (the word `register` is
    // the language's). Call it once the parameters are read, before any slow step, so the run can
    // be stopped during it.
    ToolRunEntry register_run(const std::string& run_id);
    // Called once by the run's owner when the run ends for any reason; an entry that a newer run
    // took under the same id stays.
    void finish(const std::string& run_id, std::uint64_t generation);
    // Stops the run under `run_id`, if any.
    void cancel(const std::string& run_id);
    // Stops every run (program exit).
    void cancel_all();

private:
    std::atomic<std::uint64_t> generations_{0};
    RunRegistry runs_;
};

}  // namespace tavrel::api::send
