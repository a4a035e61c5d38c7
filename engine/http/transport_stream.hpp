#pragma once
// Internal to the engine's .cpp files: the stream of a connected transport and its timed I/O.
// Includes Asio and OpenSSL; never include it from a public header.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>
#include <variant>

#include "core/task.hpp"
#include "engine/http/transport.hpp"

namespace tavrel::engine::http {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// The addresses of `host` under a time-out, IPv4 and IPv6 alternating (an IP literal as it is):
// "DNS lookup for '{}' timed out after {}", "Could not resolve host '{}': {}", "Host '{}' has no
// addresses".
core::Task<Result<std::vector<tcp::endpoint>>> resolve_addresses(std::string host, std::uint16_t port,
                                                                 std::chrono::milliseconds timeout);

class TransportStream {
public:
    using TlsStream = asio::ssl::stream<tcp::socket>;
    explicit TransportStream(tcp::socket s) : stream_(std::move(s)) {}
    explicit TransportStream(std::unique_ptr<TlsStream> s) : stream_(std::move(s)) {}

    // Reads what is there (at least one byte), or fails with asio::error::timed_out past the
    // deadline; the operation is cancelled then.
    core::Task<std::tuple<error_code, std::size_t>> read_some(asio::mutable_buffer buf, Deadline deadline);
    // Writes all of `buf`.
    core::Task<error_code> write_all(asio::const_buffer buf, Deadline deadline);

    tcp::socket& socket();
    SSL* ssl();  // null for plain TCP
    void close();
    // Hands the stream over to a layer that drives it on its own (a WebSocket); this object is
    // left without a socket.
    std::variant<tcp::socket, std::unique_ptr<TlsStream>> release() && { return std::move(stream_); }

private:
    std::variant<tcp::socket, std::unique_ptr<TlsStream>> stream_;
};

}  // namespace tavrel::engine::http
