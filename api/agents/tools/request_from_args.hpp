#pragma once
// The request a tool call names: a saved one (`path`), a saved one with inline changes (`path` +
// `request`: top-level members replace the saved ones whole) or an inline one (`request`, with
// `folder` for the place whose auth and headers it inherits). An inline definition is read with
// the tracked reader: a key the request record does not know refuses the whole definition, with
// the schema's closest property name suggested ("request: unknown field `URL` (did you mean
// `url`?). Nothing was saved; …").
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <vector>

#include "api/agents/tool.hpp"
#include "core/json/json.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::workspace {
struct Workspace;
}

namespace tavrel::api::agents::tools {

// "{label}: {reader's message}" or "{label}: unknown field… Nothing was saved; the tool's input
// schema lists every field." The schema gives the suggestions (walked only when keys are unknown);
// `also_unknown` names keys found unknown outside the definition (the query rows), listed last.
std::expected<workspace::Request, std::string> parse_request_definition(
    Json definition, const Json& schema, const std::vector<std::string>& also_unknown = {});

// RFC 7396 merge of `patch` into `target`; a removed member's place is taken by the last member.
void json_merge_patch(Json& target, Json patch);

// `source`'s members set on the object `target`, one level only: a key `target` has keeps its
// place and takes `source`'s value whole (an object replaces an object, nothing merged below);
// a new key goes last, in `source`'s order. Anything that is not an object counts as empty.
void json_object_extend(Json& target, Json source);

// "q=a%20b&page={{page}}": the enabled rows into the URL's query (placeholders kept), the
// switched-off rows into disabledParams, descriptions into paramDescriptions.
void apply_query_params(workspace::Request& request, std::vector<workspace::KeyValue> query);

// The one reader of an agent's request object, whatever tool takes it (send_request,
// open_connection, save_requests and the other request tools), in two steps so that a caller can
// see which keys were given. `prepare_request_arg`: `apply_request_args` (query rows taken out;
// headers, body, auth and MCP options in their saved shapes), "name" put in (empty) when missing. `request_from_object`: the tracked reader, so a
// key the request does not know refuses the whole object, named with the schema's closest
// property ("request: unknown field `URL` (did you mean `url`?). Nothing was saved; …"); query
// rows then set as the URL's query (`apply_query_params`: percent-encoded, "{{…}}" kept); an
// example whose body is larger than 1 MB refused.
struct RequestObject {
    Json object;
    std::optional<std::vector<workspace::KeyValue>> query;
    std::vector<std::string> unknown;  // the query rows' unknown keys
};
std::expected<RequestObject, std::string> prepare_request_arg(Json value);
std::expected<workspace::Request, std::string> request_from_object(RequestObject prepared);
inline std::expected<workspace::Request, std::string> parse_request_arg(Json value) {
    auto prepared = prepare_request_arg(std::move(value));
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    return request_from_object(std::move(*prepared));
}

// The saved request with every top-level key of the agent's object replacing its value whole
// (nothing merged below the top level, "name" included); the saved name stays when the agent gave
// none; the object's query rows then set as the URL's query. The tracked reader refuses an
// unknown key as in `parse_request_arg`. A `path` + `request` of the request tools, and
// save_requests' entry over the request at its path.
std::expected<workspace::Request, std::string> merge_request_tool_args(const workspace::Request& saved, Json object);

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
