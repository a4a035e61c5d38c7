#pragma once
// A scripted agent core for the link's tests: tools "echo" (its arguments back as structured
// content), "wait" (runs until cancelled), "progress" (three reports in a row, then done),
// "gate" (waits until the test opens the gate); sessions are recorded with their client names.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/agent_core.hpp"

namespace tavrel::mcp::testkit {

struct TestCoreState {
    std::mutex mutex;
    std::vector<std::string> clients;       // every registered session's client name
    std::vector<AgentSessionRef> sessions;  // the live ones
    std::atomic<int> gate_running{0};
    std::atomic<int> waits_running{0};
    std::atomic<int> waits_cancelled{0};
    core::runtime::CancelToken gate;  // cancelled: the gate is open

    // Tells a waiting test that a count or the sessions changed.
    void changed() {
        { std::lock_guard lock(wait_mutex_); }  // a waiter is either before its check or waiting
        changed_.notify_all();
    }
    // Waits until `done` holds, checked at each change; false after `limit`.
    template <class F>
    bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(wait_mutex_);
        return changed_.wait_for(lock, limit, done);
    }

private:
    std::mutex wait_mutex_;
    std::condition_variable changed_;
};

}  // namespace tavrel::mcp::testkit
