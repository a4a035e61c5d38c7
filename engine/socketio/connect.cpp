#include "engine/socketio/connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/runtime/chained_strand.hpp"
#include "core/text/case.hpp"
#include "engine/socketio/session.hpp"
#include "engine/socketio/transport.hpp"

namespace tavrel::engine::socketio {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::ErrorKind;
using http::fail;
using Clock = std::chrono::steady_clock;

constexpr std::string_view rejected_upgrade = "Server rejected the WebSocket upgrade";

// Why the WebSocket was not taken, from the handshake's message: the part after its first ": "
// up to the next ": " or " — "; "refused" when it has none.
std::string upgrade_refusal_reason(std::string_view message) {
    const auto colon = message.find(": ");
    if (colon == std::string_view::npos) return "refused";
    auto rest = message.substr(colon + 2);
    rest = rest.substr(0, rest.find(": "));
    rest = rest.substr(0, rest.find(" — "));
    return std::string(rest);
}

std::string refusal_reason(const std::optional<Json>& data) {
    if (!data) return "null";
    if (data->is_object())
        if (const auto m = data->find("message"); m != data->end() && m->is_string()) return m->get<std::string>();
    if (data->is_string()) return data->get<std::string>();
    return compact_json(*data);
}

// Waits for the namespace's answer; gives the CONNECT answer packet.
core::Task<http::Result<SocketIoPacket>> join_namespace(EngineIoTransport& transport, std::string nsp,
                                                        std::chrono::milliseconds timeout) {
    using K = TransportEvent::Kind;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto r = co_await (transport.incoming.receive() || sleep_until(deadline));
        if (r.index() == 1)
            co_return std::unexpected(
                http::timeout_error(fmt::format("Waiting to join the namespace {}", nsp), timeout));
        auto& event = std::get<0>(r);
        if (!event) co_return fail(ErrorKind::protocol, fmt::format("The connection closed while joining {}", nsp));
        switch (event->kind) {
            case K::binary: continue;
            case K::send_failed: co_return fail(ErrorKind::io, std::move(event->data));
            case K::closed:
                co_return fail(ErrorKind::protocol,
                               fmt::format("The connection closed while joining {} ({})", nsp, event->data));
            case K::text: break;
        }
        const std::string_view text = event->data;
        if (text.empty()) continue;
        if (text[0] == '2') {
            transport.outgoing.send(EngineIoFrame::text(fmt::format("3{}", text.substr(1))));
            continue;
        }
        if (text[0] == '1') co_return fail(ErrorKind::protocol, "The server closed the Socket.IO session");
        if (text[0] != '4') continue;
        auto packet = sio_decode_packet(text.substr(1));
        if (!packet) co_return std::unexpected(server_sent_error(packet.error()));
        if (packet->namespace_ != nsp) continue;
        if (packet->packet_type == SocketIoPacketType::connect) co_return std::move(*packet);
        if (packet->packet_type == SocketIoPacketType::connect_error)
            co_return fail(ErrorKind::protocol, fmt::format("The server refused to let this client join {}: {}", nsp,
                                                            refusal_reason(packet->data)));
    }
}

// Opens the chosen transport; auto tries WebSocket and falls back to long-polling when the server
// answered the upgrade with an ordinary HTTP status, noting why.
core::Task<http::Result<EngineIoTransport>> open_transport(TransportOpen open, workspace::SocketIoTransport choice,
                                                           http::TlsConfigCache* tls_cache,
                                                           std::vector<std::string>* notes) {
    using workspace::SocketIoTransport;
    if (choice == SocketIoTransport::polling) co_return co_await open_polling_transport(std::move(open), *tls_cache);
    auto ws = co_await open_websocket_transport(open, *tls_cache);
    if (ws || choice != SocketIoTransport::auto_) co_return ws;
    const auto& error = ws.error();
    if (error.kind != ErrorKind::protocol || !error.message.starts_with(rejected_upgrade)) co_return ws;
    const auto reason = upgrade_refusal_reason(error.message);
    auto polling = co_await open_polling_transport(std::move(open), *tls_cache);
    if (polling)
        notes->push_back(fmt::format("The server didn't take WebSocket ({}); using HTTP long-polling", reason));
    co_return polling;
}

}  // namespace

core::Task<http::Result<live::SocketSession>> socketio_connect(SocketIoConnectRequest request,
                                                               http::TlsConfigCache& tls_cache,
                                                               http::ClientOptions options, http::CookieJar* jar) {
    const auto start = Clock::now();
    std::vector<std::string> notes;
    const auto timeout = options.timeout.value_or(std::chrono::milliseconds(default_connect_timeout));
    auto eio = build_engineio_url(request.url, request.path);
    if (!eio) co_return std::unexpected(eio.error());
    std::erase_if(request.headers, [](const core::http::Header& h) {
        return core::text::iequals(h.name, "content-type") || core::text::iequals(h.name, "content-length");
    });
    TransportOpen open{timeout, *eio, request.headers, options, jar};
    auto transport = co_await open_transport(std::move(open), request.transport, &tls_cache, &notes);
    if (!transport) co_return std::unexpected(transport.error());

    send_socketio_packet(transport->outgoing,
                         SocketIoPacket::make(SocketIoPacketType::connect, eio->namespace_, request.auth));
    auto joined = co_await join_namespace(*transport, eio->namespace_, timeout);
    if (!joined) co_return std::unexpected(joined.error());
    const Json* sid = nullptr;
    if (joined->data && joined->data->is_object())
        if (const auto it = joined->data->find("sid"); it != joined->data->end() && it->is_string()) sid = &*it;
    notes.push_back(sid ? fmt::format("Joined {} as {}", eio->namespace_, sid->get<std::string>())
                        : fmt::format("Joined {}", eio->namespace_));

    live::SocketSession session;
    session.protocol = fmt::format("Socket.IO over {}", transport->label);
    session.remote_addr = live::peer_address(transport->head);
    session.tls = transport->head.tls;
    session.timing = transport->timing;
    session.timing.total_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    session.response_head = transport->head;

    auto commands = core::runtime::make_channel<workspace::SocketOutgoing>();
    auto events = live::make_event_channel();
    commands.receiver.stop_when(request.stop);
    for (auto& note : notes) events.sender.send(live::SessionInfo{std::move(note), http::unix_millis_now()});
    SessionStart run{eio->namespace_,
                     std::move(request.auto_ack_args),
                     std::chrono::milliseconds(transport->open.ping_interval_ms + transport->open.ping_timeout_ms),
                     std::move(transport->outgoing),
                     std::move(transport->incoming),
                     std::move(events.sender),
                     std::move(commands.receiver)};
    asio::co_spawn(core::runtime::chained_strand(co_await asio::this_coro::executor),
                   run_socketio_session(std::move(run)), asio::detached);
    session.commands = std::move(commands.sender);
    session.events = std::move(events.receiver);
    co_return session;
}

}  // namespace tavrel::engine::socketio
