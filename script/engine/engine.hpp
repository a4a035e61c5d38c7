#pragma once
// The JavaScript engine of a worker process: one long-lived SpiderMonkey context on the thread
// that made it, the script API compiled once, and one warm global put back after every run. Only the worker
// program includes this; the rest of the system reaches it through the pool (script/run.hpp).
#include <chrono>
#include <cstdint>
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::script::engine {

// The worker's side of the host functions that reach the application.
class HostLink {
public:
    virtual ~HostLink() = default;
    // Calls `name` (send, cookies, cookie, dynamic) in the application; none when it gave none.
    virtual std::optional<std::string> call(const std::string& name,
                                            const std::vector<std::optional<std::string>>& args) = 0;
    // A console line; it may wait for the next call, the end of the run or a timer's wait.
    virtual void log(const std::string& level, const std::string& message) = 0;
    // Sends the console lines that wait.
    virtual void flush() {}
};

struct RunRequest {
    std::string source;
    std::string input_json;
    std::string body;
    std::uint64_t memory_limit = 0;
    std::chrono::nanoseconds time_limit{};
    bool has_host = false;
};

// What a run gives back before the pool reads the report: a set-up failure ends it early;
// otherwise the report text (or the failure of `finish()`) and the script's error and line.
struct RunResult {
    std::optional<std::string> setup_error;
    std::optional<std::string> report;
    std::optional<std::string> finish_error;
    std::optional<std::string> error;
    std::optional<std::uint32_t> error_line;
};

class Engine {
public:
    // Starts the engine on the calling thread; every later call must come from this thread.
    static std::expected<std::unique_ptr<Engine>, std::string> create();
    virtual ~Engine() = default;
    virtual RunResult run(RunRequest request, HostLink& host) = 0;
    // Puts the warm global back as it was before the run and collects garbage when due: call it
    // after every run, once its results are on their way, and before the next run.
    virtual void after_run() = 0;
    // Stops the running script (from any thread, or a signal's waiting thread).
    virtual void cancel() = 0;
    // What the engine calls to bound the process's allocations while user code runs (the
    // worker's malloc budget), and to lift the bound again.
    virtual void set_allocation_guard(void (*limit)(std::uint64_t more), void (*lift)()) = 0;
};

}  // namespace tavrel::script::engine
