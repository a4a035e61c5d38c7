#pragma once
// Opening and carrying one socket connection of a saved request (TCP, UDP, MQTT, Socket.IO, and
// a GraphQL subscription, which the engine opens on the same road): `connect_socket` registers
// it under its connId, prepares the request, asks the engine to open the session, and starts the
// pump (every engine event to the message scripts, the console, the status, the message log and
// the front end) and a Socket.IO request's on-connect steps. The pump removes the connection
// from the registry when it ends.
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

// The log "socket.connect" gives a connection: recording only for a Socket.IO request with
// on-connect steps (their waits read it), no redactions of its own.
std::shared_ptr<MessageLog> socket_connect_log(const workspace::Request& request);

core::Task<std::expected<results::SocketConnectResult, ApiError>> connect_socket(
    std::shared_ptr<session::Core> api, std::string conn_id, workspace::Request request,
    std::optional<std::string> path, std::shared_ptr<MessageLog> log, LiveOpenOptions extras = {});

}  // namespace tavrel::api::live
