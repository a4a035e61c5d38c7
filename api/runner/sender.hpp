#pragma once
// The seam between a collection run and the send road: "send one request of the run and give its
// outcome". The run decides what runs when and what a result counts as; the sender renders,
// authenticates, runs the scripts, sends over the request's protocol and reports what happened.
// A failure of any kind is part of the outcome, never an exception.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/runner/data_file.hpp"
#include "api/results/rows.hpp"
#include "api/runner/run_records.hpp"
#include "api/send/event_stream.hpp"
#include "core/task.hpp"
#include "script/records.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api::runner {

// The extra test a repeating request appends to its post-response script.
struct ConditionTest {
    std::string name;    // "repeat until" after one NUL character
    std::string label;   // how script errors name it
    std::string script;  // the test's script text
};

struct SendCall {
    workspace::Request request;  // the run's own copy
    std::string path;            // below the requests folder
    std::uint32_t iteration = 0;
    std::uint32_t iterations = 1;
    std::shared_ptr<const DataRow> data;  // this iteration's data row; never null
    std::optional<ConditionTest> condition_test;
    // When set, the variable layers of this send in place of the sender's own and the data row.
    std::shared_ptr<const std::vector<workspace::VariableLayer>> layers;
    // With `layers`: what the scripts of earlier sends of the same scope set, in order; this
    // send's scripts read it in their scopes (an environment value set by an earlier step's
    // script is the environment value they see).
    std::vector<tavrel::script::VariableChange> earlier_changes;
};

// What the post-response script asked to run next.
struct NextRequest {
    enum class Kind : std::uint8_t { none, end_iteration, named } kind = Kind::none;
    std::string name;
};

// A script's error as a send reports it; its `script` names the script ("Pre-request script",
// "Post-response script", ...).
using results::ScriptError;

struct SendOutcome {
    // Set when a response arrived.
    std::optional<std::uint16_t> status;
    std::uint64_t size = 0;
    // The URL as sent (or as it would have gone out); empty when the request never got that far.
    std::string url;
    // The request as it went (or would have gone) out, with the response when one arrived.
    std::shared_ptr<RunDetails> exchange;
    std::vector<TestResult> tests;
    std::vector<ConsoleEntry> console;
    std::vector<std::string> unresolved;
    std::vector<ScriptError> script_errors;
    std::optional<std::string> error;        // why the request could not be sent
    std::optional<std::string> skip_reason;  // a pre-request script skipped it
    NextRequest next;
    std::shared_ptr<const std::string> body;  // the whole raw body, when a response arrived
    // An event stream's read: why it ended and how many events came (none: no stream was read).
    std::optional<send::StreamStop> stream_stop;
    std::size_t stream_events = 0;
    // The variable changes the send's scripts made, in order: a scenario send (`SendCall::layers`)
    // applies them to its own variables; a collection run hides the new values of secrets.
    std::vector<tavrel::script::VariableChange> changes;
    // What the scripts set that was stored once the request was over (`DirectSenderOptions::keep_changes`),
    // in order, a secret's value masked; empty when nothing was stored.
    std::vector<results::SetVariable> set_variables;
    // The variables as the send's scripts left them, every scope (none: the sender keeps no such
    // view). A run hides the value each of its secrets' names has in any of them.
    std::shared_ptr<const tavrel::script::Variables> variables;
};

class RequestSender {
public:
    virtual ~RequestSender() = default;
    virtual core::Task<SendOutcome> send(SendCall call) = 0;
};

}  // namespace tavrel::api::runner
