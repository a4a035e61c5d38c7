#pragma once
// The Socket.IO mock: Engine.IO 4 (long-polling, WebSocket and the upgrade between them) carrying
// Socket.IO 5 on one path of the HTTP listener. Each client session is a connection of its own
// in the log; its events are echoed, answered by rules, or left to the user's sends; a schedule
// emits events to every client of a namespace. At most 1024 sessions per server.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "servers/core/definition.hpp"
#include "servers/core/stop.hpp"
#include "servers/core/traffic.hpp"
#include "servers/http/message.hpp"
#include "servers/socketio/ping_window.hpp"
#include "workspace/model/mock_replies.hpp"
#include "workspace/model/server_outgoing.hpp"
#include "workspace/vars/render.hpp"

namespace boost::asio {
class io_context;
}

namespace tavrel::servers::socketio {

struct SioServer;

// The shared state of one running server, whose sessions and replies run on `io`.
std::shared_ptr<SioServer> make_sio_server(boost::asio::io_context& io, std::shared_ptr<DefinitionChannel> definition,
                                           ServerEvents events, StopToken stop, SioPingWindow ping = {});

http::Service socketio_service(std::shared_ptr<SioServer> server);

// The schedule of the running definition; ends when the server stops.
core::Task<void> run_socketio_background(std::shared_ptr<SioServer> server);
// Completes once the server's session and reply tasks have ended (after the server stopped they
// end at once, having logged their closes).
core::Task<void> socketio_tasks_ended(std::shared_ptr<SioServer> server);

// The user's message to the clients of a namespace (every client, or the one of `conn`): the
// number of clients it reached, or why it reached none.
std::expected<std::uint64_t, std::string> send_to_socketio_clients(SioServer& server, std::optional<std::uint64_t> conn,
                                                                   const workspace::OutgoingMessage& message);
// Disconnects the client of `conn` ("closed by you"); an unknown connection changes nothing.
void disconnect_socketio_client(SioServer& server, std::uint64_t conn);

// "Rule 2: ..." for each enabled regex or json rule whose pattern does not compile.
std::vector<std::string> socketio_rule_problems(const std::vector<workspace::SocketIoRule>& rules);

// An incoming event as argument templates see it.
struct SioEvent {
    std::string name;
    std::vector<Json> args;
};

// Renders an argument template: {{event.name}}, {{event.args}} and {{event.argN}} become JSON
// texts of the incoming event (when there is one), other placeholders go to the variables; the
// result is read as an argument list ("The arguments are not valid JSON: ...").
std::expected<std::vector<Json>, std::string> render_socketio_args(std::string_view text, const SioEvent* event,
                                                                   const workspace::ResolveContext& variables);

// 20 characters of the URL-safe base64 alphabet, from OpenSSL's generator.
std::string new_sio_session_id();

// The path the server answers on: "/socket.io/", "socket.io" and "//socket.io//" give "/socket.io".
std::string served_sio_path(std::string_view configured);

}  // namespace tavrel::servers::socketio
