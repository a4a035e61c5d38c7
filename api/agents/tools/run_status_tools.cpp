// The run status tools: waiting for a collection run the agent started, within the time the
// agent allows, and its result as the agent sees it.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/run_lookups.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/run_status.hpp"
#include "api/agents/tools/send_support.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/runner/runner_state.hpp"
#include "api/session/load_runs.hpp"
#include "api/session/redaction.hpp"

namespace tavrel::api::agents::tools {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::uint64_t kDefaultWaitSeconds = 45;
constexpr std::uint64_t kMaxWaitSeconds = 600;
constexpr auto kRunLookEvery = std::chrono::milliseconds(250);
constexpr std::size_t kMaxFailures = 50;
constexpr auto kLoadLookEvery = std::chrono::milliseconds(500);
constexpr auto kSavedLookEvery = std::chrono::milliseconds(250);
constexpr int kSavedLooks = 40;

using LoadStatusArgs = args::LoadStatus;

// Takes `key` out of an object; the last member moves into its place.
void remove_member(Json& object, std::string_view key) {
    if (!object.contains(key)) return;
    const auto last = std::prev(object.end()).key();
    Json out = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == key) {
            if (last != key) out[last] = std::move(object[last]);
        } else if (it.key() != last || last == key) {
            out[it.key()] = std::move(it.value());
        }
    }
    object = std::move(out);
}

core::Task<void> pause(asio::steady_timer& timer, std::chrono::steady_clock::duration d) {
    timer.expires_after(d);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

using RunStatusArgs = args::RunStatus;

// A failed test of a failed request.
struct FailedTest {
    std::string name;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "failed test";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &FailedTest::name), rec::field("error", &FailedTest::error)};
    }
    bool operator==(const FailedTest&) const = default;
};

// A failed request of a run; "status" and "error" are null when there is none.
struct RunFailure {
    std::string name;
    std::string path;
    std::uint32_t iteration = 0;  // from 1
    std::optional<std::uint16_t> status;
    std::optional<std::string> error;
    Json failed_tests;  // the objects of failed_tests_for_agent
    std::vector<std::string> script_errors;
    std::vector<std::string> unresolved_variables;

    static constexpr std::string_view record_name = "run failure";
    static constexpr auto fields() {
        using F = RunFailure;
        return std::tuple{rec::field("name", &F::name),
                          rec::field("path", &F::path),
                          rec::field("iteration", &F::iteration),
                          rec::field("status", &F::status),
                          rec::field("error", &F::error),
                          rec::field("failedTests", &F::failed_tests),
                          rec::field("scriptErrors", &F::script_errors),
                          rec::field("unresolvedVariables", &F::unresolved_variables)};
    }
    bool operator==(const RunFailure&) const = default;
};

// A finished collection run.
struct RunFinished {
    std::string status = "finished";
    std::string run_id;
    runner::RunSummary summary;
    Json failures;

    static constexpr std::string_view record_name = "finished run";
    static constexpr auto fields() {
        using R = RunFinished;
        return std::tuple{rec::field("status", &R::status), rec::field("runId", &R::run_id),
                          rec::field("summary", &R::summary), rec::field("failures", &R::failures)};
    }
};

// A run still going when the wait ended: a collection run's with its hint, a load test's with
// its last snapshot (null before the first).
struct RunStillRunning {
    std::string status = "running";
    std::string run_id;
    std::string hint = "Call get_run_status with this runId for the results.";

    static constexpr std::string_view record_name = "running run";
    static constexpr auto fields() {
        return std::tuple{rec::field("status", &RunStillRunning::status), rec::field("runId", &RunStillRunning::run_id),
                          rec::field("hint", &RunStillRunning::hint)};
    }
    bool operator==(const RunStillRunning&) const = default;
};

struct LoadStillRunning {
    std::string status = "running";
    std::string run_id;
    Json snapshot;  // the run's snapshot without its "points"
    std::string hint = "Call get_load_test_status for more.";

    static constexpr std::string_view record_name = "running load test";
    static constexpr auto fields() {
        using L = LoadStillRunning;
        return std::tuple{rec::field("status", &L::status), rec::field("runId", &L::run_id),
                          rec::field("snapshot", &L::snapshot), rec::field("hint", &L::hint)};
    }
    bool operator==(const LoadStillRunning&) const = default;
};

}  // namespace

std::chrono::seconds wait_limit(std::optional<std::uint64_t> seconds) {
    return std::chrono::seconds(std::min(seconds.value_or(kDefaultWaitSeconds), kMaxWaitSeconds));
}

std::optional<Json> failure_for_agent(RunFailures& failures) {
    if (failures.left == 0) return std::nullopt;
    --failures.left;
    auto& rows = failures.rows;
    while (!rows.empty() && rows.front().passed) rows = rows.subspan(1);
    if (rows.empty()) return std::nullopt;
    const auto& r = rows.front();
    rows = rows.subspan(1);
    RunFailure item{r.name, r.path, r.iteration + 1, r.status, r.error, Json::array(), r.script_errors, r.unresolved};
    FailedTests tests{r.tests};
    while (auto t = failed_tests_for_agent(tests)) item.failed_tests.push_back(std::move(*t));
    return rec::to_value(item);
}

std::optional<Json> failed_tests_for_agent(FailedTests& tests) {
    auto& left = tests.tests;
    while (!left.empty() && (left.front().passed || left.front().skipped)) left = left.subspan(1);
    if (left.empty()) return std::nullopt;
    const auto& t = left.front();
    left = left.subspan(1);
    return rec::to_value(FailedTest{t.name, t.error});
}

ToolOutput run_result_for_agent(const std::string& run_id, const runner::StoredRun& run) {
    const auto& s = run.summary;
    RunFinished value;
    value.run_id = run_id;
    value.summary = s;
    value.failures = Json::array();
    RunFailures failures{run.results, kMaxFailures};
    while (auto f = failure_for_agent(failures)) value.failures.push_back(std::move(*f));
    auto summary = fmt::format("{} · {} failed · tests {}/{}", plural(s.requests, "request"), s.failed, s.tests_passed,
                               std::uint64_t(s.tests_passed) + s.tests_failed);
    return ToolOutput{std::move(summary), rec::to_value(value), std::nullopt};
}

core::Task<ToolOutcome> wait_for_run(std::optional<std::uint64_t> wait_seconds, std::shared_ptr<session::Core> api,
                                     ToolCall call, std::string run_id) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + wait_limit(wait_seconds);
    auto state = runner::runner_state(*api);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        std::shared_ptr<const runner::StoredRun> finished;
        const auto look = look_up_run(
            run_id, [&] { return (finished = state->recent(run_id)) != nullptr; }, [&] { return state->active_run(); });
        if (look == RunLook::unknown)
            co_return std::unexpected(ToolError::invalid(
                fmt::format("No collection run '{}' (finished runs are kept for a while only)", run_id)));
        if (look == RunLook::finished) {
            auto ws = require_workspace_for_tool(*api);
            if (!ws) co_return std::unexpected(std::move(ws.error()));
            auto out = run_result_for_agent(run_id, *finished);
            // Every secret, and the credentials the run's requests sent (a test or script error
            // may quote a response that echoes them). The summary holds only counts and stays
            // as it is.
            auto redactor = output_redactor(*api, state->sent_headers(run_id));
            if (!redactor) co_return std::unexpected(std::move(redactor.error()));
            out.result = redactor->redact_json(out.result);
            co_return out;
        }
        if (std::chrono::steady_clock::now() >= deadline || call.cancel.cancelled()) {
            RunStillRunning value;
            value.run_id = run_id;
            co_return ToolOutput{"Still running", rec::to_value(value), std::nullopt};
        }
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        call.report(waited.count(), std::nullopt, "Collection run in progress");
        // The pause ends early when the call is cancelled: the next pass answers at once.
        auto paused = pause(timer, std::min<std::chrono::steady_clock::duration>(
                                       kRunLookEvery, deadline - std::chrono::steady_clock::now()));
        auto cancelled = call.cancel.wait();
        co_await (std::move(paused) || std::move(cancelled));
    }
}

core::Task<ToolOutcome> get_run_status_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<RunStatusArgs>(std::move(call.arguments), "get_run_status");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto waiting = wait_for_run(args->wait_seconds, std::move(api), std::move(call), std::move(args->run_id));
    co_return co_await std::move(waiting);
}

core::Task<ToolOutcome> wait_for_load_run(std::shared_ptr<session::Core> api, ToolCall call, std::string test_id,
                                          std::string run_id, std::optional<std::uint64_t> wait_seconds,
                                          bool seen_running) {
    const auto deadline = std::chrono::steady_clock::now() + wait_limit(wait_seconds);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    bool seen = seen_running;
    for (;;) {
        auto status = api->load_runs().status_snapshot();
        if (!status || status->run_id != run_id) break;
        seen = true;
        if (std::chrono::steady_clock::now() >= deadline || call.cancel.cancelled()) {
            LoadStillRunning value;
            value.run_id = run_id;
            if (status->snapshot) value.snapshot = rec::to_value(*status->snapshot);
            if (value.snapshot.is_object()) remove_member(value.snapshot, "points");
            co_return ToolOutput{"Still running", rec::to_value(value), std::nullopt};
        }
        const double elapsed = status->snapshot ? double(status->snapshot->elapsed_ms) / 1000 : 0.0;
        call.report(elapsed, double(status->planned_ms) / 1000, "Load test running");
        // Cut short when the call is cancelled: the next pass answers at once.
        auto paused = pause(timer, kLoadLookEvery);
        auto cancelled = call.cancel.wait();
        co_await (std::move(paused) || std::move(cancelled));
    }
    // A run that just ended is stored on a worker: give the store a moment.
    const int looks = seen ? kSavedLooks : 1;
    for (int i = 0; i < looks; ++i) {
        auto now_ws = require_workspace_for_tool(*api);
        if (!now_ws) co_return std::unexpected(std::move(now_ws.error()));
        if (auto saved = session::read_stored_run(*api, *now_ws, test_id, run_id)) {
            Json value = saved->to_value();
            remove_member(value, "points");
            value["status"] = "finished";
            value["runId"] = run_id;
            auto summary =
                fmt::format("{} · {} req/s", saved->passed ? "Passed" : "Failed", std::llround(saved->totals.rps));
            co_return ToolOutput{std::move(summary), std::move(value), std::nullopt};
        }
        if (i + 1 < looks) co_await pause(timer, kSavedLookEvery);
    }
    if (seen) co_return std::unexpected(ToolError::failed("The load test ended but its result was not saved"));
    co_return std::unexpected(
        ToolError::invalid(fmt::format("No run '{}' of this load test (list_load_tests)", run_id)));
}

core::Task<ToolOutcome> get_load_test_status_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<LoadStatusArgs>(std::move(call.arguments), "get_load_test_status");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto found = find_load_test(*ws, args->name);
    if (!found) co_return std::unexpected(std::move(found.error()));
    auto waiting =
        wait_for_load_run(std::move(api), std::move(call), found->id, args->run_id, args->wait_seconds, false);
    co_return co_await std::move(waiting);
}

}  // namespace tavrel::api::agents::tools
