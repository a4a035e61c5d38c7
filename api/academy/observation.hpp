#pragma once
// The call observation: while a lab runs in the practice workspace, the rpc entry offers every
// call that may change something (neither read-only nor of the course) to the lab twice. Before
// the dispatch it asks whether the call is observed; after it, the call is recorded in the lab's
// call log (for "http.send" with a condensed summary of the exchange) and a check pass follows in
// a task of its own. The call's result reaches the caller unchanged.
#include <memory>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"

namespace tavrel::api::academy {
class LabCore;
}

namespace tavrel::api::academy {

// Whether the call is observed: a lab runs, the method is neither "academy." nor read-only, and
// the open workspace is the practice workspace. Costs a flag test for most calls.
bool observes_call(LabCore& api, std::string_view method);

// Records an observed call that has ended and asks for its follow-up check passes, which run in
// tasks of their own on the caller's executor. Nothing is tested again: a call observed when it
// began is recorded.
core::Task<void> record_observed_call(std::shared_ptr<LabCore> api, std::string method, Json params,
                                      const ApiResult& result);

// The record of one observed call: "method", "params", "ok", "result", "error" (no "error" for
// "http.send", whose "result" is its exchange summary).
Json observed_call(std::string_view method, Json params, const ApiResult& result);

// The summary of one "http.send": `request` is the params' "request" member (null when absent).
Json summarize_http_send(const Json& request, const ApiResult& outcome);

// After every observed call, in a task of its own: one pass (probes only when `servers` is set:
// the call made or started a server); then, for calls that make traffic, a pass with both
// switches off 200 ms of the application object's clock after that pass ended, for what arrived
// just after the call.
core::Task<void> observe_after_call(std::shared_ptr<LabCore> api, bool servers, bool traffic);

}  // namespace tavrel::api::academy
