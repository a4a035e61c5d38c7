#include "engine/mqtt/connect.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/runtime/chained_strand.hpp"
#include "core/text/trim.hpp"
#include "engine/http/exchange.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/mqtt/decode.hpp"
#include "engine/mqtt/encode.hpp"
#include "engine/mqtt/session.hpp"
#include "engine/mqtt/settings.hpp"

namespace tavrel::engine::mqtt {

namespace {

namespace asio = boost::asio;
using http::Clock;
using http::ErrorKind;
using http::fail;

constexpr std::size_t handshake_read_bytes = 4096;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string_view packet_name(const IncomingPacket& p) {
    static constexpr std::string_view names[] = {"CONNACK", "PUBLISH",  "PUBACK",   "PUBREC",     "PUBREL", "PUBCOMP",
                                                 "SUBACK",  "UNSUBACK", "PINGRESP", "DISCONNECT", ""};
    if (const auto* u = std::get_if<Unexpected>(&p)) return u->name;
    return names[p.index()];
}

// Writes CONNECT and waits for the CONNACK; the bytes after it stay in `buffer`.
core::Task<http::Result<ConnAckInfo>> handshake(http::TransportStream& stream, std::string connect, bool v5,
                                                std::string& buffer, http::Deadline deadline,
                                                std::chrono::milliseconds timeout) {
    const auto timed_out = [&] {
        return std::unexpected(
            http::timeout_error("Waiting for the broker to accept the connection (CONNACK)", timeout));
    };
    if (auto ec = co_await stream.write_all(asio::buffer(connect), deadline)) {
        if (ec == asio::error::timed_out) co_return timed_out();
        co_return fail(ErrorKind::io, fmt::format("Could not send CONNECT: {}", ec.message()));
    }
    std::string chunk(handshake_read_bytes, '\0');
    for (;;) {
        auto r = decode_incoming_packet(v5, buffer);
        if (auto* e = std::get_if<DecodeError>(&r)) {
            std::string copy = buffer;
            if (v5 && !buffer.empty() && buffer[0] == '\x20') {
                auto old = decode_incoming_packet(false, copy);
                if (auto* p = std::get_if<IncomingPacket>(&old); p && std::holds_alternative<ConnAck>(*p))
                    co_return fail(ErrorKind::protocol,
                                   "The broker does not support MQTT 5. Switch the MQTT version to 3.1.1.");
            }
            co_return fail(ErrorKind::protocol, fmt::format("Invalid CONNACK from the broker: {}", e->text));
        }
        if (auto* p = std::get_if<IncomingPacket>(&r)) {
            const auto* ack = std::get_if<ConnAck>(p);
            if (!ack)
                co_return fail(ErrorKind::protocol,
                               fmt::format("The broker sent {} before accepting the connection", packet_name(*p)));
            if (ack->info.refusal)
                co_return fail(ErrorKind::protocol,
                               fmt::format("The broker refused the connection: {}", *ack->info.refusal));
            co_return ack->info;
        }
        auto [ec, n] = co_await stream.read_some(asio::buffer(chunk), deadline);
        if (ec == asio::error::timed_out) co_return timed_out();
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated || (!ec && n == 0))
            co_return fail(ErrorKind::protocol,
                           std::string("The broker closed the connection without accepting it.") +
                               (v5 ? " If it only speaks MQTT 3.1.1, switch the MQTT version."
                                   : " Check the address, and whether it expects TLS (mqtts://)."));
        if (ec) co_return fail(ErrorKind::io, fmt::format("Connection error while connecting: {}", ec.message()));
        buffer.append(chunk, 0, n);
    }
}

}  // namespace

core::Task<http::Result<live::SocketSession>> mqtt_connect(MqttConnectRequest request, http::ClientOptions options,
                                                           http::TlsConfigCache& tls_cache) {
    std::string user, password;
    if (auto creds = basic_credentials(request.headers)) std::tie(user, password) = *creds;
    std::string client_id = std::move(request.client_id);
    const auto start = Clock::now();
    auto address = parse_mqtt_address(request.url);
    if (!address) co_return fail(ErrorKind::invalid_request, address.error());
    if (options.host_approval)
        if (auto ok = http::check_host_approval(*options.host_approval, address->host); !ok)
            co_return std::unexpected(ok.error());
    if (core::text::is_blank(client_id)) client_id = generate_client_id();
    if (client_id.size() > 65535 || user.size() > 65535 || password.size() > 65535)
        co_return fail(ErrorKind::invalid_request, "Client ID, user name and password must be shorter than 64 KB");
    if (!request.v5 && !password.empty() && user.empty())
        co_return fail(ErrorKind::invalid_request, "MQTT 3.1.1 needs a user name when a password is set");
    auto connect =
        build_connect_packet({client_id, user, password, request.keep_alive_secs, request.v5, request.clean});
    if (!connect)
        co_return fail(ErrorKind::invalid_request,
                       fmt::format("Could not build the CONNECT packet: {}", connect.error()));

    http::ConnectTarget target;
    target.timeout = options.connect_timeout;
    target.host = address->host;
    target.port = address->port;
    target.tls = address->tls;
    target.tls_files = options.tls_files;
    target.alpn = http::AlpnChoice::no_alpn;
    auto connected = co_await http::connect_transport(std::move(target), tls_cache);
    if (!connected) co_return std::unexpected(connected.error());
    const auto ready = Clock::now();

    std::string received;
    const auto limit = options.connect_timeout;
    auto accepted = co_await handshake(*connected->stream, std::move(*connect), request.v5, received,
                                       http::deadline_after(ready, limit), limit);
    if (!accepted) co_return std::unexpected(accepted.error());

    live::SocketSession session;
    session.protocol = request.v5 ? "MQTT 5" : "MQTT 3.1.1";
    if (connected->tls) session.protocol += " + " + connected->tls->version;
    session.remote_addr = connected->remote_addr;
    boost::system::error_code ec;
    if (auto local = connected->stream->socket().local_endpoint(ec); !ec)
        session.local_addr = live::address_text(local.address().to_string(), local.port());
    session.tls = connected->tls;
    session.timing.dns_ms = millis(connected->timings.dns);
    session.timing.connect_ms = millis(connected->timings.connect);
    session.timing.tls_ms = millis(connected->timings.tls);
    session.timing.ttfb_ms = millis(Clock::now() - ready);
    session.timing.total_ms = millis(Clock::now() - start);

    auto commands = core::runtime::make_channel<workspace::SocketOutgoing>();
    auto events = live::make_event_channel();
    commands.receiver.stop_when(request.stop);
    std::string summary = fmt::format("Client ID {}", accepted->assigned_client_id.value_or(client_id));
    if (accepted->session_present) summary += " · resumed the previous session";
    if (accepted->server_keep_alive && *accepted->server_keep_alive != request.keep_alive_secs)
        summary += fmt::format(" · the broker set keep alive to {} s", *accepted->server_keep_alive);
    if (accepted->reason_string && !core::text::is_blank(*accepted->reason_string))
        summary += fmt::format(" · {}", *accepted->reason_string);
    events.sender.send(live::SessionInfo{std::move(summary), now_ms()});

    SessionStart run;
    run.stream = std::move(connected->stream);
    run.v5 = request.v5;
    run.keep_alive = std::chrono::seconds(accepted->server_keep_alive.value_or(request.keep_alive_secs));
    run.limits = *accepted;
    run.received = std::move(received);
    for (auto& [topic, qos] : request.subscriptions)
        run.subscriptions.emplace_back(topic, std::min<std::uint8_t>(qos, 2));
    run.commands = std::move(commands.receiver);
    run.events = std::move(events.sender);
    asio::co_spawn(core::runtime::chained_strand(co_await asio::this_coro::executor), run_mqtt_session(std::move(run)),
                   asio::detached);
    session.commands = std::move(commands.sender);
    session.events = std::move(events.receiver);
    co_return session;
}

}  // namespace tavrel::engine::mqtt
