#include "engine/live/open_socket.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "core/runtime/chained_strand.hpp"
#include "engine/http/exchange.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/live/tcp_session.hpp"

namespace tavrel::engine::live {

namespace {
namespace asio = boost::asio;
using http::ErrorKind;
using http::fail;

double millis(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }
}  // namespace

core::Task<Result<SocketSession>> open_tcp_session(SocketOpenRequest request, http::ClientOptions options,
                                                   http::TlsConfigCache& tls_cache) {
    const auto start = std::chrono::steady_clock::now();
    static constexpr std::string_view allowed[] = {"tcp", "tls", "ssl"};
    auto address = parse_socket_address(request.url, "tcp", allowed);
    if (!address) co_return std::unexpected(address.error());
    if (options.host_approval)
        if (auto ok = http::check_host_approval(*options.host_approval, address->host); !ok)
            co_return std::unexpected(ok.error());
    http::ConnectTarget target;
    target.timeout = options.connect_timeout;
    target.host = address->host;
    target.port = address->port;
    target.tls = address->url.scheme != "tcp";
    target.tls_files = options.tls_files;
    if (const auto* proxy = options.proxy.proxy_for(address->host, true)) target.proxy = *proxy;
    target.force_tunnel = true;
    target.alpn = http::AlpnChoice::no_alpn;
    auto connected = co_await http::connect_transport(std::move(target), tls_cache);
    if (!connected) co_return std::unexpected(connected.error());

    SocketSession session;
    session.protocol = connected->tls ? fmt::format("TCP + {}", connected->tls->version) : "TCP";
    session.remote_addr = connected->remote_addr;
    boost::system::error_code ec;
    if (auto local = connected->stream->socket().local_endpoint(ec); !ec)
        session.local_addr = address_text(local.address().to_string(), local.port());
    session.tls = connected->tls;
    session.timing.dns_ms = millis(connected->timings.dns);
    session.timing.connect_ms = millis(connected->timings.connect);
    session.timing.tls_ms = millis(connected->timings.tls);
    session.timing.total_ms = millis(std::chrono::steady_clock::now() - start);
    auto commands = core::runtime::make_channel<workspace::SocketOutgoing>();
    auto events = make_event_channel();
    commands.receiver.stop_when(request.stop);
    auto strand = core::runtime::chained_strand(co_await asio::this_coro::executor);
    asio::co_spawn(strand,
                   run_tcp_connection(std::move(connected->stream), std::move(commands.receiver),
                                      std::move(events.sender), request.socket, request.tcp_limits),
                   asio::detached);
    session.commands = std::move(commands.sender);
    session.events = std::move(events.receiver);
    co_return session;
}

core::Task<Result<SocketSession>> open_socket_connection(SocketOpenRequest request, http::ClientOptions options,
                                                         http::TlsConfigCache& tls_cache, http::CookieJar* jar) {
    using workspace::RequestKind;
    if (request.graphql_subscription) {
        if (!request.graphql)
            co_return fail(ErrorKind::invalid_request, "The GraphQL subscription settings of the request are missing");
        request.graphql->stop = request.stop;
        if (!request.graphql->cookie_jar) request.graphql->cookie_jar = jar;
        co_return co_await graphql::open_graphql_subscription(std::move(*request.graphql), tls_cache,
                                                              std::move(options));
    }
    switch (request.kind) {
        case RequestKind::socketio:
            if (!request.socketio)
                co_return fail(ErrorKind::invalid_request, "The Socket.IO settings of the request are missing");
            request.socketio->stop = request.stop;
            co_return co_await socketio::socketio_connect(std::move(*request.socketio), tls_cache, std::move(options),
                                                          jar);
        case RequestKind::tcp: co_return co_await open_tcp_session(std::move(request), std::move(options), tls_cache);
        case RequestKind::udp: co_return co_await open_udp_session(std::move(request), std::move(options));
        case RequestKind::mqtt:
            if (!request.mqtt)
                co_return fail(ErrorKind::invalid_request, "The MQTT settings of the request are missing");
            request.mqtt->stop = request.stop;
            co_return co_await mqtt::mqtt_connect(std::move(*request.mqtt), std::move(options), tls_cache);
        default: co_return fail(ErrorKind::invalid_request, std::string(not_a_socket_request));
    }
}

}  // namespace tavrel::engine::live
