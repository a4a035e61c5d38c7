#include "engine/dns/exchange.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

// The ends of the waits for a datagram on one io context, watched by one timer: a wait is an
// entry in a list, not a timer of its own, so a question answered in time neither arms nor
// cancels a timer (each costs a hand-off to the io thread in the reactor). The timer is re-armed
// only for an end earlier than the one it waits for; questions asked one after another end later
// and later, so a second of them costs one expiry. The pending timer does not count as the
// context's work: it never keeps `run()` from returning once the exchanges have finished.
class WaitEnds : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    struct Entry {
        Clock::time_point at;
        asio::any_io_executor executor;  // the socket's, on which `expire` runs
        std::function<void()> expire;
        std::mutex mu;
        bool released = false;  // under `mu`
        bool fired = false;     // under `mu`
        bool listed = false;    // under the service's mutex
        std::multimap<Clock::time_point, std::shared_ptr<Entry>>::iterator place;
    };

    explicit WaitEnds(asio::execution_context& context)
        : service(context), io_(static_cast<asio::io_context&>(context)), timer_(io_) {}

    void add(const std::shared_ptr<Entry>& entry) {
        std::lock_guard lock(mu_);
        entry->place = entries_.emplace(entry->at, entry);
        entry->listed = true;
        if (!waiting_ || entry->at < armed_) arm(entry->at);
    }
    void remove(Entry& entry) {
        std::lock_guard lock(mu_);
        if (entry.listed) entries_.erase(entry.place);
        entry.listed = false;
    }

private:
    void shutdown() override {}

    // Under `mu_`. Setting a new expiry ends the wait in progress, whose handler then only
    // balances the work count.
    void arm(Clock::time_point at) {
        armed_ = at;
        waiting_ = true;
        timer_.expires_at(at);
        timer_.async_wait([this](error_code ec) { expired(ec); });
        io_.get_executor().on_work_finished();
    }

    void expired(error_code ec) {
        io_.get_executor().on_work_started();
        if (ec) return;
        std::vector<std::shared_ptr<Entry>> due;
        {
            std::lock_guard lock(mu_);
            waiting_ = false;
            const auto now = Clock::now();
            while (!entries_.empty() && entries_.begin()->first <= now) {
                auto entry = std::move(entries_.begin()->second);
                entry->listed = false;
                entries_.erase(entries_.begin());
                due.push_back(std::move(entry));
            }
            if (!entries_.empty()) arm(entries_.begin()->first);
        }
        for (auto& entry : due) {
            auto executor = entry->executor;
            asio::post(executor, [entry = std::move(entry)] {
                std::lock_guard lock(entry->mu);
                if (entry->released) return;
                entry->fired = true;
                entry->expire();
            });
        }
    }

    asio::io_context& io_;
    asio::steady_timer timer_;
    std::mutex mu_;
    std::multimap<Clock::time_point, std::shared_ptr<Entry>> entries_;
    Clock::time_point armed_{};
    bool waiting_ = false;
};

asio::execution_context::id WaitEnds::id;

// The io context behind a socket's executor, or null for another kind of context.
asio::io_context* io_context_of(const asio::any_io_executor& ex) {
    using io_executor = asio::io_context::executor_type;
    if (const auto* strand = ex.target<asio::strand<io_executor>>()) return &strand->get_inner_executor().context();
    if (const auto* io = ex.target<io_executor>()) return &io->context();
    if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>())
        return io_context_of(strand->get_inner_executor());
    return nullptr;
}

// The end of one wait for a datagram: the socket's receive is cancelled there. On an io context
// it is an entry of the context's `WaitEnds`; elsewhere a watchdog timer of its own.
class WaitEnd {
public:
    WaitEnd(udp::socket& socket, Clock::time_point at) {
        auto cancel = [s = &socket] {
            error_code ignored;
            s->cancel(ignored);
        };
        auto* io = io_context_of(socket.get_executor());
        if (!io) {
            watchdog_.emplace(socket.get_executor(), at, std::move(cancel));
            return;
        }
        ends_ = &asio::use_service<WaitEnds>(*io);
        entry_ = std::make_shared<WaitEnds::Entry>();
        entry_->at = at;
        entry_->executor = socket.get_executor();
        entry_->expire = std::move(cancel);
        ends_->add(entry_);
    }
    ~WaitEnd() { finish(); }
    WaitEnd(const WaitEnd&) = delete;
    WaitEnd& operator=(const WaitEnd&) = delete;

    // True when the wait's end came before the receive ended.
    bool finish() {
        if (watchdog_) return watchdog_->finish();
        ends_->remove(*entry_);
        std::lock_guard lock(entry_->mu);
        entry_->released = true;
        return entry_->fired;
    }

private:
    std::optional<http::Watchdog> watchdog_;
    WaitEnds* ends_ = nullptr;
    std::shared_ptr<WaitEnds::Entry> entry_;
};

// Turns the socket's delayed acknowledgements off until it next sends (Linux; elsewhere nothing).
void set_quick_ack(asio::ip::tcp::socket& socket) {
#ifdef TCP_QUICKACK
    const int on = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    (void)socket;
#endif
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
    error_code ec;
    const auto address = asio::ip::make_address(ip, ec);
    if (ec) co_return std::unexpected(dns_send_error(server_label(ip, port), ec));
    // The address in its standard form ("0:0::1" is "[::1]"), as the answer and messages name it.
    const auto label = server_label(address.to_string(), port);
    const udp::endpoint server(address, port);
    // A loopback server is reached from its own loopback address (127.0.0.53 from 127.0.0.53).
    // The connect picks that source itself for 127.0.0.1 and ::1, and an any-address port for the
    // others, so only the other loopback addresses need a bind of their own.
    const bool own_source =
        address.is_v4() && address.to_v4().to_bytes()[0] == 127 && address.to_v4() != asio::ip::address_v4::loopback();
    udp::socket socket(co_await asio::this_coro::executor);
    socket.open(server.protocol(), ec);
    if (!ec && own_source) socket.bind(udp::endpoint(address, 0), ec);
    if (!ec) socket.connect(server, ec);
    // Sends go out at once: a datagram to a connected socket is queued or refused on the spot,
    // and waiting for its completion would only hand the question to another io thread.
    if (!ec) socket.non_blocking(true, ec);
    if (ec) co_return std::unexpected(dns_send_error(label, ec));

    const auto first_send = Clock::now();
    // Not zeroed: only the bytes a datagram filled are read.
    const auto buffer = std::make_unique_for_overwrite<char[]>(max_message);
    Clock::duration interval = first_resend;
    std::optional<std::string> answer;
    while (!answer) {
        error_code sec;
        socket.send(asio::buffer(query), 0, sec);
        if (sec == asio::error::would_block)
            std::tie(sec, std::ignore) = co_await socket.async_send(asio::buffer(query), use_tuple);
        if (sec) co_return std::unexpected(dns_send_error(label, sec));
        const auto now = Clock::now();
        const auto wait_end = (deadline - now > interval) ? now + interval : deadline;
        // The wait's end cancels the pending receive: the same race as a timer beside it, without
        // spawning two branches per datagram.
        WaitEnd watchdog(socket, wait_end);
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
    http::TlsConfigCache local_cache;
    auto connected =
        co_await http::connect_transport(std::move(target), settings.tls_cache ? *settings.tls_cache : local_cache);
    if (!connected) co_return std::unexpected(connected.error());
    // Sized once connected, so an unreachable server is reported first; nothing is written.
    if (query.size() > max_message) co_return http::fail(ErrorKind::invalid_request, "DNS query is too large");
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
    // From here on only the answer comes, and what arrives is acknowledged at once. A server often
    // writes its answer behind something still unacknowledged (the session tickets a TLS 1.3
    // server sends after the handshake, or a length prefix written on its own); with Nagle's
    // algorithm on its side, the answer waits for that acknowledgement, which a delayed ACK holds
    // back for 40 ms. Setting it also sends an acknowledgement already due.
    set_quick_ack(stream.socket());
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
