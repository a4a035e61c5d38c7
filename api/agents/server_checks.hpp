#pragma once
// What the server tools share: a saved server found by the text an agent gave for it, a running
// server of the open workspace found the same way, the tool's name put into a definition that
// has none, the first problem of a definition in words that name its field, the agent's server
// definition read against the schema (unknown keys named back with a suggestion), and whether a
// listen address reaches beyond this computer.
#include <optional>
#include <string>
#include <string_view>

#include "api/agents/tools/unknown_fields.hpp"
#include "core/json/json.hpp"
#include "servers/records/results.hpp"
#include "workspace/model/server.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// The id of the first saved server, in list order, whose trimmed name equals the trimmed text
// (ASCII case ignored) or whose id equals the trimmed text byte for byte; none when none does.
std::optional<std::string> find_server_id(const workspace::Workspace& ws, std::string_view text);

// The first running server (oldest start first) of this workspace folder whose trimmed name
// equals the trimmed query (ASCII case ignored) or whose server id equals it exactly.
std::optional<servers::records::RunningServer> find_running_server(session::Core& api, const workspace::Workspace& ws,
                                                                   std::string_view query);

// The first running instance of the saved server `id` in this workspace folder.
std::optional<servers::records::RunningServer> running_instance(session::Core& api, const workspace::Workspace& ws,
                                                                std::string_view id);

// An object without "name" gets "name" (the trimmed argument) after its keys; anything else is
// given back unchanged.
Json fill_server_name(Json value, std::string_view name);

// The first rule the definition breaks, as a text that names the field; none when it is sound.
std::optional<std::string> check_server_definition(const workspace::Server& server);

// The agent's definition read as a `Server`: an unknown key anywhere refuses it with
// "server: unknown field `k` (did you mean `x`?). Nothing was saved; …", the suggestion the
// schema's property name closest by Jaro-Winkler (at least 0.85, lower case); other faults give
// "server: " and the reader's message.
std::expected<workspace::Server, std::string> parse_server_definition(Json value, const Json& schema);

// The Jaro-Winkler similarity behind the suggestions (the argument readers' own).
using tools::jaro_winkler;

// Whether a server listening on `host` (white space trimmed) takes connections on every network
// interface: exactly "0.0.0.0", "::" or "[::]". Only these count as exposed to other devices; a
// named host or one address listens where that address is.
bool listens_on_every_interface(std::string_view host);

}  // namespace tavrel::api::agents
