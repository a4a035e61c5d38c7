#include "engine/dns/exchange.hpp"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "engine/http/transport.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::dns {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using udp = asio::ip::udp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The largest DNS message; one receive buffer of this size serves a whole UDP exchange.
constexpr std::size_t max_message = 65535;
constexpr std::chrono::seconds first_resend{1};

EngineError no_answer(std::string_view server, Clock::duration elapsed) {
    return {fmt::format("No answer from {} within {}", server,
                        http::duration_text(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed))),
            ErrorKind::timeout};
}

// Fills `into` whole from the stream.
core::Task<error_code> read_exactly(http::TransportStream& stream, std::string& into, Clock::time_point deadline) {
    std::size_t have = 0;
    while (have < into.size()) {
        auto [rec, n] = co_await stream.read_some(asio::buffer(into.data() + have, into.size() - have), deadline);
        if (rec) co_return rec;
        have += n;
    }
    co_return error_code{};
}

}  // namespace

std::string server_label(std::string_view ip, std::uint16_t port) {
    if (ip.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", ip, port);
    return fmt::format("{}:{}", ip, port);
}

EngineError dns_send_error(std::string_view server, std::error_code ec) {
    if (ec == std::errc::connection_refused || ec == std::errc::connection_reset)
        return {fmt::format("No DNS server is listening on {} (port unreachable)", server), ErrorKind::connect};
    return {fmt::format("Could not send the DNS query to {}: {}", server, ec.message()), ErrorKind::connect};
}

core::Task<Result<DnsExchange>> exchange_udp(std::string ip, std::uint16_t port, std::string query,
                                             Clock::time_point deadline, StreamSettings settings) {
    const auto label = server_label(ip, port);
    error_code ec;
    const auto address = asio::ip::make_address(ip, ec);
    if (ec) co_return std::unexpected(dns_send_error(label, ec));
    const udp::endpoint server(address, port);
    // A loopback server is reached from its own loopback address (127.0.0.53 from 127.0.0.53).
    asio::ip::address local = address.is_v4() ? asio::ip::address(asio::ip::address_v4::any())
                                              : asio::ip::address(asio::ip::address_v6::any());
    if ((address.is_v4() && (address.to_v4().to_bytes()[0] == 127)) || (address.is_v6() && address.is_loopback()))
        local = address;
    udp::socket socket(co_await asio::this_coro::executor);
    socket.open(server.protocol(), ec);
    if (!ec) socket.bind(udp::endpoint(local, 0), ec);
    if (!ec) socket.connect(server, ec);
    if (ec) co_return std::unexpected(dns_send_error(label, ec));

    const auto first_send = Clock::now();
    // Not zeroed: only the bytes a datagram filled are read.
    const auto buffer = std::make_unique_for_overwrite<char[]>(max_message);
    Clock::duration interval = first_resend;
    std::optional<std::string> answer;
    while (!answer) {
        auto [sec, sent] = co_await socket.async_send(asio::buffer(query), use_tuple);
        if (sec) co_return std::unexpected(dns_send_error(label, sec));
        const auto now = Clock::now();
        const auto wait_end = (deadline - now > interval) ? now + interval : deadline;
        // The wait's end cancels the pending receive: the same race as a timer beside it, without
        // spawning two branches per datagram.
        http::Watchdog watchdog(socket.get_executor(), wait_end, [s = &socket] {
            error_code ignored;
            s->cancel(ignored);
        });
        for (;;) {
            auto [rec, n] = co_await socket.async_receive(asio::buffer(buffer.get(), max_message), use_tuple);
            if (!rec && is_answer_to_query(std::string_view(buffer.get(), n), query)) {
                answer = std::string(buffer.get(), n);
                break;
            }
            if (rec) {
                if (watchdog.finish()) break;  // the wait ended
                co_return std::unexpected(dns_send_error(label, rec));
            }
            // Another datagram: the wait goes on unless it has just ended (then the cancel
            // found no receive to stop).
            if (Clock::now() >= wait_end) break;
        }
        if (answer) break;
        if (Clock::now() >= deadline) co_return std::unexpected(no_answer(label, Clock::now() - first_send));
        interval *= 2;
    }
    socket.close(ec);

    DnsExchange out{std::move(*answer), label, "UDP", {}, std::nullopt};
    if ((static_cast<unsigned char>(out.answer[2]) & 0x02) == 0) co_return out;
    auto tcp = co_await exchange_stream(ip, port, false, std::move(query), deadline, settings);
    if (tcp) {
        out.answer = std::move(tcp->answer);
        out.protocol = "TCP";
        out.notes.push_back("The answer did not fit in a UDP packet; asked again over TCP.");
    } else {
        out.notes.push_back(fmt::format("The answer was truncated and the TCP retry failed: {}", tcp.error().message));
    }
    co_return out;
}

core::Task<Result<StreamAnswer>> exchange_stream(std::string host, std::uint16_t port, bool tls, std::string query,
                                                 Clock::time_point deadline, StreamSettings settings) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    http::ConnectTarget target;
    target.timeout = std::clamp(left, milliseconds(1), std::max(milliseconds(1), settings.connect_timeout));
    target.host = host;
    target.port = port;
    target.tls = tls;
    target.tls_files = settings.tls_files;
    target.alpn = http::AlpnChoice::no_alpn;
    if (query.size() > max_message) co_return http::fail(ErrorKind::invalid_request, "DNS query is too large");
    http::TlsConfigCache local_cache;
    auto connected =
        co_await http::connect_transport(std::move(target), settings.tls_cache ? *settings.tls_cache : local_cache);
    if (!connected) co_return std::unexpected(connected.error());
    const auto label = connected->remote_addr;
    auto& stream = *connected->stream;

    std::string frame;
    frame.reserve(query.size() + 2);
    frame += static_cast<char>(query.size() >> 8);
    frame += static_cast<char>(query.size() & 0xFF);
    frame += query;
    const auto started = Clock::now();
    auto io_failure = [&](const error_code& ec) -> EngineError {
        if (ec == asio::error::timed_out) return no_answer(label, Clock::now() - started);
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
            return {fmt::format("{} closed the connection without answering", label), ErrorKind::protocol};
        return {fmt::format("DNS over {} with {} failed: {}", tls ? "TLS" : "TCP", label, ec.message()), ErrorKind::io};
    };
    if (auto wec = co_await stream.write_all(asio::buffer(frame), deadline); wec)
        co_return std::unexpected(io_failure(wec));
    std::string length(2, '\0');
    if (auto rec = co_await read_exactly(stream, length, deadline); rec) co_return std::unexpected(io_failure(rec));
    std::string answer((static_cast<unsigned char>(length[0]) << 8) | static_cast<unsigned char>(length[1]), '\0');
    if (auto rec = co_await read_exactly(stream, answer, deadline); rec) co_return std::unexpected(io_failure(rec));
    stream.close();
    if (!is_answer_to_query(answer, query))
        co_return http::fail(ErrorKind::protocol,
                             fmt::format("{} sent an answer that does not match the query", label));
    co_return StreamAnswer{std::move(answer), label, std::move(connected->tls)};
}

}  // namespace tavrel::engine::dns
