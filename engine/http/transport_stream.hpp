#pragma once
// Internal to the engine's .cpp files: the stream of a connected transport and its timed I/O.
// Includes Asio and OpenSSL; never include it from a public header.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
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

// A deadline on the socket's pending operation: when it passes first, the socket's operations are
// cancelled and `finish` reports it. `finish` (or the destructor) makes sure the timer never
// touches the socket afterwards, so the next operation cannot be cancelled by a late timer.
class Watchdog {
public:
    Watchdog(const asio::any_io_executor& ex, tcp::socket& socket, Clock::time_point deadline)
        : Watchdog(ex, deadline, [s = &socket] {
              error_code ignored;
              s->cancel(ignored);
          }) {}
    Watchdog(const asio::any_io_executor& ex, Clock::time_point deadline, std::function<void()> cancel)
        : state_(std::make_shared<State>(ex, std::move(cancel))) {
        state_->timer.expires_at(deadline);
        state_->timer.async_wait([st = state_](error_code ec) {
            if (ec) return;
            std::lock_guard lock(st->mu);
            if (st->done) return;
            st->fired = true;
            st->cancel();
        });
    }
    ~Watchdog() { finish(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    // True when the deadline passed before the operation ended.
    bool finish() {
        std::lock_guard lock(state_->mu);
        if (!state_->done) {
            state_->done = true;
            state_->timer.cancel();
        }
        return state_->fired;
    }

private:
    struct State {
        State(const asio::any_io_executor& ex, std::function<void()> c) : timer(ex), cancel(std::move(c)) {}
        asio::steady_timer timer;
        std::function<void()> cancel;
        std::mutex mu;
        bool done = false;
        bool fired = false;
    };
    std::shared_ptr<State> state_;
};

// A lookup of a host and port that the resolving below waits for: it calls `done` once, from any
// thread, with its error or the addresses in the resolver's order.
using LookupDone = std::function<void(error_code, std::vector<tcp::endpoint>)>;
using HostLookup =
    std::function<void(const asio::any_io_executor&, const std::string& host, std::uint16_t port, LookupDone done)>;
// The system's resolver, run on its own thread so that no thread of the runtime is held.
void system_host_lookup(const asio::any_io_executor& ex, const std::string& host, std::uint16_t port, LookupDone done);

// The addresses of `host` under a time-out, IPv4 and IPv6 alternating (an IP literal as it is):
// "DNS lookup for '{}' timed out after {}", "Could not resolve host '{}': {}", "Host '{}' has no
// addresses". The time-out holds also while a lookup is still under way.
core::Task<Result<std::vector<tcp::endpoint>>> resolve_addresses(std::string host, std::uint16_t port,
                                                                 std::chrono::milliseconds timeout,
                                                                 HostLookup lookup = system_host_lookup);

// The same addresses as texts with their port, through `lookup`.
core::Task<Result<std::vector<std::pair<std::string, std::uint16_t>>>> resolve_address_texts(
    std::string host, std::uint16_t port, std::chrono::milliseconds timeout, HostLookup lookup);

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
    // On TLS, starts writing the close notice without waiting for the peer's own, so reads of
    // the stream go on; `written` runs once the notice is out, or could not be written (also
    // when the socket's operations are cancelled). Plain TCP has no notice: it runs at once.
    void start_close_notify(std::function<void()> written);
    void close();
    // Hands the stream over to a layer that drives it on its own (a WebSocket); this object is
    // left without a socket.
    std::variant<tcp::socket, std::unique_ptr<TlsStream>> release() && { return std::move(stream_); }

private:
    std::variant<tcp::socket, std::unique_ptr<TlsStream>> stream_;
};

}  // namespace tavrel::engine::http
