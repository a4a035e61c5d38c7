#pragma once
// What a running server tells about itself: six counters that count everything, and a traffic
// log of entries that the user reads live. Both hang off one `ServerEvents` handle per running
// server, copied into every task of the server. The log takes at most 1000 counted entries and
// 8 MiB of counted content a second; what it leaves out is reported in one `info` entry when the
// window rolls over. Entries about connections and the server itself are never left out.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::servers {

enum class TrafficKind : std::uint8_t { open, close, data, http, dns, info, error };
constexpr std::array<std::string_view, 7> enum_names(TrafficKind) {
    return {"open", "close", "data", "http", "dns", "info", "error"};
}

enum class TrafficDirection : std::uint8_t { in, out, to_target, from_target };
constexpr std::array<std::string_view, 4> enum_names(TrafficDirection) {
    return {"in", "out", "toTarget", "fromTarget"};
}

struct HeaderPair {
    std::string name;
    std::string value;

    static constexpr std::string_view record_name = "HeaderPair";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &HeaderPair::name), rec::field("value", &HeaderPair::value)};
    }
    bool operator==(const HeaderPair&) const = default;
};

// One HTTP exchange as the log shows it.
struct TrafficHttp {
    std::string method;
    std::string path;
    std::string http_version;
    std::vector<HeaderPair> request_headers;
    std::string request_body;
    std::uint16_t status = 0;  // 0: no answer was sent
    std::vector<HeaderPair> response_headers;
    std::string response_body;
    double duration_ms = 0;
    std::optional<std::string> route;
    std::optional<std::string> note;
    bool response_body_complete = false;

    static constexpr std::string_view record_name = "TrafficHttp";
    static constexpr auto fields() {
        return std::tuple{rec::field("method", &TrafficHttp::method),
                          rec::field("path", &TrafficHttp::path),
                          rec::field("httpVersion", &TrafficHttp::http_version),
                          rec::field("requestHeaders", &TrafficHttp::request_headers),
                          rec::field("requestBody", &TrafficHttp::request_body),
                          rec::field("status", &TrafficHttp::status),
                          rec::field("responseHeaders", &TrafficHttp::response_headers),
                          rec::field("responseBody", &TrafficHttp::response_body),
                          rec::field("durationMs", &TrafficHttp::duration_ms),
                          rec::field("route", &TrafficHttp::route),
                          rec::field("note", &TrafficHttp::note),
                          rec::field("responseBodyComplete", &TrafficHttp::response_body_complete)};
    }
    bool operator==(const TrafficHttp&) const = default;
};

// Every key is written; what an entry does not have is null.
struct TrafficEntry {
    std::uint64_t id = 0;
    double timestamp = 0;  // whole milliseconds since the Unix epoch; 0 before it
    TrafficKind kind = TrafficKind::info;
    std::optional<std::uint64_t> conn;
    std::optional<std::string> peer;  // "127.0.0.1:5000", "[::1]:5000"
    std::optional<TrafficDirection> direction;
    std::string summary;
    std::optional<std::string> text;
    std::optional<std::string> base64;
    std::uint64_t size = 0;
    bool truncated = false;
    std::optional<TrafficHttp> http;

    static constexpr std::string_view record_name = "TrafficEntry";
    static constexpr auto fields() {
        return std::tuple{rec::field("id", &TrafficEntry::id),
                          rec::field("timestamp", &TrafficEntry::timestamp),
                          rec::field("kind", &TrafficEntry::kind),
                          rec::field("conn", &TrafficEntry::conn),
                          rec::field("peer", &TrafficEntry::peer),
                          rec::field("direction", &TrafficEntry::direction),
                          rec::field("summary", &TrafficEntry::summary),
                          rec::field("text", &TrafficEntry::text),
                          rec::field("base64", &TrafficEntry::base64),
                          rec::field("size", &TrafficEntry::size),
                          rec::field("truncated", &TrafficEntry::truncated),
                          rec::field("http", &TrafficEntry::http)};
    }
    bool operator==(const TrafficEntry&) const = default;

    // Id 0, no content; the timestamp is taken now.
    static TrafficEntry make(TrafficKind kind, std::optional<std::uint64_t> conn, std::optional<std::string> peer,
                             std::string summary);
};

// A snapshot of the six counters.
struct ServerStats {
    std::uint64_t connections_open = 0;
    std::uint64_t connections_total = 0;
    std::uint64_t requests = 0;
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::uint64_t errors = 0;

    static constexpr std::string_view record_name = "ServerStats";
    static constexpr auto fields() {
        return std::tuple{rec::field("connectionsOpen", &ServerStats::connections_open),
                          rec::field("connectionsTotal", &ServerStats::connections_total),
                          rec::field("requests", &ServerStats::requests),
                          rec::field("bytesIn", &ServerStats::bytes_in),
                          rec::field("bytesOut", &ServerStats::bytes_out),
                          rec::field("errors", &ServerStats::errors)};
    }
    bool operator==(const ServerStats&) const = default;
};

// What the sink receives: an entry, or the end of the server with its error text, if any.
struct Stopped {
    std::optional<std::string> error;
};
using ServerEvent = std::variant<TrafficEntry, Stopped>;
// Called from many threads at once; must return promptly.
using EventSink = std::function<void(ServerEvent)>;

// The per-server handle; copies share everything. A fresh one per server start, so ids and
// counters begin anew.
class ServerEvents {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `now` reads the monotonic clock of the log's window (tests hand in their own).
    explicit ServerEvents(EventSink sink, Clock now = {});

    ServerStats stats() const;
    // The next connection id (1 first).
    std::uint64_t next_connection_id() const;

    // Rolls the window when due and decides whether one entry may be logged. Uncounted calls
    // always answer true.
    bool admit(bool counted, std::uint64_t bytes) const;
    // True while the log's window has taken its last counted entry: what would be logged now is
    // left out (the caller may skip making the entry; nothing changes).
    bool log_full() const;
    // Counts an exchange that is left out of the log without making its entry (`log_full`).
    void count_unlogged_http(std::uint64_t bytes_in, std::uint64_t bytes_out) const;
    // Gives the entry the next id and hands it to the sink.
    void emit(TrafficEntry entry) const;

    // `counted`: the entry takes its place in the per-second budget (UDP peers, whose source
    // addresses anyone can forge); the counters change either way.
    void connection_opened(std::uint64_t conn, const std::string& peer, bool counted = false) const;
    void connection_closed(std::uint64_t conn, std::optional<std::string> peer, std::string_view reason,
                           bool counted = false) const;
    // Counts one request and the bytes of its exchange.
    void count_request(std::uint64_t bytes_in, std::uint64_t bytes_out) const;
    // Counts the exchange and logs it when the log admits it.
    void record_http(std::optional<std::uint64_t> conn, std::optional<std::string> peer, TrafficHttp exchange,
                     std::uint64_t bytes_in, std::uint64_t bytes_out) const;
    // Counts a piece of data that crossed a connection and logs its first 64 KiB (`conn` is none
    // for a message outside any session).
    void data(std::optional<std::uint64_t> conn, const std::string& peer, TrafficDirection direction,
              std::string_view bytes, std::string summary) const;
    void info(std::string text) const;
    // Adds 1 to `errors` and logs the entry when admitted (uncounted without a peer).
    void error(std::optional<std::uint64_t> conn, std::optional<std::string> peer, std::string summary) const;
    // Reports what the last window left out, then hands `Stopped` to the sink. Called once.
    void stopped(std::optional<std::string> error) const;

    void add_error() const;

private:
    void report_dropped(std::uint64_t count) const;
    struct State;
    std::shared_ptr<State> state_;
};

// "GET /users → 200 · 12 ms"
std::string http_summary(const TrafficHttp& exchange);

}  // namespace tavrel::servers

TAVREL_RECORD_EXTERN(tavrel::servers::HeaderPair)
TAVREL_RECORD_EXTERN(tavrel::servers::TrafficHttp)
TAVREL_RECORD_EXTERN(tavrel::servers::TrafficEntry)
TAVREL_RECORD_EXTERN(tavrel::servers::ServerStats)
