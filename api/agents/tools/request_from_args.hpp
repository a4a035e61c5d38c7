#pragma once
// The request a tool call names: a saved one (`path`), a saved one with inline changes (`path` +
// `request`: top-level members replace the saved ones whole) or an inline one (`request`, with
// `folder` for the place whose auth and headers it inherits). An inline definition is read with
// the tracked reader: a key the request record does not know refuses the whole definition, with
// the schema's closest property name suggested ("request: unknown field `URL` (did you mean
// `url`?). Nothing was saved; …").
#include <expected>
#include <optional>
#include <string>

#include "api/agents/tool.hpp"
#include "core/json/json.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::workspace {
struct Workspace;
}

namespace tavrel::api::agents::tools {

// "{label}: {reader's message}" or "{label}: unknown field… Nothing was saved; the tool's input
// schema lists every field." The schema gives the suggestions (walked only when keys are unknown).
std::expected<workspace::Request, std::string> parse_request_definition(Json definition, const Json& schema);

// RFC 7396 merge of `patch` into `target`; a removed member's place is taken by the last member.
void json_merge_patch(Json& target, Json patch);

// "q=a%20b&page={{page}}": the enabled rows into the URL's query (placeholders kept), the
// switched-off rows into disabledParams, descriptions into paramDescriptions.
void apply_query_params(workspace::Request& request, std::vector<workspace::KeyValue> query);

struct ToolRequest {
    workspace::Request request;
    std::optional<std::string> path;  // where it sits in the tree, for the folders above it
    // The saved request `path` named, as stored, when the call gave one: what the agent did not
    // change in it (its scripts, say) is the user's own.
    std::optional<workspace::Request> stored;
};

// From the call's arguments object (its "path", "request" and "folder" members; others are the
// tool's own). "Give path (a saved request) and/or request" when neither is usable.
std::expected<ToolRequest, ToolError> request_from_tool_args(const workspace::Workspace& ws, const Json& arguments);

}  // namespace tavrel::api::agents::tools
