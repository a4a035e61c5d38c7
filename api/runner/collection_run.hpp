#pragma once
// One collection run: the iterations, the data row of each, the order of the requests (with the
// jumps a post-response script asks for), the pause between requests, stopping on request or at
// the first failure, one result per processed request, the per-iteration rows and the summary.
// What surrounds the run (the clock, pauses, cancellation and where results go) comes in through
// `RunControl`, so the run's arithmetic is tested without sleeping; each request goes through a
// `RequestSender`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api/runner/data_file.hpp"
#include "api/runner/run_records.hpp"
#include "api/runner/selection.hpp"
#include "api/runner/sender.hpp"
#include "core/task.hpp"

namespace tavrel::api::session {
class Redactor;
}

namespace tavrel::api::runner {

// Kept results: passed and skipped ones up to this many, failed ones up to `max_kept_results`.
inline constexpr std::size_t max_kept_passed = 50'000;
inline constexpr std::size_t max_kept_results = 100'000;
// A setNextRequest cycle ends the run once one iteration processed this many entries beyond its
// own (each entry counts once, then every jump back counts again).
inline constexpr std::uint32_t max_sends_per_iteration = 10'000;
inline constexpr std::size_t max_console_entries = 200;
inline constexpr std::size_t max_console_message = 4096;
inline constexpr std::uint64_t max_delay_ms = 600'000;

using Secret = std::pair<std::string, std::string>;  // name, value

struct RunConfig {
    std::string name;
    std::vector<RunEntry> entries;
    std::vector<DataRow> rows;
    std::vector<Secret> secrets;
    std::chrono::milliseconds delay{0};
    std::uint32_t iterations = 1;
    bool stop_on_failure = false;
    bool allow_http_errors = false;
    std::optional<std::string> environment;
};

class RunControl {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~RunControl() = default;
    virtual Clock::time_point now() = 0;
    virtual double wall_ms() = 0;  // milliseconds since the Unix epoch
    virtual bool cancelled() = 0;
    // False when the run was cancelled during the pause.
    virtual core::Task<bool> pause(std::chrono::milliseconds d) = 0;
    // Sends through `sender`; none when the run was cancelled first (the send is abandoned).
    virtual core::Task<std::optional<SendOutcome>> send(RequestSender& sender, SendCall call);
    // Each result once, in seq order, with its exchange (if any) still attached.
    virtual void publish(const RunResult& result) = 0;
};

core::Task<StoredRun> run_collection(RunConfig config, RequestSender& sender, RunControl& control);

struct OneRequest {
    RunResult result;
    NextRequest next;
    std::shared_ptr<const std::string> body;              // the raw body of the last send, when a response arrived
    std::vector<tavrel::script::VariableChange> changes;  // made by the scripts of every attempt, in order
    std::vector<results::SetVariable> set_variables;      // stored after every attempt, in order
    std::vector<Secret> redactions;                       // what the result was masked with
};

// One request of a run (with its repeats); none when the run was cancelled while it ran. With
// `layers`, the send uses those variable layers instead of the sender's own and `data`, and its
// scripts see what `earlier` (the changes earlier scripts of the scope made) and the earlier
// attempts of this request set.
core::Task<std::optional<OneRequest>> run_one_request(
    const RunEntry& entry, const workspace::Request& request, std::uint32_t iteration, std::uint32_t iterations,
    std::shared_ptr<const DataRow> data, const std::vector<Secret>& secrets, RequestSender& sender, RunControl& control,
    std::shared_ptr<const std::vector<workspace::VariableLayer>> layers = nullptr,
    std::vector<tavrel::script::VariableChange> earlier = {});

// The pieces of the run, exposed for their own tests.

bool result_passes(const RunResult& r, bool allow_http_errors);

// The result of an entry that is not sent (unreadable, or a live-session kind); none: send it.
std::optional<RunResult> immediate_run_result(const RunEntry& entry, std::uint32_t iteration);
RunResult base_run_result(const RunEntry& entry, std::uint32_t iteration);

struct EndIteration {};
struct NotFound {
    std::string name;
};
using NextIndex = std::variant<std::size_t, EndIteration, NotFound>;
NextIndex next_request_index(const std::vector<RunEntry>& entries, std::size_t current, const NextRequest& next);

void tally_run_result(RunSummary& summary, const RunResult& r);

std::optional<ConditionTest> repeat_condition_test(std::string_view condition);
std::string redact_secret_values(std::string text, const std::vector<Secret>& secrets);
// The values a request's texts are masked with: the run's secret pairs, then, for each of their
// names, the value it has in each scope of `view` where it is set (given, local, data,
// environment, collection, globals), each pair once.
std::vector<Secret> redaction_list(const std::vector<Secret>& secrets, const tavrel::script::Variables* view);
// Adds to `secrets` each new value the changes give a name that is among them.
void add_changed_secrets(std::vector<Secret>& secrets, const std::vector<tavrel::script::VariableChange>& changes);
void redact_exchange(RunDetails& e, const std::vector<Secret>& secrets);
// Every text of a result as a report shows it (test names and messages, console lines, script
// errors, the error and skip reason, the URL, the step's note and the exchange) put through
// `redact`. Reports leave the machine (a JUnit file is published by CI systems): what a run records
// is masked as what agents read is.
void mask_run_result(RunResult& r, const std::function<std::string(std::string_view)>& redact);
// The masking of a run's texts for its secret pairs: every secret of 4 characters or more, in every
// form a server may echo it in, and its parts of 8 characters or more, shown as "{{name}}". The
// last few lists asked for are kept compiled, so a run pays for it once per change of its secrets.
std::shared_ptr<const session::Redactor> report_redactor(const std::vector<Secret>& secrets);
// The console line of a stream read in a run: "Read {n} event(s) (stopped: {why})".
std::string stream_note(std::size_t events, send::StreamStop stop);
void cap_console(std::vector<ConsoleEntry>& console);
// Adds what one request stored to the run's list: one entry per scope and name, where it was
// first set, holding the value stored last.
void merge_set_variables(std::vector<results::SetVariable>& run, std::vector<results::SetVariable> more);

}  // namespace tavrel::api::runner
