#pragma once
// Opening and carrying one WebSocket connection of a saved request: `connect_ws` registers it
// under its connId, prepares the request (pre-request script, variables, folders, auth, cookies),
// runs the handshake, then starts the connection's pump (every engine event to the message
// scripts, the console, the status, the message log and the front end, in engine order) and its
// on-connect steps. The pump removes the connection from the registry when it ends.
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <string>

#include "api/error.hpp"
#include "api/live/message_log.hpp"
#include "api/live/open_options.hpp"
#include "api/results/send.hpp"
#include "core/task.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::live {

// `log`: the connection's message log; none gives a recording log without redactions of its own.
// `extras`: the host hook of agent work and the report of the on-connect steps.
core::Task<std::expected<results::HandshakeResult, ApiError>> connect_ws(
    std::shared_ptr<session::Core> api, std::string conn_id, workspace::Request request,
    std::optional<std::string> path, std::shared_ptr<MessageLog> log = nullptr, LiveOpenOptions extras = {});

}  // namespace tavrel::api::live
