#pragma once
// The records of a collection run as the front end, the reports and the command line see them:
// one `RunResult` per processed request, the `RunSummary` with its per-iteration rows, and the
// exchange (request as sent, response as received) that "runner.details" shows. Each is
// described once with the record engine; its JSON form follows from that table.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "api/results/rows.hpp"
#include "api/results/send.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "workspace/model/common.hpp"

namespace tavrel::api::results {

// The rows a run shares with the send results.
using NameValue = HeaderField;

// Phase durations of the exchange, in milliseconds.
using RunTiming = Timing;

struct RunResponse {
    std::uint16_t status = 0;
    std::string status_text;
    std::string http_version;
    std::vector<NameValue> headers;
    std::string body;  // at most `kept_body_bytes`, valid UTF-8
    bool body_truncated = false;
    std::uint64_t size = 0;  // the full body size
    RunTiming timing;

    static constexpr std::string_view record_name = "RunResponse";
    static constexpr auto fields() {
        using R = RunResponse;
        return std::tuple{rec::field("status", &R::status),
                          rec::field("statusText", &R::status_text),
                          rec::field("httpVersion", &R::http_version),
                          rec::field("headers", &R::headers),
                          rec::field("body", &R::body),
                          rec::field("bodyTruncated", &R::body_truncated),
                          rec::field("size", &R::size),
                          rec::field("timing", &R::timing)};
    }
    bool operator==(const RunResponse&) const = default;
};

// What "runner.details" shows of one request of a run.
struct RunDetails {
    std::string method;
    std::string url;
    std::vector<NameValue> request_headers;
    std::optional<std::string> request_body;
    std::optional<RunResponse> response;

    static constexpr std::string_view record_name = "RunRequestDetail";
    static constexpr auto fields() {
        using E = RunDetails;
        return std::tuple{rec::field("method", &E::method), rec::field("url", &E::url),
                          rec::field("requestHeaders", &E::request_headers),
                          rec::field("requestBody", &E::request_body), rec::field("response", &E::response)};
    }
    bool operator==(const RunDetails&) const = default;

    // The bytes this exchange holds, counted against the exchange store's budget.
    std::uint64_t weight() const;
};

// A variable a scenario step saved, as the step's row shows it.
struct SavedValue {
    std::string key;
    std::string value;
    bool secret = false;

    static constexpr std::string_view record_name = "SavedValue";
    static constexpr auto fields() {
        return std::tuple{rec::field("key", &SavedValue::key), rec::field("value", &SavedValue::value),
                          rec::field("secret", &SavedValue::secret, rec::Omit::when_default)};
    }
    bool operator==(const SavedValue&) const = default;
};

// What kind of scenario step a row belongs to; `round` marks one round of a loop.
enum class StepRowKind : std::uint8_t {
    request,
    if_,
    for_each,
    repeat,
    parallel,
    set,
    wait,
    stop,
    scenario,
    script,
    ask,
    round
};
constexpr std::array<std::string_view, 12> enum_names(StepRowKind) {
    return {"request", "if",   "forEach",  "repeat", "parallel", "set",
            "wait",    "stop", "scenario", "script", "ask",      "round"};
}

// A row of a scenario's control flow (a branch, a loop, one of its rounds, a nested scenario): a
// passing one is no request of its own, neither in a report nor in the counts.
constexpr bool is_flow_row(StepRowKind kind) {
    switch (kind) {
        case StepRowKind::if_:
        case StepRowKind::for_each:
        case StepRowKind::repeat:
        case StepRowKind::parallel:
        case StepRowKind::scenario:
        case StepRowKind::round: return true;
        default: return false;
    }
}

// The scenario step that produced a result.
struct StepInfo {
    std::string path;
    StepRowKind kind = StepRowKind::request;
    std::uint32_t depth = 0;
    std::optional<std::string> note;
    std::vector<SavedValue> saved;

    static constexpr std::string_view record_name = "StepInfo";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("path", &StepInfo::path), rec::field("kind", &StepInfo::kind),
                          rec::field("depth", &StepInfo::depth),
                          rec::field("note", &StepInfo::note, Omit::when_default),
                          rec::field("saved", &StepInfo::saved, Omit::when_default)};
    }
    bool operator==(const StepInfo&) const = default;
};

// The result of one request of a run. `exchange` is never written: it travels with the result
// until the run has recorded it, then the run drops it.
struct RunResult {
    std::uint32_t iteration = 0;
    std::string path;
    std::string name;
    workspace::RequestKind kind = workspace::RequestKind::http;
    std::string method;
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<double> duration_ms;
    std::optional<std::uint32_t> size;
    std::vector<TestResult> tests;
    std::vector<ConsoleEntry> console;
    std::optional<std::string> error;
    std::vector<std::string> script_errors;
    std::vector<std::string> unresolved;
    bool passed = true;
    bool skipped = false;
    std::optional<std::string> skip_reason;
    std::optional<std::uint32_t> attempts;
    std::uint32_t seq = 0;
    std::optional<StepInfo> step;  // the scenario step, for a scenario run's rows
    std::shared_ptr<const RunDetails> exchange;

    static constexpr std::string_view record_name = "RunResult";
    static constexpr auto fields() {
        using R = RunResult;
        using rec::Omit;
        return std::tuple{rec::field("iteration", &R::iteration),
                          rec::field("path", &R::path),
                          rec::field("name", &R::name),
                          rec::field("kind", &R::kind),
                          rec::field("method", &R::method),
                          rec::field("url", &R::url),
                          rec::field("status", &R::status),
                          rec::field("durationMs", &R::duration_ms),
                          rec::field("size", &R::size),
                          rec::field("tests", &R::tests),
                          rec::field("console", &R::console),
                          rec::field("error", &R::error),
                          rec::field("scriptErrors", &R::script_errors),
                          rec::field("unresolved", &R::unresolved),
                          rec::field("passed", &R::passed),
                          rec::field("skipped", &R::skipped),
                          rec::field("skipReason", &R::skip_reason, Omit::when_default),
                          rec::field("attempts", &R::attempts, Omit::when_default),
                          rec::field("seq", &R::seq),
                          rec::field("step", &R::step, Omit::when_default)};
    }
    bool operator==(const RunResult&) const = default;
};

struct IterationSummary {
    std::uint32_t iteration = 0;
    std::uint32_t requests = 0;
    std::uint32_t failed = 0;
    std::uint32_t skipped = 0;
    std::uint32_t tests_passed = 0;
    std::uint32_t tests_failed = 0;
    double duration_ms = 0;

    static constexpr std::string_view record_name = "IterationSummary";
    static constexpr auto fields() {
        using I = IterationSummary;
        return std::tuple{rec::field("iteration", &I::iteration),
                          rec::field("requests", &I::requests),
                          rec::field("failed", &I::failed),
                          rec::field("skipped", &I::skipped),
                          rec::field("testsPassed", &I::tests_passed),
                          rec::field("testsFailed", &I::tests_failed),
                          rec::field("durationMs", &I::duration_ms)};
    }
    bool operator==(const IterationSummary&) const = default;
};

struct RunSummary {
    std::string name;
    std::optional<std::string> environment;
    double started_at = 0;  // milliseconds since the Unix epoch
    double duration_ms = 0;
    std::uint32_t iterations = 0;
    std::uint32_t requests = 0;
    std::uint32_t failed = 0;
    std::uint32_t skipped = 0;
    std::uint32_t tests_passed = 0;
    std::uint32_t tests_failed = 0;
    std::uint32_t tests_skipped = 0;
    bool stopped = false;
    bool bailed = false;
    std::optional<std::string> error;
    bool passed = false;
    std::vector<IterationSummary> per_iteration;
    std::uint32_t omitted = 0;

    static constexpr std::string_view record_name = "RunSummary";
    static constexpr auto fields() {
        using S = RunSummary;
        return std::tuple{rec::field("name", &S::name),
                          rec::field("environment", &S::environment),
                          rec::field("startedAt", &S::started_at),
                          rec::field("durationMs", &S::duration_ms),
                          rec::field("iterations", &S::iterations),
                          rec::field("requests", &S::requests),
                          rec::field("failed", &S::failed),
                          rec::field("skipped", &S::skipped),
                          rec::field("testsPassed", &S::tests_passed),
                          rec::field("testsFailed", &S::tests_failed),
                          rec::field("testsSkipped", &S::tests_skipped),
                          rec::field("stopped", &S::stopped),
                          rec::field("bailed", &S::bailed),
                          rec::field("error", &S::error),
                          rec::field("passed", &S::passed),
                          rec::field("perIteration", &S::per_iteration),
                          rec::field("omitted", &S::omitted)};
    }
    bool operator==(const RunSummary&) const = default;
};

// The inner events of the "runner" event, in the order a run sends them: "started" once, one
// "result" per processed request (a scenario run's rows carry "step"), "ask" while a scenario run
// started in the app waits for a value, "finished" once with the summary (empty for a run that
// died of an internal fault).
struct RunStartedEvent {
    std::string name;
    std::uint32_t total = 0;  // the requests to process; 0 for a scenario run
    std::uint32_t iterations = 0;

    static constexpr std::string_view record_name = "variant RunnerEventBody::Started";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &RunStartedEvent::name), rec::field("total", &RunStartedEvent::total),
                          rec::field("iterations", &RunStartedEvent::iterations)};
    }
    bool operator==(const RunStartedEvent&) const = default;
};
struct RunResultEvent {
    RunResult result;

    static constexpr std::string_view record_name = "variant RunnerEventBody::Result";
    static constexpr auto fields() { return std::tuple{rec::field("result", &RunResultEvent::result)}; }
    bool operator==(const RunResultEvent&) const = default;
};
struct RunAsk {
    std::string variable;
    std::string message;
    bool secret = false;

    static constexpr std::string_view record_name = "variant RunnerEventBody::Ask";
    static constexpr auto fields() {
        return std::tuple{rec::field("variable", &RunAsk::variable), rec::field("message", &RunAsk::message),
                          rec::field("secret", &RunAsk::secret)};
    }
    bool operator==(const RunAsk&) const = default;
};
struct RunFinished {
    RunSummary summary;

    static constexpr std::string_view record_name = "variant RunnerEventBody::Finished";
    static constexpr auto fields() { return std::tuple{rec::field("summary", &RunFinished::summary)}; }
    bool operator==(const RunFinished&) const = default;
};

using RunnerEventVariant = std::variant<RunStartedEvent, RunResultEvent, RunAsk, RunFinished>;
struct RunnerEventBody : RunnerEventVariant {
    using variant_type = RunnerEventVariant;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "RunnerEventBody";
    static constexpr std::array<std::string_view, 4> variant_names = {"started", "result", "ask", "finished"};
    bool operator==(const RunnerEventBody& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

// A finished run as the recent runs and the reports keep it.
struct StoredRun {
    RunSummary summary;
    std::vector<RunResult> results;  // the kept results, in seq order, without exchanges
    // What the run's scripts stored (`merge_set_variables`): each scope and name once, its last
    // value, a secret's value masked.
    std::vector<SetVariable> set_variables;
};

// The JSON report: {"summary": ..., "results": [...]} written with two-space indentation.
std::string json_report(const StoredRun& run);

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::RunResponse)
TAVREL_RECORD_EXTERN(tavrel::api::results::RunDetails)
TAVREL_RECORD_EXTERN(tavrel::api::results::SavedValue)
TAVREL_RECORD_EXTERN(tavrel::api::results::StepInfo)
TAVREL_RECORD_EXTERN(tavrel::api::results::RunResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::IterationSummary)
TAVREL_RECORD_EXTERN(tavrel::api::results::RunSummary)
TAVREL_RECORD_EXTERN(tavrel::api::results::RunStartedEvent)
TAVREL_RECORD_EXTERN(tavrel::api::results::RunResultEvent)
TAVREL_RECORD_EXTERN(tavrel::api::results::RunAsk)
TAVREL_RECORD_EXTERN(tavrel::api::results::RunFinished)
TAVREL_RECORD_EXTERN(tavrel::api::results::RunnerEventBody)
