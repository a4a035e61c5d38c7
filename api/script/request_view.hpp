#pragma once
// The flat views of a request that scripts work on, and the way their edits come back. A
// pre-request stage gets the saved request with its `{{ }}` references unresolved; only the parts
// that its scripts changed are written back into the run's copy, so untouched parts keep their
// references, descriptions and disabled rows. A post-response stage gets the request as it went
// out (with a Host header when it had none) and the response, bounded.
#include <cstddef>
#include <string>

#include "engine/http/request.hpp"
#include "engine/http/response.hpp"
#include "script/records.hpp"
#include "workspace/model/request.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api::script {

namespace sc = tavrel::script;

inline constexpr std::size_t sent_body_view_bytes = 1'048'576;

struct BodyForm {
    std::string body;
    std::string mode;
    std::vector<sc::ScriptField> form;
};
BodyForm script_body_form(const workspace::Request& request);

// The pre-request view of a saved request.
sc::ScriptRequest script_request_view(const workspace::Request& request);

// The view of the request as sent: the rendered headers, the wire headers the client added (when
// no redirect happened), a Host header, the sent body's first MiB; path variables rendered.
sc::ScriptRequest post_response_request_view(const engine::http::EngineRequest& sent,
                                             const engine::http::HttpResponse& response,
                                             const workspace::Request& saved, const workspace::ResolveContext& values);

// The response as scripts see it, its body cut at `body_cap` bytes (cookies and events are the
// caller's).
sc::ScriptResponse script_response_view(const engine::http::HttpResponse& response, std::size_t body_cap);

// Writes into `request` the parts of `reported` that differ from `given`.
void apply_script_request_edits(workspace::Request& request, const sc::ScriptRequest& given,
                                const sc::ScriptRequest& reported);

}  // namespace tavrel::api::script
