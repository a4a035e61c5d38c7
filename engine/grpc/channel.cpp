#include "engine/grpc/channel.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "engine/http/options.hpp"
#include "engine/http/tls.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::grpc {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view plaintext_tls_hint = " The server may not use TLS: try grpc:// instead of grpcs://.";

// The signs, in the TLS layer's words, that a TLS greeting got a plain-text answer.
bool plaintext_answer(std::string_view message) {
    for (std::string_view sign : {"InvalidContentType", "corrupt"})
        if (message.find(sign) != std::string_view::npos) return true;
    return false;
}

// Why an authority and a path cannot make a request URI; none when they can.
std::optional<std::string_view> uri_fault(std::string_view authority, std::string_view path) {
    if (authority.empty()) return "invalid authority";
    for (unsigned char c : authority)
        if (c <= 0x20 || c >= 0x7f || c == '/' || c == '?' || c == '#' || c == '"' || c == '<' || c == '>' ||
            c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}')
            return "invalid uri character";
    for (unsigned char c : path)
        if (c <= 0x20 || c >= 0x7f) return "invalid uri character";
    // The port follows the last colon outside an IPv6 address's brackets.
    const auto colon = authority.rfind(':');
    const auto bracket = authority.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        std::uint32_t port = 0;
        for (char c : authority.substr(colon + 1)) {
            if (c < '0' || c > '9') return "invalid port";
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return "invalid port";
        }
    }
    return std::nullopt;
}

}  // namespace

Result<std::shared_ptr<http::detail::DuplexStream>> GrpcChannel::send_request(std::string_view path,
                                                                              Headers headers) const {
    const auto& host = authority.value_or(target.authority);
    const auto full_path = target.path_prefix + std::string(path);
    if (const auto fault = uri_fault(host, full_path))
        return http::fail(ErrorKind::invalid_request,
                          fmt::format("Invalid gRPC target '{}{}': {}", host, full_path, *fault));
    const auto uri = fmt::format("{}://{}{}", target.tls ? "https" : "http", host, full_path);
    auto opened = http::detail::open_duplex_stream(
        conn, http::RequestHead{"POST", uri, http::HttpVersion::http2, std::move(headers)});
    if (!opened) return std::unexpected(opened.error());
    return std::shared_ptr<http::detail::DuplexStream>(std::move(*opened));
}

core::Task<Result<GrpcChannel>> GrpcChannel::connect(GrpcTarget target, std::optional<std::string> authority,
                                                     http::ClientOptions options, http::TlsConfigCache* cache) {
    if (options.host_approval && !options.host_approval->allows_host(target.host))
        co_return http::fail(ErrorKind::not_allowed,
                             fmt::format("Requests to {} need the user's approval", target.host));
    http::ConnectTarget ct;
    ct.timeout = options.connect_timeout;
    ct.host = target.host;
    ct.port = target.port;
    ct.tls = target.tls;
    ct.tls_files = options.tls_files;
    if (const auto* p = options.proxy.proxy_for(target.host, true)) ct.proxy = *p;
    ct.force_tunnel = true;
    ct.alpn = target.tls ? http::AlpnChoice::http2 : http::AlpnChoice::no_alpn;
    auto transport = co_await http::connect_transport(std::move(ct), *cache);
    if (!transport) {
        auto e = transport.error();
        if (e.kind == ErrorKind::tls && plaintext_answer(e.message)) e.message += plaintext_tls_hint;
        co_return std::unexpected(std::move(e));
    }
    auto conn = co_await http::detail::http2_handshake(std::move(transport->stream), target.host);
    if (!conn) co_return std::unexpected(conn.error());
    GrpcChannel ch{std::move(target), std::move(authority), std::move(*transport), std::move(*conn)};
    co_return ch;
}

core::Task<Result<GrpcChannel>> grpc_connect_with_timeout(GrpcTarget target, std::optional<std::string> authority,
                                                          http::ClientOptions options, http::TlsConfigCache* cache,
                                                          std::optional<std::chrono::milliseconds> limit) {
    // A time-out too long for the clock to reach bounds nothing.
    const auto deadline = limit ? http::deadline_after(std::chrono::steady_clock::now(), *limit) : std::nullopt;
    if (!deadline)
        co_return co_await GrpcChannel::connect(std::move(target), std::move(authority), std::move(options), cache);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(*deadline);
    auto r = co_await (GrpcChannel::connect(std::move(target), std::move(authority), std::move(options), cache) ||
                       timer.async_wait(http::use_tuple));
    if (r.index() == 1) co_return std::unexpected(http::timeout_error("Request", *limit));
    co_return std::move(std::get<0>(r));
}

}  // namespace tavrel::engine::grpc
