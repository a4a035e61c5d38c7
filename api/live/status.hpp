#pragma once
// The status of one open live connection, shared by its pump (the writer) and whoever waits on the
// connection's progress (a file stream paces itself on `sent`): counters of sent messages and
// errors, the latest error's text, the closed flag, and a change signal raised after each change.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/cancel.hpp"

namespace tavrel::api::live {

struct LiveStatus {
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> errors{0};
    std::atomic<bool> closed{false};
    core::runtime::ChangeSignal changed;

    std::optional<std::string> last_error() const {
        std::lock_guard lock(mu_);
        return last_error_;
    }

    // The pump's updates; each wakes the waiters.
    void note_sent() {
        sent.fetch_add(1);
        changed.notify();
    }
    void note_error(std::string message) {
        {
            std::lock_guard lock(mu_);
            last_error_ = std::move(message);
        }
        errors.fetch_add(1);
        sent.fetch_add(1);
        changed.notify();
    }
    void note_closed() {
        closed.store(true);
        changed.notify();
    }

private:
    mutable std::mutex mu_;
    std::optional<std::string> last_error_;
};

}  // namespace tavrel::api::live
