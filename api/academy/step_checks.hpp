#pragma once
// The step checks: whether one lab step's check holds now. A check answers only passed or not
// passed, and sees only what happened since the lab started: the rpc calls of the call log, the
// traffic of the lab's own servers, the latest collection runs, the stored load runs, the typed
// answer, the saved items of the practice workspace, and for a probe the answer of a server that
// the learner runs. Whatever is missing, unreadable or unreachable simply does not pass.
#include <cstdint>

#include "academy/lesson.hpp"
#include "api/academy/lab_state.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "servers/core/traffic.hpp"

namespace tavrel::api::academy {

// `step`: the position of the step that owns the check (the typed answer's); `allow_probe` and
// `allow_saved` let probe and saved-item checks run (off: they do not pass, without any work).
// Runs on a strand; saved-item checks go to the blocking pool.
core::Task<bool> evaluate_check(std::uint64_t step, const ::tavrel::academy::LabCheck& check,
                                const CheckContext& context, bool allow_probe, bool allow_saved);

// A probe of the learner's own running servers of the probe's kind (never the lab's, never TLS,
// only those of the practice workspace), oldest started first; the first whose answer matches.
core::Task<bool> run_probe(const ::tavrel::academy::Probe& probe, const CheckContext& context);

// A list of {"name","value"} entries as one object: names lower-cased (A to Z only), the values
// of a repeated name joined with ", " at its first place. Entries without two strings count for
// nothing, and so does a value that is not an array.
Json headers_to_object(const Json& entries);

// The observation of a logged HTTP exchange: "method", "path" (before the first "?"), "query"
// (form-decoded, the first value of a repeated name), "headers", "body", "json", "status",
// "route", "httpVersion".
Json http_exchange_observation(const servers::TrafficHttp& http);

}  // namespace tavrel::api::academy
