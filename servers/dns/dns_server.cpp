#include "servers/dns/dns_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "core/runtime/channel.hpp"
#include "core/text/case.hpp"
#include "engine/dns/message.hpp"
#include "engine/dns/system_lookup.hpp"
#include "engine/dns/text.hpp"
#include "servers/core/listen.hpp"
#include "servers/core/listen_impl.hpp"
#include "servers/dns/zone.hpp"
#include "servers/http/wire.hpp"
#include "servers/server/server.hpp"

namespace tavrel::servers::dns {

std::uint16_t system_failure_rcode(bool timed_out, std::string_view message) {
    if (timed_out || core::text::ascii_lower(message).find("temporar") != std::string::npos) return LDNS_RCODE_SERVFAIL;
    return LDNS_RCODE_NXDOMAIN;
}

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;
using udp = asio::ip::udp;
using tcp = asio::ip::tcp;

namespace {

namespace ed = engine::dns;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using Clock = std::chrono::steady_clock;

constexpr std::size_t header_size = 12;
constexpr std::size_t max_query_records = 32;
constexpr std::size_t udp_plain_limit = 512;
constexpr std::size_t udp_largest_limit = 4096;
constexpr std::size_t tcp_limit = 65535;
constexpr std::uint16_t answer_payload_size = 4096;
constexpr std::size_t receive_buffer = 65536;
constexpr std::chrono::seconds upstream_wait{3};
constexpr std::chrono::seconds tcp_wait{10};
constexpr std::chrono::milliseconds failure_pause{100};
constexpr int port_zero_attempts = 20;

// The one pool of this program's DNS mocks for the operating system's lookups.
asio::thread_pool& lookup_pool() {
    static asio::thread_pool pool(2);
    return pool;
}

std::uint16_t be16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}

std::string header_only(std::string_view query, unsigned char flags3) {
    std::string out(header_size, '\0');
    out[0] = query[0];
    out[1] = query[1];
    out[2] = static_cast<char>(0x80 | (static_cast<unsigned char>(query[2]) & 0x79));
    out[3] = static_cast<char>(flags3);
    return out;
}

std::string address_text(const std::string& ip, std::uint16_t port) {
    return ip.find(':') != std::string::npos ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

std::size_t client_limit(const ldns_pkt* query, bool tcp) {
    if (tcp) return tcp_limit;
    if (!ldns_pkt_edns(query)) return udp_plain_limit;
    return std::clamp<std::size_t>(ldns_pkt_edns_udp_size(query), udp_plain_limit, udp_largest_limit);
}

void clear_sections(ldns_pkt* pkt) {
    ldns_rr_list_deep_free(ldns_pkt_answer(pkt));
    ldns_rr_list_deep_free(ldns_pkt_authority(pkt));
    ldns_rr_list_deep_free(ldns_pkt_additional(pkt));
    ldns_pkt_set_answer(pkt, ldns_rr_list_new());
    ldns_pkt_set_authority(pkt, ldns_rr_list_new());
    ldns_pkt_set_additional(pkt, ldns_rr_list_new());
    ldns_pkt_set_ancount(pkt, 0);
    ldns_pkt_set_nscount(pkt, 0);
    ldns_pkt_set_arcount(pkt, 0);
}

std::optional<std::string> encode(const ldns_pkt* pkt) {
    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    if (ldns_pkt2wire(&wire, pkt, &size) != LDNS_STATUS_OK) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(wire), size);
    std::free(wire);
    return out;
}

// The response within the client's limit: whole, or its question alone with TC set, or
// SERVFAIL when it cannot be encoded, or a bare SERVFAIL header. `pkt` becomes what was sent.
std::string encode_within_limit(ldns_pkt* pkt, std::size_t limit) {
    auto wire = encode(pkt);
    if (wire && wire->size() <= limit) return *wire;
    clear_sections(pkt);
    if (wire) ldns_pkt_set_tc(pkt, true);
    else ldns_pkt_set_rcode(pkt, LDNS_RCODE_SERVFAIL);
    if (auto again = encode(pkt)) return *again;
    std::string out(header_size, '\0');
    out[0] = static_cast<char>(ldns_pkt_id(pkt) >> 8);
    out[1] = static_cast<char>(ldns_pkt_id(pkt) & 0xFF);
    out[2] = static_cast<char>(0x80);
    out[3] = 0x02;
    return out;
}

Pkt start_response(const ldns_pkt* query) {
    Pkt r(ldns_pkt_new());
    ldns_pkt_set_id(r.get(), ldns_pkt_id(query));
    ldns_pkt_set_qr(r.get(), true);
    ldns_pkt_set_opcode(r.get(), LDNS_PACKET_QUERY);
    ldns_pkt_set_rd(r.get(), ldns_pkt_rd(query));
    ldns_pkt_set_cd(r.get(), ldns_pkt_cd(query));
    ldns_rr_list_deep_free(ldns_pkt_question(r.get()));
    ldns_pkt_set_question(r.get(), ldns_rr_list_clone(ldns_pkt_question(query)));
    ldns_pkt_set_qdcount(r.get(), static_cast<std::uint16_t>(ldns_rr_list_rr_count(ldns_pkt_question(query))));
    if (ldns_pkt_edns(query)) ldns_pkt_set_edns_udp_size(r.get(), answer_payload_size);
    return r;
}

void push_answers(ldns_pkt* pkt, const std::vector<Rr>& records) {
    for (const auto& rr : records) ldns_pkt_push_rr(pkt, LDNS_SECTION_ANSWER, ldns_rr_clone(rr.get()));
}

std::vector<const ldns_rr*> answer_list(const ldns_pkt* pkt) {
    std::vector<const ldns_rr*> out;
    const ldns_rr_list* list = ldns_pkt_answer(pkt);
    for (std::size_t i = 0; list && i < ldns_rr_list_rr_count(list); ++i) out.push_back(ldns_rr_list_rr(list, i));
    return out;
}

std::uint16_t full_rcode(const ldns_pkt* pkt) {
    std::uint16_t rcode = ldns_pkt_get_rcode(pkt) & 0x0F;
    if (ldns_pkt_edns(pkt)) rcode |= static_cast<std::uint16_t>(ldns_pkt_edns_extended_rcode(pkt) << 4);
    return rcode;
}

struct SystemAnswer {
    std::vector<std::string> ips;
    std::uint16_t rcode = 0;
};

// This computer's resolver, through `lookup`, within 3 s; a failure's code is
// `system_failure_rcode`'s.
core::Task<SystemAnswer> system_lookup(std::string name, ed::NameLookup lookup) {
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) co_return SystemAnswer{{}, LDNS_RCODE_NXDOMAIN};
    auto found = co_await ed::system_lookup_all(std::move(name), upstream_wait, lookup_pool(), std::move(lookup));
    if (!found) co_return SystemAnswer{{}, system_failure_rcode(found.error().timed_out, found.error().message)};
    co_return SystemAnswer{std::move(*found), 0};
}

bool is_refusal(const error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::host_unreachable || ec == asio::error::network_unreachable;
}

using Forwarded = std::expected<std::string, std::string>;

core::Task<Forwarded> forward_over_udp(std::string ip, std::uint16_t port, std::string query) {
    const auto addr = address_text(ip, port);
    error_code ec;
    const udp::endpoint upstream(asio::ip::make_address(ip, ec), port);
    udp::socket socket(co_await asio::this_coro::executor);
    socket.open(upstream.protocol(), ec);
    if (!ec) socket.bind(udp::endpoint(upstream.protocol(), 0), ec);
    if (ec) co_return std::unexpected(fmt::format("could not open a socket: {}", ec.message()));
    socket.connect(upstream, ec);
    if (ec) co_return std::unexpected(fmt::format("could not reach {}: {}", addr, ec.message()));
    if (auto [sec, n] = co_await socket.async_send(asio::buffer(query), use_tuple); sec)
        co_return std::unexpected(fmt::format("could not send to {}: {}", addr, sec.message()));
    asio::steady_timer timer(socket.get_executor(), upstream_wait);
    std::string buffer(receive_buffer, '\0');
    for (;;) {
        auto got = co_await (socket.async_receive(asio::buffer(buffer), use_tuple) || timer.async_wait(use_tuple));
        if (got.index() == 1) co_return std::unexpected(fmt::format("{} did not answer within 3 s", addr));
        auto [rec, n] = std::get<0>(got);
        if (rec) {
            if (is_refusal(rec)) co_return std::unexpected(fmt::format("nothing answers DNS at {}", addr));
            co_return std::unexpected(fmt::format("{}: {}", addr, rec.message()));
        }
        const std::string_view datagram(buffer.data(), n);
        if (ed::is_answer_to_query(datagram, query)) co_return std::string(datagram);
    }
}

core::Task<Forwarded> forward_over_tcp_within(std::string ip, std::uint16_t port, std::string query) {
    const auto addr = address_text(ip, port);
    error_code ec;
    const tcp::endpoint upstream(asio::ip::make_address(ip, ec), port);
    tcp::socket socket(co_await asio::this_coro::executor);
    auto fail = [&](const error_code& e) { return std::unexpected(fmt::format("{} (TCP): {}", addr, e.message())); };
    if (auto [cec] = co_await socket.async_connect(upstream, use_tuple); cec) co_return fail(cec);
    std::string frame{static_cast<char>(query.size() >> 8), static_cast<char>(query.size() & 0xFF)};
    frame += query;
    if (auto [wec, n] = co_await asio::async_write(socket, asio::buffer(frame), use_tuple); wec) co_return fail(wec);
    for (;;) {
        std::string length(2, '\0');
        if (auto [rec, n] = co_await asio::async_read(socket, asio::buffer(length), use_tuple); rec)
            co_return fail(rec);
        std::string answer(be16(length, 0), '\0');
        if (auto [rec, n] = co_await asio::async_read(socket, asio::buffer(answer), use_tuple); rec)
            co_return fail(rec);
        if (answer.size() >= header_size && answer[0] == query[0] && answer[1] == query[1]) co_return answer;
    }
}

core::Task<Forwarded> forward_over_tcp(std::string ip, std::uint16_t port, std::string query) {
    asio::steady_timer timer(co_await asio::this_coro::executor, upstream_wait);
    auto got = co_await (forward_over_tcp_within(ip, port, std::move(query)) || timer.async_wait(use_tuple));
    if (got.index() == 1)
        co_return std::unexpected(fmt::format("{} did not answer over TCP within 3 s", address_text(ip, port)));
    co_return std::move(std::get<0>(got));
}

// Asks the upstream the question again for a name a CNAME chain left the zone at.
core::Task<std::vector<Rr>> resolve_pending(Upstream up, Rdf name, std::uint16_t type, ed::NameLookup lookup) {
    std::vector<Rr> out;
    if (up.kind == Upstream::Kind::system) {
        if (type != ed::type_a && type != ed::type_aaaa && type != ed::type_any) co_return out;
        auto text = display_dns_name(name.get());
        auto found = co_await system_lookup(std::move(text), std::move(lookup));
        if (found.rcode == 0) out = address_records(name.get(), found.ips, type);
        co_return out;
    }
    if (up.kind != Upstream::Kind::address) co_return out;
    // A query of its own: a fresh id, RD set, class IN, no EDNS and no AD.
    auto query =
        ed::build_dns_query({display_dns_name(name.get()) + ".", type, true, false, ed::random_query_id(), false});
    if (!query) co_return out;
    auto answer = co_await forward_over_udp(up.ip, up.port, *query);
    if (!answer) co_return out;
    ldns_pkt* raw = nullptr;
    if (ldns_wire2pkt(&raw, reinterpret_cast<const std::uint8_t*>(answer->data()), answer->size()) != LDNS_STATUS_OK)
        co_return out;
    Pkt pkt(raw);
    const ldns_rr_list* list = ldns_pkt_answer(pkt.get());
    for (std::size_t i = 0; list && i < ldns_rr_list_rr_count(list); ++i)
        out.push_back(Rr(ldns_rr_clone(ldns_rr_list_rr(list, i)), RrFree{}));
    co_return out;
}

// "A www.example.test": the question's type and name, as the log's summaries begin.
std::string question_of(const ldns_pkt* query) {
    const ldns_rr* q = ldns_rr_list_rr(ldns_pkt_question(query), 0);
    return fmt::format("{} {}", type_name(static_cast<std::uint16_t>(ldns_rr_get_type(q))),
                       display_dns_name(ldns_rr_owner(q)));
}

// The answer made here and, when `describe`, its summary and text. `outcome` makes the part of
// the summary after the question; it is called (before the encoding may drop the records) only
// when the texts are made.
template <typename Outcome>
DnsReply finish_local_answer(ldns_pkt* response, const ldns_pkt* query, bool tcp, bool describe, Outcome&& outcome) {
    DnsReply r;
    r.described = describe;
    std::string said;
    if (describe) said = outcome();
    r.bytes = encode_within_limit(response, client_limit(query, tcp));
    if (!describe) return r;
    r.summary = fmt::format("{} \u2192 {}{}{}", question_of(query), said,
                            ldns_pkt_tc(response) ? " (truncated: retry over TCP)" : "", tcp ? " \u00b7 TCP" : "");
    r.detail = describe_dns_message(response, tcp);
    return r;
}

core::Task<DnsReply> forward(Upstream up, std::string message, Pkt query, bool tcp, ServerEvents events) {
    const auto addr = address_text(up.ip, up.port);
    const auto label = up.port == 53 ? up.ip : addr;
    auto answer = co_await forward_over_udp(up.ip, up.port, message);
    if (answer && tcp && answer->size() >= 3 && (static_cast<unsigned char>((*answer)[2]) & 0x02))
        answer = co_await forward_over_tcp(up.ip, up.port, message);
    Pkt decoded;
    if (answer) {
        ldns_pkt* raw = nullptr;
        if (auto st = ldns_wire2pkt(&raw, reinterpret_cast<const std::uint8_t*>(answer->data()), answer->size());
            st != LDNS_STATUS_OK)
            answer =
                std::unexpected(fmt::format("{} sent an unreadable answer: {}", addr, ldns_get_errorstr_by_id(st)));
        else decoded.reset(raw);
    }
    const auto transport = tcp ? " \u00b7 TCP" : "";
    const bool describe = !events.log_full();
    if (!answer) {
        auto failed = start_response(query.get());
        ldns_pkt_set_ra(failed.get(), true);
        ldns_pkt_set_rcode(failed.get(), LDNS_RCODE_SERVFAIL);
        DnsReply r;
        r.bytes = encode_within_limit(failed.get(), client_limit(query.get(), tcp));
        r.described = describe;
        if (!describe) co_return r;
        r.summary = fmt::format("{} \u2192 SERVFAIL \u00b7 {}{}", question_of(query.get()), answer.error(), transport);
        r.detail = fmt::format("{}\n;; Forwarding to {} failed: {}", describe_dns_message(failed.get(), tcp), addr,
                               answer.error());
        co_return r;
    }
    DnsReply r;
    r.described = describe;
    // The summary's code and answers are the upstream's, read before an answer beyond the
    // client's limit is cut; whether it was truncated, and the detail, are what is sent.
    std::string said;
    if (describe) {
        const auto answers = answer_list(decoded.get());
        const auto qtype =
            static_cast<std::uint16_t>(ldns_rr_get_type(ldns_rr_list_rr(ldns_pkt_question(query.get()), 0)));
        said = rcode_text(full_rcode(decoded.get()));
        if (!answers.empty()) said += " \u00b7 " + summarize_answers(answers, qtype);
    }
    if (answer->size() > client_limit(query.get(), tcp))
        r.bytes = encode_within_limit(decoded.get(), client_limit(query.get(), tcp));
    else r.bytes = std::move(*answer);
    if (!describe) co_return r;
    r.summary = fmt::format("{} \u2192 forwarded to {} \u00b7 {}{}{}", question_of(query.get()), label, said,
                            ldns_pkt_tc(decoded.get()) ? " (truncated)" : "", transport);
    r.detail = describe_dns_message(decoded.get(), tcp);
    co_return r;
}

}  // namespace

// A permit of a bounded count, taken without waiting and given back when it goes.
class DnsServer::Permit {
public:
    static std::optional<Permit> take(std::shared_ptr<std::atomic<std::size_t>> count, std::size_t most) {
        auto n = count->load();
        do {
            if (n >= most) return std::nullopt;
        } while (!count->compare_exchange_weak(n, n + 1));
        return Permit(std::move(count));
    }
    Permit(Permit&& o) noexcept : count_(std::move(o.count_)) {}
    ~Permit() {
        if (count_) count_->fetch_sub(1);
    }

private:
    explicit Permit(std::shared_ptr<std::atomic<std::size_t>> c) : count_(std::move(c)) {}
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

void DnsServer::log_exchange(const ServerEvents& events, DnsReply& reply, const std::string& peer,
                             std::uint64_t bytes_in) {
    if (!reply.described) return events.count_unlogged_http(bytes_in, reply.bytes.size());
    record_traffic(events, TrafficKind::dns, peer, std::move(reply.summary), std::move(reply.detail), bytes_in,
                   reply.bytes.size());
}

void DnsServer::record_traffic(const ServerEvents& events, TrafficKind kind, std::optional<std::string> peer,
                               std::string summary, std::string text, std::uint64_t bytes_in, std::uint64_t bytes_out) {
    events.count_request(bytes_in, bytes_out);
    if (!events.admit(true, text.size())) return;
    auto entry = TrafficEntry::make(kind, std::nullopt, std::move(peer), std::move(summary));
    entry.text = std::move(text);
    entry.size = bytes_in;
    events.emit(std::move(entry));
}

namespace {

std::string peer_of(const udp::endpoint& e) { return address_text(e.address().to_string(), e.port()); }

}  // namespace

core::Task<void> DnsServer::udp_query(std::shared_ptr<udp::socket> socket, std::string datagram, udp::endpoint from,
                                      std::shared_ptr<DnsZoneCache> cache, ServerEvents events, StopToken stop,
                                      [[maybe_unused]] Permit permit) {
    const auto peer = peer_of(from);
    const auto size = datagram.size();
    auto got = co_await (handle_packet(std::move(datagram), peer, false, cache, events) || stop.wait());
    if (got.index() == 1 || !std::get<0>(got)) co_return;
    auto& reply = *std::get<0>(got);
    auto [ec, n] = co_await socket->async_send_to(asio::buffer(reply.bytes), from, use_tuple);
    if (ec) events.error(std::nullopt, peer, fmt::format("Could not send the answer to {}: {}", peer, ec.message()));
    log_exchange(events, reply, peer, size);
}

namespace {

// Reads exactly `into.size()` bytes within the TCP wait; false on failure, end or time-out.
core::Task<bool> read_within(tcp::socket& socket, std::string& into) {
    asio::steady_timer timer(socket.get_executor(), tcp_wait);
    auto got = co_await (asio::async_read(socket, asio::buffer(into), use_tuple) || timer.async_wait(use_tuple));
    co_return got.index() == 0 && !std::get<0>(std::get<0>(got));
}

core::Task<void> tcp_session(tcp::socket socket, std::string peer, std::shared_ptr<DnsZoneCache> cache,
                             ServerEvents events) {
    for (;;) {
        std::string length(2, '\0');
        if (!co_await read_within(socket, length)) co_return;
        std::string message(be16(length, 0), '\0');
        if (!co_await read_within(socket, message)) co_return;
        auto reply = co_await DnsServer::handle_packet(message, peer, true, cache, events);
        if (!reply) co_return;
        std::string frame{static_cast<char>(reply->bytes.size() >> 8), static_cast<char>(reply->bytes.size() & 0xFF)};
        frame += reply->bytes;
        asio::steady_timer timer(socket.get_executor(), tcp_wait);
        auto wrote =
            co_await (asio::async_write(socket, asio::buffer(frame), use_tuple) || timer.async_wait(use_tuple));
        if (wrote.index() == 1 || std::get<0>(std::get<0>(wrote))) {
            const auto why = wrote.index() == 1 ? std::string("the client did not read it")
                                                : std::get<0>(std::get<0>(wrote)).message();
            events.error(std::nullopt, peer, fmt::format("Could not send the answer to {}: {}", peer, why));
            co_return;
        }
        DnsServer::log_exchange(events, *reply, peer, message.size());
    }
}

}  // namespace

core::Task<void> DnsServer::tcp_connection(tcp::socket socket, std::string peer, std::shared_ptr<DnsZoneCache> cache,
                                           ServerEvents events, StopToken stop, [[maybe_unused]] Permit permit) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    co_await (tcp_session(std::move(socket), peer, cache, events) || stop.wait());
}

namespace {

// Takes a connection of DNS over TCP under its limit.
void take_tcp(tcp::socket socket, const std::shared_ptr<std::atomic<std::size_t>>& count,
              const std::shared_ptr<DnsZoneCache>& cache, const ServerEvents& events, const StopToken& stop) {
    error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    const auto peer = address_text(remote.address().to_string(), remote.port());
    auto permit = DnsServer::Permit::take(count, max_tcp_connections);
    if (!permit) {
        events.error(std::nullopt, peer, "Too many DNS-over-TCP connections: one was refused");
        socket.close(ignored);
        return;
    }
    const auto strand = socket.get_executor();
    asio::co_spawn(strand, DnsServer::tcp_connection(std::move(socket), peer, cache, events, stop, std::move(*permit)),
                   asio::detached);
}

void report_failure(const ServerEvents& events, std::string_view what, const error_code& ec) {
    events.add_error();
    events.admit(false, 0);
    events.emit(TrafficEntry::make(TrafficKind::error, std::nullopt, std::nullopt,
                                   fmt::format("{} failed: {}", what, ec.message())));
}

// The serve loop's sources other than the sockets, as far as they are still waited for.
core::Task<void> commands_or_definition(std::shared_ptr<core::runtime::Receiver<ServerCommand>> commands,
                                        bool commands_open, std::shared_ptr<DefinitionChannel> channel,
                                        std::uint64_t seen, StopToken stop) {
    if (commands_open) co_await (commands->wait_ready() || channel->changed_since(seen) || stop.wait());
    else co_await (channel->changed_since(seen) || stop.wait());
}

core::Task<void> until_ready(std::shared_ptr<udp::socket> socket, std::shared_ptr<tcp::acceptor> acceptor,
                             std::shared_ptr<core::runtime::Receiver<ServerCommand>> commands, bool commands_open,
                             std::shared_ptr<DefinitionChannel> channel, std::uint64_t seen, StopToken stop) {
    if (acceptor)
        co_await (socket->async_wait(udp::socket::wait_read, use_tuple) ||
                  acceptor->async_wait(tcp::acceptor::wait_read, use_tuple) ||
                  commands_or_definition(commands, commands_open, channel, seen, stop));
    else
        co_await (socket->async_wait(udp::socket::wait_read, use_tuple) ||
                  commands_or_definition(commands, commands_open, channel, seen, stop));
}

}  // namespace

DnsZoneCache::DnsZoneCache(std::shared_ptr<DefinitionChannel> channel, std::string own_ip, std::uint16_t own_port,
                           ServerEvents events, ed::NameLookup lookup)
    : channel_(std::move(channel)),
      own_ip_(std::move(own_ip)),
      own_port_(own_port),
      events_(std::move(events)),
      lookup_(std::move(lookup)) {
    version_ = channel_->version();
    const auto def = channel_->current();
    std::vector<std::string> notes;
    zone_ = DnsZone::build(def->server.dns, own_ip_, own_port_, notes);
    for (auto& n : notes) events_.error(std::nullopt, std::nullopt, std::move(n));
}

std::shared_ptr<const DnsZone> DnsZoneCache::current() {
    std::lock_guard lock(mutex_);
    const auto v = channel_->version();
    if (v == version_) return zone_;
    version_ = v;
    const auto def = channel_->current();
    if (def->server.dns == zone_->config()) return zone_;
    std::vector<std::string> notes;
    zone_ = DnsZone::build(def->server.dns, own_ip_, own_port_, notes);
    for (auto& n : notes) events_.error(std::nullopt, std::nullopt, std::move(n));
    return zone_;
}

core::Task<std::optional<DnsReply>> DnsServer::handle_packet(std::string message, std::string peer, bool tcp,
                                                             std::shared_ptr<DnsZoneCache> cache, ServerEvents events) {
    const auto transport = tcp ? " \u00b7 TCP" : "";
    if (message.size() < header_size) {
        events.error(std::nullopt, peer,
                     fmt::format("Dropped a {}-byte packet: too short for a DNS query", message.size()));
        co_return std::nullopt;
    }
    const auto flags2 = static_cast<unsigned char>(message[2]);
    if (flags2 & 0x80) {
        events.error(std::nullopt, peer, "Dropped a DNS response sent to the server (only queries are answered)");
        co_return std::nullopt;
    }
    if (const int opcode = (flags2 >> 3) & 0x0F; opcode != 0)
        co_return DnsReply{header_only(message, 0x04), fmt::format("Opcode {} \u2192 NOTIMP{}", opcode, transport),
                           fmt::format(";; Only standard queries are answered (this one has opcode {}).", opcode)};
    const auto questions = be16(message, 4);
    const std::size_t records = std::size_t{be16(message, 6)} + be16(message, 8) + be16(message, 10);
    auto formerr = [&](std::string why) {
        return DnsReply{header_only(message, 0x01), fmt::format("Malformed query \u2192 FORMERR{}", transport),
                        fmt::format(";; The query could not be read: {}", why)};
    };
    if (questions != 1 || records > max_query_records)
        co_return formerr(fmt::format("{} questions and {} records (expected 1 question)", questions, records));
    ldns_pkt* raw = nullptr;
    if (auto st = ldns_wire2pkt(&raw, reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
        st != LDNS_STATUS_OK)
        co_return formerr(ldns_get_errorstr_by_id(st));
    Pkt query(raw);
    const ldns_rr* q = ldns_rr_list_rr(ldns_pkt_question(query.get()), 0);
    const auto qtype = static_cast<std::uint16_t>(ldns_rr_get_type(q));
    const auto qclass = static_cast<std::uint16_t>(ldns_rr_get_class(q));
    auto response = start_response(query.get());
    // The log's texts are made only while it has room: past its budget for the second they would
    // be left out anyway, and they cost more than the answer.
    auto finish = [&](auto&& outcome) {
        return finish_local_answer(response.get(), query.get(), tcp, !events.log_full(), outcome);
    };
    if (ldns_pkt_edns(query.get()) && ldns_pkt_edns_version(query.get()) != 0) {
        ldns_pkt_set_rcode(response.get(), 0);
        ldns_pkt_set_edns_extended_rcode(response.get(), 1);  // 16, BADVERS
        co_return finish([] { return std::string("BADVERS (EDNS version)"); });
    }
    const auto zone = cache->current();
    const auto up = zone->upstream();
    const bool has_upstream = up.kind == Upstream::Kind::system || up.kind == Upstream::Kind::address;
    ldns_pkt_set_ra(response.get(), has_upstream);
    ZoneLookup found;
    found.kind = ZoneLookup::Kind::not_found;
    if (qclass == LDNS_RR_CLASS_IN || qclass == LDNS_RR_CLASS_ANY) found = zone->lookup(ldns_rr_owner(q), qtype);
    auto no_records = [&] { return fmt::format("NOERROR, no {} records", type_name(qtype)); };
    auto answers_text = [&] { return summarize_answers(answer_list(response.get()), qtype); };
    if (found.kind == ZoneLookup::Kind::answered || found.kind == ZoneLookup::Kind::pending) {
        ldns_pkt_set_aa(response.get(), true);
        push_answers(response.get(), found.answers);
        if (found.kind == ZoneLookup::Kind::pending && has_upstream) {
            auto more = co_await resolve_pending(up, std::move(found.pending), qtype, cache->lookup());
            if (!more.empty()) {
                push_answers(response.get(), more);
                ldns_pkt_set_aa(response.get(), false);
            }
        }
        co_return finish(answers_text);
    }
    const bool known = found.kind == ZoneLookup::Kind::no_data;
    switch (up.kind) {
        case Upstream::Kind::none:
            ldns_pkt_set_aa(response.get(), true);
            if (known) co_return finish(no_records);
            ldns_pkt_set_rcode(response.get(), LDNS_RCODE_NXDOMAIN);
            co_return finish([] { return std::string("NXDOMAIN"); });
        case Upstream::Kind::invalid:
            ldns_pkt_set_rcode(response.get(), LDNS_RCODE_SERVFAIL);
            co_return finish([] { return std::string("SERVFAIL (the upstream setting is invalid)"); });
        case Upstream::Kind::system: {
            if (qtype != ed::type_a && qtype != ed::type_aaaa && qtype != ed::type_any) {
                if (known) {
                    ldns_pkt_set_aa(response.get(), true);
                    co_return finish(no_records);
                }
                ldns_pkt_set_rcode(response.get(), LDNS_RCODE_NOTIMPL);
                co_return finish([&] {
                    return fmt::format("NOTIMP (this computer's resolver only looks up addresses, not {})",
                                       type_name(qtype));
                });
            }
            auto asked = display_dns_name(ldns_rr_owner(q));
            auto sys = co_await system_lookup(std::move(asked), cache->lookup());
            if (sys.rcode != 0) {
                ldns_pkt_set_rcode(response.get(), static_cast<std::uint8_t>(sys.rcode));
                co_return finish(
                    [&] { return fmt::format("{} \u00b7 this computer's resolver", rcode_text(sys.rcode)); });
            }
            push_answers(response.get(), address_records(ldns_rr_owner(q), sys.ips, qtype));
            co_return finish([&] { return fmt::format("{} \u00b7 this computer's resolver", answers_text()); });
        }
        case Upstream::Kind::address: break;
    }
    co_return co_await forward(up, std::move(message), std::move(query), tcp, events);
}

struct BoundDns::Impl {
    explicit Impl(asio::io_context& io) : io(io), udp_socket(io) {}
    asio::io_context& io;
    udp::socket udp_socket;
    std::optional<BoundListener> tcp;
};

BoundDns::BoundDns() = default;
BoundDns::~BoundDns() = default;
BoundDns::BoundDns(BoundDns&&) noexcept = default;
BoundDns& BoundDns::operator=(BoundDns&&) noexcept = default;
std::uint16_t BoundDns::port() const { return impl->udp_socket.local_endpoint().port(); }
std::string BoundDns::ip() const { return impl->udp_socket.local_endpoint().address().to_string(); }

namespace {

std::error_code bind_udp(udp::socket& socket, const asio::ip::address& address, std::uint16_t port) {
    error_code ec;
    socket.open(address.is_v4() ? udp::v4() : udp::v6(), ec);
    if (!ec) socket.bind(udp::endpoint(address, port), ec);
    if (ec) {
        error_code ignored;
        socket.close(ignored);
    }
    return ec;
}

}  // namespace

std::expected<BoundDns, DnsBindError> bind_dns(asio::io_context& io, const std::vector<asio::ip::address>& addresses,
                                               std::uint16_t port) {
    BoundDns out;
    out.impl = std::make_unique<BoundDns::Impl>(io);
    if (port != 0) {
        std::error_code last = std::make_error_code(std::errc::address_not_available);
        for (const auto& address : addresses) {
            auto ec = bind_udp(out.impl->udp_socket, address, port);
            if (!ec) return out;
            last = ec;
        }
        return std::unexpected(DnsBindError{last, true, std::nullopt});
    }
    // UDP on exactly the address and port the TCP listener got; a UDP failure is remembered and
    // the next try begins.
    std::optional<std::error_code> remembered;
    for (int attempt = 0; attempt < port_zero_attempts; ++attempt) {
        auto tcp_bound = bind_tcp_listener(io, addresses, 0);
        if (!tcp_bound) return std::unexpected(DnsBindError{tcp_bound.error(), false, std::nullopt});
        const auto local = tcp_bound->impl->acceptor.local_endpoint();
        auto ec = bind_udp(out.impl->udp_socket, local.address(), local.port());
        if (!ec) {
            out.impl->tcp = std::move(*tcp_bound);
            return out;
        }
        remembered = ec;
    }
    if (remembered) return std::unexpected(DnsBindError{*remembered, true, std::nullopt});
    return std::unexpected(DnsBindError{{}, true, std::string("no port is free for both UDP and TCP")});
}

std::expected<BoundDns, DnsBindError> bind_dns(asio::io_context& io, std::string_view host, std::uint16_t port) {
    auto addresses = literal_listen_address(host);
    if (!addresses) return std::unexpected(DnsBindError{addresses.error(), true, std::nullopt});
    return bind_dns(io, *addresses, port);
}

core::Task<std::expected<void, std::string>> DnsServer::serve(
    BoundDns bound, StopToken stop, ServerEvents events, std::shared_ptr<DefinitionChannel> channel,
    std::shared_ptr<core::runtime::Receiver<ServerCommand>> commands, ed::NameLookup lookup) {
    auto impl = std::shared_ptr<BoundDns::Impl>(std::move(bound.impl));
    auto socket = std::shared_ptr<udp::socket>(impl, &impl->udp_socket);
    error_code ec;
    const auto own = socket->local_endpoint(ec);
    if (ec) co_return std::unexpected(ec.message());
    const auto own_ip = own.address().to_string();
    std::uint64_t seen = channel->version();
    auto cache = std::make_shared<DnsZoneCache>(channel, own_ip, own.port(), events, std::move(lookup));
    const auto ex = co_await asio::this_coro::executor;
    if (!impl->tcp) {
        auto tcp_bound = bind_tcp_listener(impl->io, own_ip, own.port());
        if (tcp_bound) impl->tcp = std::move(*tcp_bound);
        else
            events.info(fmt::format("DNS over TCP is off (could not listen on TCP port {}: {}); UDP works", own.port(),
                                    tcp_bound.error().message()));
    }
    std::shared_ptr<tcp::acceptor> acceptor;
    if (impl->tcp) acceptor = std::shared_ptr<tcp::acceptor>(impl, &impl->tcp->impl->acceptor);
    error_code ignored;
    socket->non_blocking(true, ignored);
    if (acceptor) acceptor->non_blocking(true, ignored);
    // The socket is used from this strand only: the loop receives, and the query tasks it starts
    // here send.
    auto udp_count = std::make_shared<std::atomic<std::size_t>>(0);
    auto tcp_count = std::make_shared<std::atomic<std::size_t>>(0);
    std::string buffer(receive_buffer, '\0');
    bool commands_open = commands != nullptr;
    // One event a pass, of those ready, looked at in an order drawn at random; with none ready the
    // loop waits for the first.
    for (;;) {
        bool handled = false;
        for (const auto source : core::runtime::random_order(5)) {
            if (source == 0) {
                if (stop.cancelled()) co_return std::expected<void, std::string>{};
            } else if (source == 1) {
                udp::endpoint from;
                error_code rec;
                const auto n = socket->receive_from(asio::buffer(buffer), from, 0, rec);
                if (rec == asio::error::would_block || rec == asio::error::try_again) continue;
                handled = true;
                if (rec) {
                    if (is_refusal(rec)) break;
                    report_failure(events, "Receive", rec);
                    asio::steady_timer pause(ex, failure_pause);
                    co_await pause.async_wait(use_tuple);
                    break;
                }
                auto permit = Permit::take(udp_count, max_udp_queries);
                if (!permit) {
                    events.error(std::nullopt, peer_of(from), "Too many queries at once: one was dropped");
                    break;
                }
                asio::co_spawn(ex,
                               udp_query(socket, buffer.substr(0, n), from, cache, events, stop, std::move(*permit)),
                               asio::detached);
            } else if (source == 2) {
                if (!acceptor) continue;
                error_code aec;
                auto accepted = acceptor->accept(asio::make_strand(impl->io), aec);
                if (aec == asio::error::would_block || aec == asio::error::try_again) continue;
                handled = true;
                if (aec) {
                    report_failure(events, "Accept", aec);
                    asio::steady_timer pause(ex, failure_pause);
                    co_await pause.async_wait(use_tuple);
                    break;
                }
                take_tcp(std::move(accepted), tcp_count, cache, events, stop);
            } else if (source == 3) {
                if (!commands_open) continue;
                std::optional<ServerCommand> cmd;
                const auto poll = commands->try_receive(cmd);
                if (poll == core::runtime::Receiver<ServerCommand>::Poll::closed) commands_open = false;
                if (poll != core::runtime::Receiver<ServerCommand>::Poll::value) continue;
                handled = true;
                if (cmd->kind != ServerCommand::Kind::close && cmd->reply)
                    cmd->reply(std::unexpected(std::string("A DNS server has no connections to send to")));
            } else {
                if (channel->version() <= seen) continue;
                handled = true;
                seen = channel->version();
                cache->current();  // notes about a changed record list appear now
            }
            if (handled) break;
        }
        if (handled) {
            // The tasks started on this strand take their turn before the next pass: a query in
            // hand ends (and gives its permit back) as soon as it can, even while datagrams wait.
            co_await asio::post(ex, asio::use_awaitable);
            continue;
        }
        co_await until_ready(socket, acceptor, commands, commands_open, channel, seen, stop);
    }
}

}  // namespace tavrel::servers::dns
