#pragma once
// A running local server: one server task around one listener, started from a definition. The
// HTTP mock and the Server-Sent Events mock run here; edits reach a running server through
// `apply_definition` without a restart, and stopping cancels every connection, stream and
// background task of the server.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/task.hpp"
#include "engine/dns/system_lookup.hpp"
#include "servers/core/traffic.hpp"
#include "servers/mcp/caps.hpp"
#include "servers/mock/handler.hpp"
#include "servers/socketio/ping_window.hpp"
#include "workspace/model/server.hpp"
#include "workspace/model/server_outgoing.hpp"
#include "workspace/vars/render.hpp"

namespace boost::asio {
class io_context;
}

namespace tavrel::servers {

// The number of connections a message was handed to, or an error text.
using CommandReply = std::expected<std::uint64_t, std::string>;

// An item of a running server's command queue.
struct ServerCommand {
    enum class Kind : std::uint8_t { send_all, send_to, close };
    Kind kind = Kind::send_all;
    std::uint64_t conn = 0;  // send_to and close
    workspace::OutgoingMessage message;
    std::function<void(CommandReply)> reply;  // none for close
};

struct ServerDeps {
    std::optional<mock::HttpClient> client;  // the fallback proxy's HTTP client
    std::filesystem::path base;              // relative TLS paths are joined to it
    mcp::McpCaps mcp_caps;                   // tests make them smaller
    socketio::SioPingWindow sio_ping;        // tests make it shorter
    // How a DNS mock whose upstream is this computer's resolver looks names up; tests give a table.
    engine::dns::NameLookup dns_lookup = engine::dns::lookup_with_getaddrinfo;
};

class ServerHandle {
public:
    ~ServerHandle();  // stops the server
    std::string url() const;
    std::uint16_t port() const;
    ServerStats stats() const;
    // The definition it serves now (the last one it took).
    workspace::Server definition() const;
    // Takes the new definition when kind, host, port and TLS are unchanged; false otherwise.
    bool apply_definition(workspace::Server server, workspace::ResolveContext variables);
    void send(ServerCommand command);
    void stop();
    // Completes once the server task has ended (after `Stopped` reached the sink).
    core::Task<void> finished() const;

    struct State;
    std::shared_ptr<State> state;
};

// Binds, builds the TLS configuration when it is on and starts the server task on `io`. Errors
// are whole sentences ("Port 8080 is already in use by ...").
core::Task<std::expected<std::unique_ptr<ServerHandle>, std::string>> start_server(boost::asio::io_context& io,
                                                                                   workspace::Server server,
                                                                                   workspace::ResolveContext variables,
                                                                                   EventSink sink, ServerDeps deps);

}  // namespace tavrel::servers
