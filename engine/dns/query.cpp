#include "core/runtime/offload.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "engine/dns/query.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "engine/dns/exchange.hpp"
#include "engine/dns/message.hpp"
#include "engine/dns/name.hpp"
#include "engine/dns/resolv_conf.hpp"
#include "engine/dns/system_lookup.hpp"
#include "engine/dns/target.hpp"
#include "engine/dns/text.hpp"
#include "engine/http/exchange.hpp"
#include "engine/http/send.hpp"
#include "engine/http/transport.hpp"

namespace tavrel::engine::dns {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;

// This computer's servers asked in turn, at most; Udp targets try this many addresses.
constexpr std::size_t max_system_servers = 3;
constexpr std::size_t max_udp_addresses = 4;
// The DNS over HTTPS answer limit.
constexpr std::uint64_t max_doh_answer = 65535;
// Waits handed to other layers are capped here, so a huge request time-out never overflows
// their clock arithmetic.
constexpr milliseconds longest_wait = std::chrono::hours(24);

constexpr std::string_view edns_note = "The server rejected EDNS; asked again without it.";
constexpr std::string_view os_note =
    "The addresses come from the operating system's lookup, without TTLs or DNS details.";

struct QueryState {
    std::uint16_t type = type_a;
    std::string name;  // the codec's text, absolute
    DnsTarget target;
    bool recursion = true;
    Clock::time_point start;
    Clock::time_point deadline;
    bool edns = true;
    std::vector<std::string> notes;
};

// `start` + `ms`, or the clock's end when that would not fit.
Clock::time_point saturating_deadline(Clock::time_point start, std::uint64_t ms) {
    const auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - start).count();
    if (room <= 0 || ms >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
    return start + milliseconds(static_cast<milliseconds::rep>(ms));
}

std::chrono::nanoseconds saturating_ns(std::uint64_t ms) {
    constexpr auto most = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);
    if (ms >= most) return std::chrono::nanoseconds::max();
    return milliseconds(static_cast<milliseconds::rep>(ms));
}

milliseconds time_left(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (deadline <= now) return milliseconds(0);
    if (deadline - now >= longest_wait) return longest_wait;
    return std::chrono::duration_cast<milliseconds>(deadline - now);
}

std::string without_trailing_dots(std::string s) {
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) {
        if (!out.empty()) out += ", ";
        out += i;
    }
    return out;
}

StreamSettings stream_settings(const http::ClientOptions& options, const DnsRuntime& runtime) {
    return {options.tls_files, options.connect_timeout, runtime.tls_cache};
}

core::Task<Result<DnsExchange>> ask_system_servers(std::string query, Clock::time_point deadline,
                                                   http::ClientOptions options, DnsRuntime runtime) {
    // Made before the co_await: g++ 12 destroys a temporary lambda in a co_await expression twice.
    auto read = [path = runtime.resolv_conf] { return read_system_name_servers(path); };
    auto servers = co_await core::offload(*runtime.blocking, std::move(read));
    if (!servers)
        co_return http::fail(ErrorKind::dns,
                             fmt::format("Could not read this computer's DNS settings: {}.", servers.error()));
    if (servers->empty()) co_return http::fail(ErrorKind::dns, "This computer has no DNS servers configured.");
    if (servers->size() > max_system_servers) servers->resize(max_system_servers);
    std::optional<EngineError> last;
    for (std::size_t i = 0; i < servers->size(); ++i) {
        const auto now = Clock::now();
        const auto share =
            deadline > now ? (deadline - now) / static_cast<long>(servers->size() - i) : Clock::duration{};
        auto settings = stream_settings(options, runtime);
        auto got = co_await exchange_udp((*servers)[i].ip, (*servers)[i].port, query, now + share, std::move(settings));
        if (got) co_return got;
        last = got.error();
    }
    if (last) co_return std::unexpected(*last);
    co_return http::fail(ErrorKind::dns, "No DNS server answered");
}

core::Task<Result<DnsExchange>> ask_udp(DnsHostPort at, std::string query, Clock::time_point deadline,
                                        http::ClientOptions options, DnsRuntime runtime) {
    const auto budget = std::max(milliseconds(1), time_left(deadline));
    auto addresses = co_await http::resolve_address_texts(at.host, at.port, budget, runtime.server_lookup);
    if (!addresses) co_return std::unexpected(addresses.error());
    std::optional<EngineError> last;
    for (std::size_t i = 0; i < addresses->size() && i < max_udp_addresses; ++i) {
        auto settings = stream_settings(options, runtime);
        auto got =
            co_await exchange_udp((*addresses)[i].first, (*addresses)[i].second, query, deadline, std::move(settings));
        if (got) co_return got;
        if (got.error().kind != ErrorKind::connect) co_return got;
        last = got.error();
    }
    if (last) co_return std::unexpected(*last);
    co_return http::fail(ErrorKind::dns, fmt::format("'{}' has no addresses", at.host));
}

core::Task<Result<DnsExchange>> ask_stream(DnsHostPort at, bool tls, std::string query, Clock::time_point deadline,
                                           http::ClientOptions options, DnsRuntime runtime) {
    auto settings = stream_settings(options, runtime);
    auto got = co_await exchange_stream(at.host, at.port, tls, std::move(query), deadline, std::move(settings));
    if (!got) co_return std::unexpected(got.error());
    co_return DnsExchange{std::move(got->answer), std::move(got->server), tls ? "DoT" : "TCP", {}, std::move(got->tls)};
}

core::Task<Result<DnsExchange>> ask_https(std::string url, std::string query, Clock::time_point deadline,
                                          http::ClientOptions options, DnsRuntime runtime) {
    options.timeout = std::max(milliseconds(1), time_left(deadline));
    options.max_response_bytes = max_doh_answer;
    options.tls_files.verify_tls = true;
    http::EngineRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/dns-message"}, {"Accept", "application/dns-message"}};
    request.body = std::make_shared<const std::string>(query);
    auto sent = co_await http::http_send(std::move(request), *runtime.tls_cache, *runtime.blocking, std::move(options),
                                         nullptr);
    if (!sent) co_return std::unexpected(sent.error());
    const auto& head = sent->head;
    if (head.status != 200) {
        co_return http::fail(ErrorKind::protocol, fmt::format("The DNS over HTTPS server answered {} {}", head.status,
                                                              core::text::trim(head.status_text)));
    }
    std::optional<std::string> content_type;
    for (const auto& h : head.headers)
        if (core::text::ascii_lower(h.name) == "content-type") {
            content_type = core::text::ascii_lower(h.value);
            break;
        }
    if (!content_type || !content_type->starts_with("application/dns-message"))
        co_return http::fail(
            ErrorKind::protocol,
            fmt::format("The server returned {} instead of a DNS message. Check the URL (it usually ends in "
                        "/dns-query).",
                        content_type ? *content_type : "no content type"));
    if (sent->truncated) co_return http::fail(ErrorKind::protocol, "The DNS over HTTPS answer is larger than 64 KB");
    if (!is_answer_to_query(sent->body, query))
        co_return http::fail(ErrorKind::protocol, "The DNS over HTTPS answer does not match the query");
    co_return DnsExchange{std::move(sent->body), head.url, "DoH", {}, head.tls};
}

core::Task<Result<DnsExchange>> send_to_target(const QueryState& state, std::string query, http::ClientOptions options,
                                               DnsRuntime runtime) {
    if (std::holds_alternative<SystemTarget>(state.target))
        co_return co_await ask_system_servers(std::move(query), state.deadline, std::move(options), std::move(runtime));
    if (auto* u = std::get_if<UdpTarget>(&state.target))
        co_return co_await ask_udp(u->at, std::move(query), state.deadline, std::move(options), std::move(runtime));
    if (auto* t = std::get_if<TcpTarget>(&state.target))
        co_return co_await ask_stream(t->at, false, std::move(query), state.deadline, std::move(options),
                                      std::move(runtime));
    if (auto* t = std::get_if<TlsTarget>(&state.target))
        co_return co_await ask_stream(t->at, true, std::move(query), state.deadline, std::move(options),
                                      std::move(runtime));
    auto url = std::get<HttpsTarget>(state.target).url;
    co_return co_await ask_https(std::move(url), std::move(query), state.deadline, std::move(options),
                                 std::move(runtime));
}

// The answer made from the operating system's lookup when this computer's servers cannot be
// asked.
core::Task<Result<DnsQueryResult>> answer_from_os(QueryState state, EngineError why, DnsRuntime runtime) {
    if (state.type != type_a && state.type != type_aaaa)
        co_return http::fail(ErrorKind::dns,
                             fmt::format("{} Choose a DNS server in the Resolver tab to look up {} records.",
                                         why.message, dns_type_text(state.type)));
    auto found =
        co_await system_lookup(state.name, state.type, time_left(state.deadline), *runtime.blocking, runtime.lookup);
    if (!found)
        co_return http::fail(ErrorKind::dns, fmt::format("Could not resolve '{}': {}",
                                                         without_trailing_dots(state.name), found.error().message));
    DnsQueryResult r;
    r.question = {state.name, dns_type_text(state.type), "IN"};
    for (const auto& ip : *found) r.answers.push_back({state.name, dns_type_text(state.type), "IN", 0, ip});
    r.rcode = "NOERROR";
    r.server = "Operating system";
    r.protocol = "System";
    r.system = true;
    r.duration_ms = elapsed_ms(state.start);
    r.notes.push_back(fmt::format("{} {}", why.message, os_note));
    co_return r;
}

core::Task<void> cross_check_with_os(const QueryState& state, DnsQueryResult& result, DnsRuntime runtime) {
    if (state.type != type_a && state.type != type_aaaa) co_return;
    const auto asked = dns_type_text(state.type);
    const bool has_asked_type = std::any_of(result.answers.begin(), result.answers.end(),
                                            [&](const DnsRecordView& r) { return r.type == asked; });
    if (result.rcode_value != 3 && has_asked_type) co_return;
    const auto budget = std::min(time_left(state.deadline), milliseconds(cross_check_cap_ms));
    auto found = co_await system_lookup(state.name, state.type, budget, *runtime.blocking, runtime.lookup);
    if (!found || found->empty()) co_return;
    result.notes.push_back(
        fmt::format("This computer still resolves the name to {} (hosts file, mDNS or VPN settings), which is what "
                    "other apps connect to.",
                    join(*found)));
}

core::Task<Result<DnsQueryResult>> exchange_dns(QueryState state, http::ClientOptions options, DnsRuntime runtime) {
    const bool https = std::holds_alternative<HttpsTarget>(state.target);
    const bool system = std::holds_alternative<SystemTarget>(state.target);
    for (;;) {
        auto query = build_dns_query(
            {state.name, state.type, state.recursion, state.edns, https ? std::uint16_t{0} : random_query_id()});
        if (!query) co_return std::unexpected(query.error());
        auto exchange = co_await send_to_target(state, *query, options, runtime);
        if (!exchange) {
            if (system && exchange.error().kind == ErrorKind::dns)
                co_return co_await answer_from_os(std::move(state), exchange.error(), std::move(runtime));
            co_return std::unexpected(exchange.error());
        }
        auto decoded = decode_dns_answer(exchange->answer);
        if (!decoded) co_return std::unexpected(decoded.error());
        if (state.edns && decoded->rcode == 1 && !decoded->has_opt) {
            state.edns = false;
            state.notes.emplace_back(edns_note);
            continue;
        }
        for (auto& n : exchange->notes) state.notes.push_back(std::move(n));
        auto result = build_dns_result(std::move(*decoded), *exchange, state.name, state.type, std::move(state.notes));
        result.system = system;
        result.duration_ms = elapsed_ms(state.start);
        if (system) co_await cross_check_with_os(state, result, runtime);
        co_return result;
    }
}

// A server given by its address, asked over UDP (and over TCP on truncation), is one road where
// every wait already ends at the query's deadline: nothing there can outlast it, so the query
// needs no timer racing it (the race costs a timer, two spawned branches and their hand-offs
// between the io threads per question).
bool waits_end_at_deadline(const DnsTarget& target) {
    const auto* udp = std::get_if<UdpTarget>(&target);
    if (!udp) return false;
    boost::system::error_code ec;
    asio::ip::make_address(udp->at.host, ec);
    return !ec;
}

// The query on a strand: on the other roads its timer and sockets race each other (the ||
// operator), which is safe only when their completions never run on two threads at once.
core::Task<http::Result<DnsQueryResult>> run_query(DnsQuery query, http::ClientOptions options, DnsRuntime runtime) {
    QueryState state;
    state.start = Clock::now();
    auto type = parse_dns_record_type(query.type);
    if (!type) co_return http::fail(ErrorKind::invalid_request, type.error());
    state.type = *type;
    auto name = prepare_dns_name(query.name, state.type);
    if (!name) co_return http::fail(ErrorKind::invalid_request, name.error());
    state.name = std::move(*name);
    auto target = parse_dns_target(query.server);
    if (!target) co_return http::fail(ErrorKind::invalid_request, target.error());
    state.target = std::move(*target);
    state.recursion = query.recursion;
    if (options.host_approval) {
        if (auto ok = http::check_host_approval(*options.host_approval, without_trailing_dots(state.name)); !ok)
            co_return std::unexpected(ok.error());
        const DnsHostPort* at = nullptr;
        if (auto* u = std::get_if<UdpTarget>(&state.target)) at = &u->at;
        else if (auto* t = std::get_if<TcpTarget>(&state.target)) at = &t->at;
        else if (auto* s = std::get_if<TlsTarget>(&state.target)) at = &s->at;
        if (at)
            if (auto ok = http::check_host_approval(*options.host_approval, at->host); !ok)
                co_return std::unexpected(ok.error());
    }
    const std::uint64_t timeout_ms = query.timeout_ms == 0 ? default_timeout_ms : query.timeout_ms;
    state.deadline = saturating_deadline(Clock::now(), timeout_ms);
    const auto deadline = state.deadline;
    auto unresolved = std::move(query.unresolved);
    http::Result<DnsQueryResult> result;
    if (waits_end_at_deadline(state.target)) {
        result = co_await exchange_dns(std::move(state), std::move(options), std::move(runtime));
        // Ended at or past the deadline: the outcome a timer racing it would have given.
        if (Clock::now() >= deadline)
            co_return std::unexpected(http::timeout_error("DNS query", saturating_ns(timeout_ms)));
    } else {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_at(deadline);
        auto won = co_await (exchange_dns(std::move(state), std::move(options), std::move(runtime)) ||
                             timer.async_wait(asio::use_awaitable));
        if (won.index() == 1) co_return std::unexpected(http::timeout_error("DNS query", saturating_ns(timeout_ms)));
        result = std::move(std::get<0>(won));
    }
    if (result) result->unresolved = std::move(unresolved);
    co_return result;
}

}  // namespace

core::Task<http::Result<DnsQueryResult>> query_dns(DnsQuery query, http::ClientOptions options, DnsRuntime runtime) {
    // A caller already on a strand of the io context keeps the query there: a hop to a strand of
    // its own and back costs two hand-offs between the io threads per question.
    auto executor = co_await asio::this_coro::executor;
    if (executor.target<asio::strand<asio::io_context::executor_type>>())
        co_return co_await run_query(std::move(query), std::move(options), std::move(runtime));
    auto strand = asio::make_strand(executor);
    co_return co_await asio::co_spawn(strand, run_query(std::move(query), std::move(options), std::move(runtime)),
                                      asio::use_awaitable);
}

}  // namespace tavrel::engine::dns
