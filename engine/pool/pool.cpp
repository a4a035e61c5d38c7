#include "engine/pool/pool.hpp"

#include <algorithm>
#include <limits>

#include "engine/http/connection.hpp"
#include "engine/pool/h2_session.hpp"

namespace tavrel::engine::pool {

namespace {

// Visible ASCII, blanks and tabs only.
bool is_plain_field_value(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == ' ' || u == '\t' || (u >= 0x21 && u <= 0x7e);
    });
}

std::optional<std::uint64_t> parse_length(std::string_view v) {
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace

bool Http2Connection::closed() const { return !connection || !connection->is_open(); }

void OriginConnections::add(std::shared_ptr<Http2Connection> c) {
    std::lock_guard lock(mu_);
    list_.push_back(std::move(c));
}

std::shared_ptr<Http2Connection> pick_http2(OriginConnections& origin) {
    std::lock_guard lock(origin.mu_);
    std::erase_if(origin.list_, [](const auto& c) { return c->dead.load() || c->closed(); });
    std::shared_ptr<Http2Connection> chosen;
    std::size_t fewest = 0;  // each count read once: decrements come without the lock
    for (const auto& c : origin.list_) {
        const auto n = c->in_flight.load();
        if (n < max_in_flight && (!chosen || n < fewest)) {
            fewest = n;
            chosen = c;
        }
    }
    if (chosen) chosen->in_flight.fetch_add(1);
    return chosen;
}

std::size_t OriginConnections::size() const {
    std::lock_guard lock(mu_);
    return list_.size();
}

WireRequest build_wire_request(std::string method, std::string target, http::HttpVersion version,
                               const http::Headers& headers, const http::SharedBytes& body) {
    WireRequest out;
    out.head.method = std::move(method);
    out.head.target = std::move(target);
    out.head.version = version;
    out.head.headers = headers;
    if (body && !body->empty()) out.body = body;
    return out;
}

std::size_t capture_capacity(const http::Headers& headers, std::uint64_t limit) {
    const auto it = std::find_if(headers.begin(), headers.end(),
                                 [](const auto& h) { return http::iequals(h.name, "content-length"); });
    if (it == headers.end() || !is_plain_field_value(it->value)) return 0;
    const auto n = parse_length(it->value);
    if (!n) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>({*n, limit, max_first_body_buffer}));
}

http::EngineError map_send_error(http::EngineError error) { return http::detail::exchange_error(std::move(error)); }

std::optional<std::string> server_timing_value(const http::Headers& headers) {
    std::optional<std::string> out;
    for (const auto& h : headers) {
        if (!http::iequals(h.name, "server-timing") || !is_plain_field_value(h.value)) continue;
        if (out) *out += ", ";
        else out.emplace();
        *out += h.value;
    }
    return out;
}

}  // namespace tavrel::engine::pool
