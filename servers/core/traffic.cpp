#include "servers/core/traffic.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>

#include "core/text/base64.hpp"
#include "core/text/utf8.hpp"
#include "servers/core/limits.hpp"

namespace tavrel::servers {

TrafficEntry TrafficEntry::make(TrafficKind kind, std::optional<std::uint64_t> conn, std::optional<std::string> peer,
                                std::string summary) {
    TrafficEntry e;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    e.timestamp = ms > 0 ? static_cast<double>(ms) : 0.0;
    e.kind = kind;
    e.conn = conn;
    e.peer = std::move(peer);
    e.summary = std::move(summary);
    return e;
}

// The log's one-second window; its mutex is held only for the arithmetic of one admission.
struct TrafficLogWindow {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> start;  // none until the first admission
    std::uint32_t entries = 0;
    std::uint64_t bytes = 0;
    // Also raised without the lock, by the entries left out while the window is full.
    std::atomic<std::uint64_t> left_out{0};
};

struct ServerEvents::State {
    EventSink sink;
    Clock now;
    std::atomic<std::uint64_t> connections_open{0}, connections_total{0}, requests{0}, bytes_in{0}, bytes_out{0},
        errors{0};
    TrafficLogWindow window;
    std::atomic<std::uint64_t> next_entry{1};
    std::atomic<std::uint64_t> next_connection{1};
    // While the window holds its last counted entry: the time it rolls over (in the log clock's
    // ticks), so the entries past the budget are left out without taking the lock; 0 otherwise.
    std::atomic<std::int64_t> full_until{0};

    bool full_at(std::chrono::steady_clock::time_point now) const {
        const auto until = full_until.load(std::memory_order_acquire);
        return until != 0 && now.time_since_epoch().count() < until;
    }
};

ServerEvents::ServerEvents(EventSink sink, Clock now) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
    state_->now = now ? std::move(now) : Clock([] { return std::chrono::steady_clock::now(); });
}

ServerStats ServerEvents::stats() const {
    const auto& s = *state_;
    return ServerStats{s.connections_open.load(), s.connections_total.load(), s.requests.load(),
                       s.bytes_in.load(),         s.bytes_out.load(),         s.errors.load()};
}

std::uint64_t ServerEvents::next_connection_id() const { return state_->next_connection.fetch_add(1); }

void ServerEvents::add_error() const { state_->errors.fetch_add(1); }

bool ServerEvents::admit(bool counted, std::uint64_t bytes) const {
    std::uint64_t report = 0;
    bool admitted = true;
    {
        const auto now = state_->now();
        auto& s = *state_;
        if (counted && s.full_at(now)) {
            s.window.left_out.fetch_add(1);
            return false;
        }
        std::lock_guard lock(state_->window.mutex);
        if (!s.window.start || (now >= *s.window.start && now - *s.window.start >= std::chrono::seconds(1))) {
            s.window.start = now;
            s.window.entries = 0;
            s.window.bytes = 0;
            s.full_until.store(0, std::memory_order_release);
            report = s.window.left_out.exchange(0);
        }
        if (counted) {
            if (s.window.entries >= limits::log_entries_per_second ||
                bytes > limits::log_bytes_per_second - s.window.bytes) {
                s.window.left_out.fetch_add(1);
                admitted = false;
            } else {
                ++s.window.entries;
                s.window.bytes += bytes;
            }
            if (s.window.entries >= limits::log_entries_per_second)
                s.full_until.store((*s.window.start + std::chrono::seconds(1)).time_since_epoch().count(),
                                   std::memory_order_release);
        }
    }
    report_dropped(report);
    return admitted;
}

bool ServerEvents::log_full() const { return state_->full_at(state_->now()); }

void ServerEvents::count_request(std::uint64_t bytes_in, std::uint64_t bytes_out) const {
    state_->requests.fetch_add(1);
    state_->bytes_in.fetch_add(bytes_in);
    state_->bytes_out.fetch_add(bytes_out);
}

void ServerEvents::count_unlogged_http(std::uint64_t bytes_in, std::uint64_t bytes_out) const {
    count_request(bytes_in, bytes_out);
    state_->window.left_out.fetch_add(1);
}

void ServerEvents::report_dropped(std::uint64_t count) const {
    if (count == 0) return;
    emit(TrafficEntry::make(TrafficKind::info, std::nullopt, std::nullopt,
                            fmt::format("{} entries were left out of the log: the traffic was faster than the log "
                                        "keeps (at most {} entries or {} MB a second). The counters include "
                                        "everything.",
                                        count, limits::log_entries_per_second, 8)));
}

void ServerEvents::emit(TrafficEntry entry) const {
    entry.id = state_->next_entry.fetch_add(1);
    if (state_->sink) state_->sink(ServerEvent(std::move(entry)));
}

void ServerEvents::connection_opened(std::uint64_t conn, const std::string& peer, bool counted) const {
    state_->connections_open.fetch_add(1);
    state_->connections_total.fetch_add(1);
    if (!admit(counted, 0)) return;
    emit(TrafficEntry::make(TrafficKind::open, conn, peer, fmt::format("#{} connected from {}", conn, peer)));
}

void ServerEvents::connection_closed(std::uint64_t conn, std::optional<std::string> peer, std::string_view reason,
                                     bool counted) const {
    auto open = state_->connections_open.load();
    while (open > 0 && !state_->connections_open.compare_exchange_weak(open, open - 1)) {
    }
    if (!admit(counted, 0)) return;
    emit(TrafficEntry::make(TrafficKind::close, conn, std::move(peer),
                            reason.empty() ? std::string("Disconnected") : fmt::format("Disconnected: {}", reason)));
}

std::string http_summary(const TrafficHttp& exchange) {
    std::string outcome = exchange.status == 0 && exchange.note ? *exchange.note : std::to_string(exchange.status);
    return fmt::format("{} {} \u2192 {} \u00b7 {:.0f} ms", exchange.method, exchange.path, outcome,
                       std::round(exchange.duration_ms));
}

void ServerEvents::record_http(std::optional<std::uint64_t> conn, std::optional<std::string> peer, TrafficHttp exchange,
                               std::uint64_t bytes_in, std::uint64_t bytes_out) const {
    count_request(bytes_in, bytes_out);
    if (!admit(true, exchange.request_body.size() + exchange.response_body.size())) return;
    auto entry = TrafficEntry::make(TrafficKind::http, conn, std::move(peer), http_summary(exchange));
    entry.size = bytes_in;
    entry.http = std::move(exchange);
    emit(std::move(entry));
}

void ServerEvents::data(std::optional<std::uint64_t> conn, const std::string& peer, TrafficDirection direction,
                        std::string_view bytes, std::string summary) const {
    switch (direction) {
        case TrafficDirection::out:
        case TrafficDirection::to_target: state_->bytes_out.fetch_add(bytes.size()); break;
        case TrafficDirection::in:
            state_->bytes_in.fetch_add(bytes.size());
            state_->requests.fetch_add(1);
            break;
        case TrafficDirection::from_target: state_->bytes_in.fetch_add(bytes.size()); break;
    }
    const auto shown = std::min(bytes.size(), limits::data_entry_bytes);
    if (!admit(true, shown)) return;
    auto entry = TrafficEntry::make(TrafficKind::data, conn, peer, std::move(summary));
    const auto piece = bytes.substr(0, shown);
    if (core::text::is_valid_utf8(piece)) entry.text = std::string(piece);
    else entry.base64 = core::text::base64_encode(piece);
    entry.direction = direction;
    entry.size = bytes.size();
    entry.truncated = bytes.size() > limits::data_entry_bytes;
    emit(std::move(entry));
}

void ServerEvents::info(std::string text) const {
    admit(false, 0);
    emit(TrafficEntry::make(TrafficKind::info, std::nullopt, std::nullopt, std::move(text)));
}

void ServerEvents::error(std::optional<std::uint64_t> conn, std::optional<std::string> peer,
                         std::string summary) const {
    add_error();
    if (!admit(peer.has_value(), 0)) return;
    emit(TrafficEntry::make(TrafficKind::error, conn, std::move(peer), std::move(summary)));
}

void ServerEvents::stopped(std::optional<std::string> error) const {
    std::uint64_t report = 0;
    {
        std::lock_guard lock(state_->window.mutex);
        report = state_->window.left_out.exchange(0);
    }
    report_dropped(report);
    if (state_->sink) state_->sink(ServerEvent(Stopped{std::move(error)}));
}

}  // namespace tavrel::servers

TAVREL_RECORD_INSTANTIATE(tavrel::servers::HeaderPair)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::TrafficHttp)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::TrafficEntry)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::ServerStats)
