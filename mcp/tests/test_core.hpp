#pragma once
// A scripted agent core for the link's tests: tools "echo" (its arguments back as structured
// content), "wait" (runs until cancelled), "progress" (three reports in a row, then done),
// "gate" (waits until the test opens the gate); sessions are recorded with their client names.
#include <atomic>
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
};

}  // namespace tavrel::mcp::testkit
