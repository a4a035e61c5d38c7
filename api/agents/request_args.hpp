#pragma once
// An inline request as an agent writes it, prepared for the request reader: query rows taken
// out, headers given as an object turned into rows, a body given as a string or a bare object
// turned into a typed body, the auth read and written back in full, the MCP options' arguments
// and environment in their saved shapes; every other key as given. A bad part is named in the
// failure text ("headers: …").
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "workspace/model/request_parts.hpp"

namespace tavrel::api::agents {

// Header rows from an object ({"Accept": "x", "X-Count": 3}: one enabled row per member, the
// value's text or compact JSON) or from a list of rows; "headers: …" when the list is bad. With
// `unknown`, the list is read tracked and the paths of the row keys it does not know
// ("headers.0.vaule") are added there.
std::expected<std::vector<workspace::KeyValue>, std::string> headers_from_arg(
    Json value, std::vector<std::string>* unknown = nullptr);

struct RequestArgs {
    Json object;  // the agent's keys in the agent's order, "query" removed
    std::optional<std::vector<workspace::KeyValue>> query;
    std::vector<std::string> unknown;  // the query rows' unknown keys: "query.0.vaule"
};

std::expected<RequestArgs, std::string> apply_request_args(Json value);

}  // namespace tavrel::api::agents
