#pragma once
// Runs one user script and reports what it did. Every run goes to a worker process of the script
// pool (a fresh JavaScript global in a long-lived engine, under a memory cap, a time limit and a
// sandbox); `run_script` blocks its caller until the run is over and never fails as a call: every
// failure arrives as the outcome's error text.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "script/host.hpp"
#include "script/records.hpp"

namespace tavrel::script {

inline constexpr std::uint64_t default_memory_limit = std::uint64_t{64} << 20;

struct ScriptLimits {
    // The heap of the script; a quarter of it bounds the response body scripts see.
    std::uint64_t memory_limit = default_memory_limit;
    // The time the script, its promise jobs and its timers may take together.
    std::chrono::nanoseconds time_limit = std::chrono::seconds(5);
};

// The result of a run: the report's fields, plus why it failed (absent when it succeeded) and the
// line of the user's source where the error arose.
struct ScriptOutcome {
    std::optional<ScriptRequest> request;  // absent when the script left the request unchanged
    std::vector<VariableChange> variables;
    std::vector<TestResult> tests;
    std::vector<ConsoleEntry> console;
    std::optional<NextRequest> next_request;
    bool skip_request = false;
    std::optional<std::string> visualization;
    std::vector<ScriptSend> sends;
    std::optional<std::string> error;
    std::optional<std::uint32_t> error_line;
    // The run was stopped through its `ScriptCancel` before it ended: nothing else is set. A
    // stopped run reports nothing of its own; its caller drops the outcome.
    bool stopped = false;
    bool operator==(const ScriptOutcome&) const = default;
};

// Stops a run from another thread: a running script is interrupted (its timers and pending
// sends dropped) and the outcome is only marked `stopped`. One handle may serve several runs;
// once cancelled it stays cancelled.
class ScriptCancel {
public:
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

ScriptOutcome run_script(std::string_view source, const ScriptInput& input, const ScriptLimits& limits,
                         std::shared_ptr<HostServices> host, std::shared_ptr<const ScriptCancel> cancel = nullptr);

// The input as the script API reads it: one compact JSON text (the response body is left out).
std::expected<std::string, std::string> write_script_input(const ScriptInput& input);

// Reads the report text of a run; the error is "Could not read the script's results: {}".
std::expected<Report, std::string> read_report(std::string_view text);

// The text form of a value of the data scope: "" for null, a string itself, else compact JSON.
std::string json_value_text(const Json& value);

// What the collection runner and scenarios read of what scripts left behind.
struct ScriptHost {
    // The value of `name` in the first scope that holds it (overrides, local, data, environment,
    // collection, globals), as text; none when no scope does.
    static std::optional<std::string> collect_outputs(const Variables& variables, std::string_view name);
};

// Starts one worker in the background, so that the first run finds it warm (a worker takes a
// moment to start: it compiles the script API and the libraries). Optional.
void prepare_script_workers(std::uint64_t memory_limit = default_memory_limit);

// Where the pool finds its worker program: this path when set (tests and embedders), else the
// TAVREL_SCRIPT_WORKER environment variable, else "tavrel-script-worker" beside the running
// program, else the one of the build tree. Call before the first run.
void set_worker_program(std::string path);

}  // namespace tavrel::script
