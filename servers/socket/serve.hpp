#pragma once
// Internal to the servers' .cpp files: what the accept loop hands the WebSocket, TCP and relay
// connection tasks, the UDP server's task, and the waits that every socket loop makes.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/expected.hpp"
#include "core/runtime/channel.hpp"
#include "core/task.hpp"
#include "engine/http/tls.hpp"
#include "servers/core/connection_limit.hpp"
#include "servers/core/connections.hpp"
#include "servers/core/definition.hpp"
#include "servers/core/stop.hpp"
#include "servers/core/tls.hpp"
#include "servers/core/traffic.hpp"
#include "workspace/model/server_outgoing.hpp"

namespace tavrel::servers::socket {

// What every connection of one socket server shares. The WebSocket and TCP servers queue the
// user's messages with their kind; the relay passes bytes on as they are and queues only them.
template <class Item>
struct SocketServerState {
    ServerEvents events;
    std::shared_ptr<DefinitionChannel> definition;
    std::shared_ptr<ConnectionTable<Item>> table = std::make_shared<ConnectionTable<Item>>();
    SharedTlsConfig tls;  // none: plain TCP
};
using SocketServer = SocketServerState<QueuedMessage>;
using RelayServer = SocketServerState<std::string>;

// One accepted connection.
struct Arrival {
    std::string peer;
    std::uint64_t conn = 0;
    StopToken stop;  // a child of the server's
    std::shared_ptr<ConnectionLimit::Permit> permit;
};

core::Task<void> serve_ws_connection(boost::asio::ip::tcp::socket socket, Arrival arrival,
                                     std::shared_ptr<SocketServer> server);
core::Task<void> serve_tcp_connection(boost::asio::ip::tcp::socket socket, Arrival arrival,
                                      std::shared_ptr<SocketServer> server);

// How a relay reaches its targets: the application's TLS settings and session cache.
struct RelayClient {
    engine::http::TlsConfigCache* cache = nullptr;
    engine::http::TlsOptions tls_files;  // verification on unless the user turned it off
    // The TLS settings as the application's settings stand now, asked for at each connection to
    // the target (the settings may change while the relay runs), from any thread at once. Without
    // it the relay keeps `tls_files`.
    std::function<engine::http::TlsOptions()> current;
    std::shared_ptr<engine::http::TlsConfigCache> owned;  // when the application gave none
};
core::Task<void> serve_relay_connection(boost::asio::ip::tcp::socket socket, Arrival arrival,
                                        std::shared_ptr<RelayServer> server, boost::asio::ip::tcp::endpoint listening,
                                        std::shared_ptr<RelayClient> client);
// Whether a connection to `a` at a listener's port reaches the listener bound to `own`.
bool reaches_listener(const boost::asio::ip::address& own, const boost::asio::ip::address& a);
// Whether host:port is the relay's own listening address (a host that does not resolve within
// 3 s is not).
core::Task<bool> target_is_this_relay(boost::asio::ip::tcp::endpoint listening, std::string host, std::uint16_t port);

// The user's send or close, as the UDP server takes it from its command queue.
struct UdpCommand {
    bool close = false;
    std::optional<std::uint64_t> conn;  // none: every peer (sends only)
    workspace::OutgoingMessage message;
    std::function<void(SendReply)> reply;
};

core::Task<void> serve_udp(std::shared_ptr<boost::asio::ip::udp::socket> socket, ServerEvents events,
                           std::shared_ptr<DefinitionChannel> definition,
                           std::shared_ptr<core::runtime::Receiver<UdpCommand>> commands, StopToken stop);

// Why a connection's loop ended: its close reason.
struct ConnectionEnd {
    std::string reason;
};

// A connection's entry in its server's table. It is made before the connection is logged as open,
// so whoever sees it open can send to it or close it at once, and it leaves before the connection
// is logged as closed (at the latest when the object goes), so a later send is refused as closed
// instead of queued for a socket that is gone. The connection's close token is a child of `stop`
// (the server's side of the connection), so the user's close and the server's stop both cancel
// it; either rings the connection's bell, as do the user's sends and the end of the queue.
template <class Item>
class Registration {
public:
    Registration(ConnectionTable<Item>& table, std::uint64_t conn, std::shared_ptr<core::runtime::Doorbell> wake,
                 const StopToken& stop)
        : connection_(table.register_connection(conn, stop, wake)),
          table_(table),
          conn_(conn),
          stop_(stop),
          on_close_(connection_.handle.token.token(), Ring{wake}) {}
    ~Registration() { leave(); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

    // Takes the entry out of the table (its queue ends); again changes nothing.
    void leave() { table_.unregister(conn_); }

    // Whether `next_outgoing` has its outcome at once: the connection is to be closed, a message
    // waits, or the queue has ended.
    bool outgoing_ready() const {
        return connection_.handle.token.cancelled() || connection_.queue.queued() > 0 ||
               connection_.queue.senders_gone() || connection_.queue.stopped();
    }
    core::Task<Outgoing<Item>> next_outgoing() { return connection_.handle.next_outgoing(connection_.queue); }
    const ConnectionHandle& handle() const { return connection_.handle; }

    // Why a connection that is to be closed ends: its server stopped, or the user closed it.
    std::string close_reason() const { return stop_.cancelled() ? "server stopped" : "closed by you"; }
    bool server_stopped() const { return stop_.cancelled(); }

private:
    struct Ring {
        std::shared_ptr<core::runtime::Doorbell> bell;
        void operator()() const { bell->ring(); }
    };
    typename ConnectionTable<Item>::Connection connection_;
    ConnectionTable<Item>& table_;
    std::uint64_t conn_;
    StopToken stop_;
    std::stop_callback<Ring> on_close_;
};

// "127.0.0.1:5000", "[::1]:5000".
std::string endpoint_text(const boost::asio::ip::address& address, std::uint16_t port);

// Where a loop over `n` sources starts looking this turn, drawn at random so none starves.
std::size_t first_look(std::size_t n);

// Waits for the bell or until `deadline`, whichever comes first.
core::Task<void> wait_bell(core::runtime::Doorbell& bell,
                           std::optional<std::chrono::steady_clock::time_point> deadline);

// Sleeps `duration` unless one of the tokens fires first: 0 slept, 1 the first token, 2 the second.
core::Task<int> sleep_unless(std::chrono::milliseconds duration, StopToken first, StopToken second);
// Sleeps `duration` unless the connection is to be closed first: false when it is.
core::Task<bool> sleep_unless_closed(std::chrono::milliseconds duration, const ConnectionHandle& handle);

// Rings `bell` whenever the definition changes, until `until` fires.
core::Task<void> ring_on_definition(std::shared_ptr<DefinitionChannel> definition,
                                    std::shared_ptr<core::runtime::Doorbell> bell, StopToken until);

}  // namespace tavrel::servers::socket
