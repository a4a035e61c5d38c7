#pragma once
// One saved request sent with its scripts: the road of "http.send" and of `tavrel run`. The
// pre-request scripts of the workspace, the folders and the request run first (a failing script
// or a skip stops the send) and may edit the request; the request is then sent once along the send
// road with the values the scripts see; the post-response scripts run on the response and record
// tests. Everything is gathered in the run's results; the variable changes the scripts keep are in
// the run's `ScriptState` for the caller to store (`apply_script_changes`).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/results/send.hpp"
#include "api/script/script_state.hpp"
#include "api/script/stage.hpp"
#include "api/send/event_stream.hpp"
#include "api/send/road.hpp"
#include "core/task.hpp"
#include "workspace/model/workspace_settings.hpp"

namespace tavrel::api::request_run {

namespace sc = tavrel::script;

struct RequestRun {
    const send::SendRoad* road = nullptr;                    // outlives the run
    const workspace::Request* request = nullptr;             // outlives the run; a pre-request stage edits a copy
    std::optional<std::string> path;                         // below "requests/"; names the folder chain
    std::optional<script::StageScript> extra_post_response;  // a runner's extra test, run last
    script::ScriptState* state = nullptr;                    // outlives the run
    std::uint32_t iteration = 0;
    std::uint32_t iterations = 1;
    std::optional<send::CancelToken> token;
};

struct RequestRunResult {
    // The send road's exchange; its outcome is the response, or why the request was not sent
    // (code "script" or "skipped" when a pre-request script stopped it).
    send::SentExchange sent;
    results::ScriptResults results;
    std::optional<sc::NextRequest> next;
    bool ran_scripts = false;  // some script of the request's chain ran
    // An event stream that answered: why its read ended and how many events it gave.
    std::optional<send::StreamStop> stream_stop;
    std::size_t stream_events = 0;
};

// `run` and what it points to are read until the run completes.
core::Task<RequestRunResult> run_request_with_scripts(const RequestRun& run);

}  // namespace tavrel::api::request_run
