#include "servers/server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <type_traits>

#include "core/runtime/channel.hpp"
#include "core/text/trim.hpp"
#include "servers/core/connection_limit.hpp"
#include "servers/core/definition.hpp"
#include "servers/core/limits.hpp"
#include "servers/core/listen.hpp"
#include "servers/core/listen_impl.hpp"
#include "servers/core/stop.hpp"
#include "servers/core/tls.hpp"
#include "servers/dns/dns_server.hpp"
#include "servers/http/serve.hpp"
#include "servers/http/wire.hpp"
#include "servers/mcp/mcp_server.hpp"
#include "servers/mcp/validate.hpp"
#include "servers/socketio/socketio.hpp"
#include "servers/socket/rules.hpp"
#include "servers/socket/serve.hpp"
#include "servers/sse/sse_mock.hpp"

namespace tavrel::servers {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::use_tuple;
using tcp = asio::ip::tcp;

namespace {

// What differs between the kinds whose listener accepts TCP connections.
struct KindPieces {
    http::Service service;
    bool number_connections = false;
    // The kinds served over HTTP: their definition's problems, which a reporter beside the
    // accept loop logs once per distinct text.
    std::function<std::vector<std::string>(const workspace::Server&)> problems;
    // The socket kinds note their reply rules' errors in the accept loop itself: those not in the
    // previous list are logged, and the new list is kept for the next change.
    std::function<std::vector<std::string>(const workspace::Server&, const ServerEvents&,
                                           const std::vector<std::string>&)>
        note_rules;
    std::function<void(ServerCommand)> on_command;
    // Started with the listener, on the listener's executor; ends by itself when the server stops.
    std::function<core::Task<void>()> background;
    // Awaited once the server has stopped, before `Stopped` is reported: the kind's own tasks
    // log their last entries first.
    std::function<core::Task<void>()> drain;
    // Socket kinds: serves an accepted connection in place of the HTTP layer.
    std::function<core::Task<void>(tcp::socket, socket::Arrival)> serve_socket;
};

constexpr std::string_view mock_only_answers = "A mock API only answers requests: there is no connection to send to";

// Logs each problem of `now` that `reported` does not hold; `now` is what was reported after it.
void note_problems(const ServerEvents& events, const std::vector<std::string>& now,
                   const std::vector<std::string>& reported) {
    for (const auto& p : now)
        if (std::find(reported.begin(), reported.end(), p) == reported.end())
            events.error(std::nullopt, std::nullopt, p);
}

core::Task<void> report_definition_problems(std::shared_ptr<DefinitionChannel> channel,
                                            std::function<std::vector<std::string>(const workspace::Server&)> problems,
                                            StopToken stop, ServerEvents events) {
    std::vector<std::string> reported;
    while (!stop.cancelled()) {
        const auto seen = channel->version();
        const auto def = channel->current();
        auto now = problems(def->server);
        note_problems(events, now, reported);
        reported = std::move(now);
        co_await (stop.wait() || channel->changed_since(seen));
    }
}

// Ends a connection that has sent no request 30 s after it was accepted.
core::Task<void> first_request_timer(http::ConnectionContext ctx) {
    const auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, limits::first_request_wait);
    auto r = co_await (timer.async_wait(use_tuple) || ctx.stop.wait());
    if (r.index() == 0 && !ctx.request_seen->load()) ctx.stop.cancel();
}

core::Task<void> serve_accepted_connection(tcp::socket socket, http::ConnectionContext ctx,
                                           ConnectionLimit::Permit permit, http::Service service, ServerEvents events) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, first_request_timer(ctx), asio::detached);
    co_await http::serve_http_connection(std::move(socket), ctx, std::move(service), std::move(events));
    ctx.stop.cancel();
}

core::Task<void> run_commands(std::shared_ptr<core::runtime::Receiver<ServerCommand>> commands, StopToken stop,
                              std::function<void(ServerCommand)> on_command) {
    for (;;) {
        std::optional<ServerCommand> cmd;
        const auto poll = commands->try_receive(cmd);
        if (poll == core::runtime::Receiver<ServerCommand>::Poll::closed) co_return;
        if (poll == core::runtime::Receiver<ServerCommand>::Poll::value) {
            on_command(std::move(*cmd));
            continue;
        }
        co_await (commands->wait_ready() || stop.wait());
        if (stop.cancelled()) co_return;
    }
}

// The accept loop's sources other than the listening socket, as far as they are still waited for.
core::Task<void> other_sources(std::shared_ptr<core::runtime::Receiver<ServerCommand>> commands, bool commands_open,
                               std::shared_ptr<DefinitionChannel> channel, std::optional<std::uint64_t> seen,
                               StopToken stop) {
    if (commands_open && seen) co_await (commands->wait_ready() || channel->changed_since(*seen) || stop.wait());
    else if (commands_open) co_await (commands->wait_ready() || stop.wait());
    else if (seen) co_await (channel->changed_since(*seen) || stop.wait());
    else co_await stop.wait();
}

// The listener of every kind that accepts TCP connections. Each pass handles one event of those
// ready, looked at in an order drawn at random: a connection (or a failed accept, after which the
// loop pauses 100 ms and serves nothing else), a command, a changed definition (socket kinds) or
// the stop; with none ready it waits for the first.
core::Task<std::expected<void, std::string>> accept_connections(
    std::shared_ptr<tcp::acceptor> acceptor, StopToken stop, ServerEvents events,
    std::shared_ptr<core::runtime::Receiver<ServerCommand>> commands, std::shared_ptr<DefinitionChannel> channel,
    SharedTlsConfig tls, KindPieces pieces) {
    auto ex = co_await asio::this_coro::executor;
    if (pieces.problems)
        asio::co_spawn(ex, report_definition_problems(channel, pieces.problems, stop, events), asio::detached);
    if (pieces.background) asio::co_spawn(ex, pieces.background(), asio::detached);
    ConnectionLimit limit(limits::connections_per_listener);
    auto& io = static_cast<asio::io_context&>(acceptor->get_executor().context());
    // Each accepted connection gets a strand of its own, which it keeps until it closes.
    const auto take = [&](tcp::socket socket) {
        auto permit = limit.try_admit(events);
        boost::system::error_code ignored;
        if (!permit) {
            socket.close(ignored);
            return;
        }
        socket.set_option(tcp::no_delay(true), ignored);
        const auto remote = socket.remote_endpoint(ignored);
        const auto strand = socket.get_executor();
        if (pieces.serve_socket) {
            socket::Arrival arrival{http::peer_text(remote), events.next_connection_id(), stop.child(),
                                    std::make_shared<ConnectionLimit::Permit>(std::move(*permit))};
            asio::co_spawn(strand, pieces.serve_socket(std::move(socket), std::move(arrival)), asio::detached);
            return;
        }
        http::ConnectionContext ctx;
        ctx.peer = http::peer_text(remote);
        if (pieces.number_connections) ctx.conn = events.next_connection_id();
        ctx.stop = stop.child();
        ctx.tls = tls;
        asio::co_spawn(strand,
                       serve_accepted_connection(std::move(socket), ctx, std::move(*permit), pieces.service, events),
                       asio::detached);
    };
    std::optional<std::uint64_t> seen;
    std::vector<std::string> reported;
    if (pieces.note_rules) {
        seen = channel->version();
        reported = pieces.note_rules(channel->current()->server, events, {});
    }
    bool commands_open = true;
    boost::system::error_code nb_ec;
    acceptor->non_blocking(true, nb_ec);
    for (;;) {
        bool handled = false;
        for (const auto source : core::runtime::random_order(4)) {
            if (source == 0) {
                if (stop.cancelled()) co_return std::expected<void, std::string>{};
            } else if (source == 1) {
                boost::system::error_code ec;
                auto socket = acceptor->accept(asio::make_strand(io), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
                handled = true;
                if (!ec) {
                    take(std::move(socket));
                    break;
                }
                events.add_error();
                events.admit(false, 0);
                events.emit(TrafficEntry::make(TrafficKind::error, std::nullopt, std::nullopt,
                                               fmt::format("Accept failed: {}", ec.message())));
                asio::steady_timer pause(ex, limits::accept_failure_pause);
                co_await pause.async_wait(use_tuple);
            } else if (source == 2) {
                if (!commands_open) continue;
                std::optional<ServerCommand> cmd;
                const auto poll = commands->try_receive(cmd);
                if (poll == core::runtime::Receiver<ServerCommand>::Poll::closed) commands_open = false;
                if (poll != core::runtime::Receiver<ServerCommand>::Poll::value) continue;
                handled = true;
                pieces.on_command(std::move(*cmd));
            } else {
                if (!seen || channel->version() <= *seen) continue;
                handled = true;
                seen = channel->version();
                reported = pieces.note_rules(channel->current()->server, events, reported);
            }
            if (handled) break;
        }
        if (handled) continue;
        co_await (acceptor->async_wait(tcp::acceptor::wait_read, use_tuple) ||
                  other_sources(commands, commands_open, channel, seen, stop));
    }
}

// Catches what a listener throws; it ends the server with "internal error (...)".
core::Task<std::expected<void, std::string>> guarded(core::Task<std::expected<void, std::string>> listener) {
    try {
        co_return co_await std::move(listener);
    } catch (const std::exception& e) {
        co_return std::unexpected(fmt::format("internal error ({})", e.what()));
    } catch (...) {
        co_return std::unexpected(std::string("internal error (panic)"));
    }
}

// Runs on a strand of its own, as does every task here that races work against `stop.wait()`: the
// listener waits on the same token inside, and with both on a multi-threaded io_context the two
// waits completed on two threads at once, the outer `||` cancelling the inner one while it was
// finishing (a crash on stop).
core::Task<void> run_server_task(core::Task<std::expected<void, std::string>> listener, StopToken stop,
                                 ServerEvents events, StopToken done, std::function<core::Task<void>()> drain) {
    auto r = co_await (guarded(std::move(listener)) || stop.wait());
    stop.cancel();
    if (drain) co_await drain();
    std::optional<std::string> error;
    if (r.index() == 0 && !std::get<0>(r)) error = std::get<0>(r).error();
    if (error) {
        events.add_error();
        events.admit(false, 0);
        events.emit(TrafficEntry::make(TrafficKind::error, std::nullopt, std::nullopt,
                                       fmt::format("Server stopped: {}", *error)));
    }
    events.stopped(error);
    done.cancel();
}

// A send of the user to a WebSocket or TCP server's connections, or to a relay's clients: the
// relay passes bytes on as they are, so it queues only them.
template <class Item>
CommandReply socket_send(ConnectionTable<Item>& table, const ServerCommand& cmd, bool refuse_events) {
    if (refuse_events && cmd.message.kind() == workspace::OutgoingKind::event)
        return std::unexpected(std::string("A WebSocket server sends text or binary messages, not Server-Sent Events"));
    auto payload = socket::ServerMessage::payload_bytes(cmd.message);
    if (!payload) return std::unexpected(payload.error());
    const auto to = cmd.kind == ServerCommand::Kind::send_to ? std::optional<std::uint64_t>(cmd.conn) : std::nullopt;
    if constexpr (std::is_same_v<Item, std::string>) return table.send(to, payload->bytes);
    else return table.send(to, QueuedMessage{std::move(payload->bytes), payload->is_text});
}

// The user's sends and closes, carried to a socket server's table.
template <class Item>
std::function<void(ServerCommand)> socket_commands(std::shared_ptr<ConnectionTable<Item>> table, bool refuse_events) {
    return [table = std::move(table), refuse_events](ServerCommand cmd) {
        if (cmd.kind == ServerCommand::Kind::close) {
            table->close(cmd.conn);
            return;
        }
        auto reply = socket_send(*table, cmd, refuse_events);
        if (cmd.reply) cmd.reply(std::move(reply));
    };
}

}  // namespace

struct ServerHandle::State {
    std::string url;
    std::uint16_t port = 0;
    ServerEvents events;
    StopToken stop;
    StopToken done;
    std::shared_ptr<DefinitionChannel> channel;
    core::runtime::Sender<ServerCommand> commands;
};

ServerHandle::~ServerHandle() {
    if (state) state->stop.cancel();
}
std::string ServerHandle::url() const { return state->url; }
std::uint16_t ServerHandle::port() const { return state->port; }
ServerStats ServerHandle::stats() const { return state->events.stats(); }
workspace::Server ServerHandle::definition() const { return state->channel->current()->server; }
bool ServerHandle::apply_definition(workspace::Server server, workspace::ResolveContext variables) {
    return state->channel->apply(std::move(server), std::move(variables));
}
void ServerHandle::send(ServerCommand command) {
    if (!state->commands.send(std::move(command))) return;
}
void ServerHandle::stop() { state->stop.cancel(); }
core::Task<void> ServerHandle::finished() const { co_await state->done.wait(); }

namespace {

// A DNS server: UDP and TCP on one port; it has no connections that commands could reach.
core::Task<std::expected<std::unique_ptr<ServerHandle>, std::string>> start_dns_server(
    asio::io_context& io, workspace::Server server, workspace::ResolveContext variables, EventSink sink,
    engine::dns::NameLookup lookup) {
    auto addresses = co_await listen_addresses(server.host);
    if (!addresses)
        co_return std::unexpected(co_await describe_bind_error(addresses.error(), server.host, server.port, true));
    auto bound = dns::bind_dns(io, *addresses, server.port);
    if (!bound) {
        if (bound.error().message) co_return std::unexpected(*bound.error().message);
        co_return std::unexpected(
            co_await describe_bind_error(bound.error().error, server.host, server.port, bound.error().udp));
    }
    auto running = std::make_unique<ServerHandle>();
    running->state = std::make_shared<ServerHandle::State>(
        ServerHandle::State{listen_url(bound->ip(), bound->port(), server.kind, false),
                            bound->port(),
                            ServerEvents(std::move(sink)),
                            StopToken(),
                            StopToken(),
                            nullptr,
                            {}});
    auto& st = *running->state;
    st.channel = std::make_shared<DefinitionChannel>(LiveDefinition{std::move(server), std::move(variables)});
    auto channel = core::runtime::make_channel<ServerCommand>();
    st.commands = channel.sender;
    auto receiver = std::make_shared<core::runtime::Receiver<ServerCommand>>(std::move(channel.receiver));
    auto listener =
        dns::DnsServer::serve(std::move(*bound), st.stop, st.events, st.channel, receiver, std::move(lookup));
    asio::co_spawn(asio::make_strand(io), run_server_task(std::move(listener), st.stop, st.events, st.done, {}),
                   asio::detached);
    co_return running;
}

// The UDP mock: one bound socket and one task; the user's commands reach it through its queue.
core::Task<std::expected<std::unique_ptr<ServerHandle>, std::string>> start_udp_server(
    asio::io_context& io, workspace::Server server, workspace::ResolveContext variables, EventSink sink) {
    using udp = asio::ip::udp;
    auto addresses = co_await listen_addresses(server.host);
    if (!addresses)
        co_return std::unexpected(co_await describe_bind_error(addresses.error(), server.host, server.port, true));
    // Each address of the host in turn, until one binds.
    auto sock = std::make_shared<udp::socket>(io);
    boost::system::error_code ec;
    for (const auto& address : *addresses) {
        const udp::endpoint ep(address, server.port);
        ec.clear();
        sock->open(ep.protocol(), ec);
        if (!ec) sock->bind(ep, ec);
        if (!ec) break;
        boost::system::error_code ignored;
        sock->close(ignored);
    }
    if (ec) {
        co_return std::unexpected(co_await describe_bind_error(std::error_code(ec.value(), std::system_category()),
                                                               server.host, server.port, true));
    }
    const auto local = sock->local_endpoint(ec);
    auto running = std::make_unique<ServerHandle>();
    running->state = std::make_shared<ServerHandle::State>(
        ServerHandle::State{listen_url(local.address().to_string(), local.port(), server.kind, false),
                            local.port(),
                            ServerEvents(std::move(sink)),
                            StopToken(),
                            StopToken(),
                            nullptr,
                            {}});
    auto& st = *running->state;
    st.channel = std::make_shared<DefinitionChannel>(LiveDefinition{std::move(server), std::move(variables)});
    auto channel = core::runtime::make_channel<ServerCommand>();
    st.commands = channel.sender;
    auto receiver = std::make_shared<core::runtime::Receiver<ServerCommand>>(std::move(channel.receiver));
    auto udp_channel = core::runtime::make_channel<socket::UdpCommand>();
    auto udp_commands = std::make_shared<core::runtime::Receiver<socket::UdpCommand>>(std::move(udp_channel.receiver));
    asio::co_spawn(asio::make_strand(io),
                   run_commands(receiver, st.stop,
                                [to = udp_channel.sender](ServerCommand cmd) {
                                    socket::UdpCommand c;
                                    c.close = cmd.kind == ServerCommand::Kind::close;
                                    if (cmd.kind != ServerCommand::Kind::send_all) c.conn = cmd.conn;
                                    c.message = std::move(cmd.message);
                                    c.reply = std::move(cmd.reply);
                                    to.send(std::move(c));
                                }),
                   asio::detached);
    auto listener = [](std::shared_ptr<udp::socket> sock, ServerEvents events, std::shared_ptr<DefinitionChannel> def,
                       std::shared_ptr<core::runtime::Receiver<socket::UdpCommand>> commands,
                       StopToken stop) -> core::Task<std::expected<void, std::string>> {
        co_await socket::serve_udp(std::move(sock), std::move(events), std::move(def), std::move(commands),
                                   std::move(stop));
        co_return std::expected<void, std::string>{};
    };
    asio::co_spawn(
        asio::make_strand(io),
        run_server_task(listener(sock, st.events, st.channel, udp_commands, st.stop), st.stop, st.events, st.done, {}),
        asio::detached);
    co_return running;
}

}  // namespace

core::Task<std::expected<std::unique_ptr<ServerHandle>, std::string>> start_server(asio::io_context& io,
                                                                                   workspace::Server server,
                                                                                   workspace::ResolveContext variables,
                                                                                   EventSink sink, ServerDeps deps) {
    if (server.kind == workspace::ServerKind::dns)
        co_return co_await start_dns_server(io, std::move(server), std::move(variables), std::move(sink),
                                            std::move(deps.dns_lookup));
    using K = workspace::ServerKind;
    if (server.kind == K::udp)
        co_return co_await start_udp_server(io, std::move(server), std::move(variables), std::move(sink));
    if (server.kind != K::http && server.kind != K::sse && server.kind != K::mcp && server.kind != K::socketio &&
        server.kind != K::websocket && server.kind != K::tcp && server.kind != K::tcp_proxy)
        co_return std::unexpected(
            fmt::format("Servers of kind '{}' cannot be started yet", rec::enum_name(server.kind)));
    // The relay speaks plain TCP to its clients; TLS applies toward its target only.
    const bool serves_tls = server.tls.enabled && server.kind != K::tcp_proxy;
    SharedTlsConfig tls;
    if (serves_tls) {
        auto config = server_tls_config(server.tls, deps.base, alpn_for(server.kind));
        if (!config) co_return std::unexpected(config.error());
        tls = *config;
    }
    auto addresses = co_await listen_addresses(server.host);
    if (!addresses)
        co_return std::unexpected(co_await describe_bind_error(addresses.error(), server.host, server.port, false));
    auto bound = bind_tcp_listener(io, *addresses, server.port);
    if (!bound) {
        auto message = co_await describe_bind_error(bound.error(), server.host, server.port, false);
        co_return std::unexpected(std::move(message));
    }
    auto running = std::make_unique<ServerHandle>();
    running->state = std::make_shared<ServerHandle::State>(
        ServerHandle::State{listen_url(bound->ip(), bound->port(), server.kind, serves_tls),
                            bound->port(),
                            ServerEvents(std::move(sink)),
                            StopToken(),
                            StopToken(),
                            nullptr,
                            {}});
    auto& st = *running->state;
    const auto kind = server.kind;
    const tcp::endpoint listening = bound->impl->acceptor.local_endpoint();
    if (kind == K::tcp_proxy) {
        // The target is judged once the port is bound, so a port that cannot be had is told first.
        const auto target = socket::parse_target_address(server.proxy);
        if (!target) co_return std::unexpected(target.error());
        if (co_await socket::target_is_this_relay(listening, target->host, target->port))
            co_return std::unexpected(
                fmt::format("The target {} is this relay itself: point it at another server", target->address));
    }
    st.channel = std::make_shared<DefinitionChannel>(LiveDefinition{std::move(server), std::move(variables)});
    auto channel = core::runtime::make_channel<ServerCommand>();
    st.commands = channel.sender;
    auto receiver = std::make_shared<core::runtime::Receiver<ServerCommand>>(std::move(channel.receiver));
    KindPieces pieces;
    if (kind == K::http) {
        auto mock_state = std::make_shared<mock::MockState>(st.channel, st.events, deps.client);
        pieces.service = mock::mock_http_service(mock_state);
        pieces.number_connections = true;
        pieces.on_command = [](ServerCommand cmd) {
            if (cmd.kind != ServerCommand::Kind::close && cmd.reply)
                cmd.reply(std::unexpected(std::string(mock_only_answers)));
        };
    } else if (kind == K::mcp) {
        auto mcp_state = std::make_shared<mcp::McpState>(st.channel, st.events, st.stop, deps.mcp_caps);
        pieces.service = mcp::mcp_service(mcp_state);
        pieces.problems = [](const workspace::Server& s) { return mcp::validate(s.mcp); };
        pieces.on_command = [mcp_state](ServerCommand cmd) {
            if (cmd.kind == ServerCommand::Kind::close) mcp_state->sessions.close_connection(cmd.conn);
            else if (cmd.reply) cmd.reply(std::unexpected(std::string(mcp::nothing_to_send)));
        };
        pieces.background = [mcp_state] { return mcp::run_mcp_background(mcp_state); };
    } else if (kind == K::socketio) {
        auto sio = socketio::make_sio_server(io, st.channel, st.events, st.stop, deps.sio_ping);
        pieces.service = socketio::socketio_service(sio);
        pieces.problems = [](const workspace::Server& s) { return socketio::socketio_rule_problems(s.socketio.rules); };
        pieces.background = [sio] { return socketio::run_socketio_background(sio); };
        pieces.drain = [sio] { return socketio::socketio_tasks_ended(sio); };
        pieces.on_command = [sio](ServerCommand cmd) {
            if (cmd.kind == ServerCommand::Kind::close) {
                socketio::disconnect_socketio_client(*sio, cmd.conn);
                return;
            }
            auto reply = socketio::send_to_socketio_clients(
                *sio, cmd.kind == ServerCommand::Kind::send_to ? std::optional<std::uint64_t>(cmd.conn) : std::nullopt,
                cmd.message);
            if (cmd.reply) cmd.reply(std::move(reply));
        };
    } else if (kind == K::tcp_proxy) {
        auto shared = std::make_shared<socket::RelayServer>(
            socket::RelayServer{st.events, st.channel, std::make_shared<ConnectionTable<std::string>>(), tls});
        auto client = std::make_shared<socket::RelayClient>();
        if (deps.client && deps.client->tls_cache) {
            client->cache = deps.client->tls_cache;
            client->tls_files = deps.client->options.tls_files;
            // Only their TLS part is used; when the options cannot be made (a proxy setting that
            // does not parse), the TLS settings the relay started with stay.
            if (deps.client->current)
                client->current = [current = deps.client->current,
                                   start = deps.client->options.tls_files]() -> engine::http::TlsOptions {
                    auto options = current();
                    if (!options) return start;
                    return std::move(options->tls_files);
                };
        } else {
            client->owned = std::make_shared<engine::http::TlsConfigCache>();
        }
        pieces.serve_socket = [shared, listening, client](tcp::socket s, socket::Arrival a) {
            return socket::serve_relay_connection(std::move(s), std::move(a), shared, listening, client);
        };
        pieces.on_command = socket_commands(shared->table, false);
    } else if (kind == K::websocket || kind == K::tcp) {
        auto shared = std::make_shared<socket::SocketServer>(
            socket::SocketServer{st.events, st.channel, std::make_shared<ConnectionTable<QueuedMessage>>(), tls});
        if (kind == K::websocket) {
            pieces.serve_socket = [shared](tcp::socket s, socket::Arrival a) {
                return socket::serve_ws_connection(std::move(s), std::move(a), shared);
            };
            pieces.note_rules = [](const workspace::Server& s, const ServerEvents& events,
                                   const std::vector<std::string>& known) {
                return socket::note_rule_warnings(s.websocket, events, known);
            };
        } else {
            pieces.serve_socket = [shared](tcp::socket s, socket::Arrival a) {
                return socket::serve_tcp_connection(std::move(s), std::move(a), shared);
            };
            pieces.note_rules = [](const workspace::Server& s, const ServerEvents& events,
                                   const std::vector<std::string>& known) {
                return socket::note_rule_warnings(s.socket, events, known);
            };
        }
        pieces.on_command = socket_commands(shared->table, kind == K::websocket);
    } else {
        auto sse_state = std::make_shared<sse::SseState>(st.channel, st.events, st.stop);
        pieces.service = sse::sse_service(sse_state);
        pieces.problems = [](const workspace::Server& s) { return s.sse.lint(); };
        pieces.on_command = [sse_state](ServerCommand cmd) {
            if (cmd.kind == ServerCommand::Kind::close) {
                sse::close_stream(*sse_state, cmd.conn);
                return;
            }
            auto reply = sse::send_to_streams(
                *sse_state,
                cmd.kind == ServerCommand::Kind::send_to ? std::optional<std::uint64_t>(cmd.conn) : std::nullopt,
                cmd.message);
            if (cmd.reply) cmd.reply(std::move(reply));
        };
    }
    // The acceptor keeps the bound socket.
    auto impl = std::shared_ptr<BoundListener::Impl>(std::move(bound->impl));
    auto acceptor = std::shared_ptr<tcp::acceptor>(impl, &impl->acceptor);
    auto drain = pieces.drain;
    auto listener = accept_connections(acceptor, st.stop, st.events, receiver, st.channel, tls, std::move(pieces));
    asio::co_spawn(asio::make_strand(io),
                   run_server_task(std::move(listener), st.stop, st.events, st.done, std::move(drain)), asio::detached);
    co_return running;
}

}  // namespace tavrel::servers
