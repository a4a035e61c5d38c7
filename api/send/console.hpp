#pragma once
// The request console: the application-wide record of what went over the wire and what was
// logged, oldest first, each entry tagged with who caused it and the request's name. Bounded by
// construction: at most `max_entries` entries and about `max_total_bytes` of estimated size (the
// newest entry always stays), texts cut before they enter. Ids grow for the whole run, across
// clears. Every new entry, and every clear, is sent to the front end as a "console" event.
//
// Writers hold a `Console`. The console is the user's own record of what went out: entries
// are kept as sent, each with the redactions of the send that wrote it (the workspace's secrets at
// that moment), and whoever shows an entry elsewhere masks it with them (an AI agent's read_console
// does, with every secret it knows besides).
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/events.hpp"
#include "api/results/console.hpp"
#include "api/results/history.hpp"
#include "api/session/redaction.hpp"
#include "core/json/json.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "engine/http/timing.hpp"

namespace tavrel::workspace {
struct Request;
}

namespace tavrel::api::send {

inline constexpr std::size_t max_console_entries = 5000;
inline constexpr std::uint64_t max_console_bytes = 67'108'864;
inline constexpr std::size_t max_console_text = 16'384;  // log messages and error texts
inline constexpr std::size_t max_console_body = 65'536;  // bodies kept in the details

enum class ConsoleSource : std::uint8_t { user, runner, agent };

struct LogItem {
    std::string level;  // "log", "info", "warn", "error", "debug"
    std::string message;
};

struct ExchangeItem {
    std::string protocol;  // "HTTP", ...
    std::string method;
    std::string url;
    std::optional<std::uint16_t> status;
    std::optional<std::string> status_text;
    std::optional<std::string> error;
    std::optional<double> duration_ms;
    std::optional<std::uint64_t> size;
    std::optional<std::string> origin;  // what made the exchange, when not the request itself
};

// The console label of a request's protocol: "HTTP", "GraphQL", "SSE", "WebSocket", ...
std::string protocol_label(const workspace::Request& request);

// The full record of one exchange, for "console.details". A body is kept as text (none when it is
// not text) beside its full length in bytes; a writer that gives no length has its text's length
// shown.
struct ExchangeDetails {
    engine::http::Headers request_headers;
    std::optional<std::string> request_body;
    std::optional<std::uint64_t> request_body_size;
    bool request_body_cut = false;  // the body is longer than what the details keep of it
    bool prepared = false;          // the request headers are those the client wrote, not as typed
                                    // (answered as "prepared": false)
    std::optional<std::uint16_t> status;
    std::optional<std::string> status_text;
    std::optional<std::string> http_version;
    engine::http::Headers response_headers;
    std::optional<std::string> response_body;
    std::optional<std::uint64_t> response_body_size;
    bool response_body_cut = false;
    std::optional<std::string> final_url;
    std::vector<results::RedirectHop> redirects;  // followed, first hop first
    std::optional<std::string> remote_addr;
    std::optional<std::string> proxy;
    std::optional<engine::http::TlsFacts> tls;
    std::optional<std::string> warning;  // what the call noted beside the answer ("; "-joined); not answered
    std::optional<engine::http::Timing> timing;
};

// The "console.details" answer for one exchange: "response" only when a status came back.
results::ConsoleDetails console_details_view(const ExchangeDetails& details);

using ConsoleItem = std::variant<LogItem, ExchangeItem>;

struct ConsoleEntry {
    std::uint64_t id = 0;
    std::int64_t at = 0;  // ms since the Unix epoch
    ConsoleSource source = ConsoleSource::user;
    std::optional<std::string> label;
    ConsoleItem item;
    std::shared_ptr<const ExchangeDetails> details;
    Redactions redactions;  // the secrets of the send that wrote it; none for a writer without any
    std::uint64_t size = 0;

    results::ConsoleRecord record() const;
    Json summary() const;
};

// A text kept to its first `limit` bytes, cut back to a character boundary, then "… (cut)".
std::string cut_text(std::string_view text, std::size_t limit = max_console_text);
// A body as the details keep it: nothing when its first `max_console_body` bytes (cut at a
// character boundary) hold a zero byte (binary); else that part, as it is when it is UTF-8, with
// every invalid sequence replaced by U+FFFD when it is not.
std::optional<std::string> body_text(std::string_view bytes);

class ConsoleStore {
public:
    // A sink that drops every event (the headless program's) is not handed any: they are not made.
    explicit ConsoleStore(std::shared_ptr<EventSink> events)
        : events_(dynamic_cast<const HeadlessSink*>(events.get()) ? nullptr : std::move(events)) {}

    void push(ConsoleSource source, std::optional<std::string> label, ConsoleItem item,
              std::shared_ptr<const ExchangeDetails> details, Redactions redactions = nullptr);
    Json list() const;
    // A copy of every entry, oldest first (details shared, not copied).
    std::vector<ConsoleEntry> entries() const;
    // None when the entry is gone, unknown or a log line.
    std::optional<results::ConsoleDetails> details(std::uint64_t id) const;
    void clear();

private:
    std::shared_ptr<EventSink> events_;
    mutable std::mutex mu_;
    std::deque<ConsoleEntry> entries_;
    std::uint64_t last_id_ = 0;
    std::uint64_t total_ = 0;
};

// What a writer holds; cheap to copy.
struct Console {
    std::shared_ptr<ConsoleStore> store;
    Redactions redactions;
    ConsoleSource source = ConsoleSource::user;
    std::optional<std::string> label;

    // A copy labelled with the text trimmed; a blank text gives no label.
    Console with_label(std::string_view text) const;
    void push(std::string_view level, std::string_view message) const;
    void exchange(ExchangeItem item, std::shared_ptr<ExchangeDetails> details) const;
};

// A duration as the console shows it: milliseconds with every nanosecond kept (whole seconds
// plus nanoseconds over 10^9, times 1000); a clock that ran backwards gives 0.
double elapsed_ms(std::chrono::nanoseconds d);

// The console form of one HTTP exchange: on a response its head, size and time; on a failure the
// failure's text and the time elapsed. URLs keep no password.
struct ExchangeRecord {
    ExchangeItem item;
    std::shared_ptr<ExchangeDetails> details;
};
ExchangeRecord exchange_record(const engine::http::EngineRequest& request,
                               const engine::http::Result<engine::http::HttpResponse>& outcome,
                               std::chrono::nanoseconds elapsed);
// An exchange that ended at its response head (the opening exchange of a held-open connection):
// the request as sent and the head, no body.
ExchangeRecord head_record(const engine::http::EngineRequest& request, const engine::http::ResponseHead& head,
                           std::chrono::nanoseconds elapsed);
// A send that failed with `error` (cut by the caller): the request as it was handed to the client.
ExchangeRecord failure_record(const engine::http::EngineRequest& request, std::string_view error,
                              std::chrono::nanoseconds elapsed);

// An observer for the HTTP client that adds one exchange entry per buffered send made with
// those options (OAuth 2.0 token fetches and other helper exchanges), with `origin` as origin.
std::shared_ptr<engine::http::ExchangeObserver> console_observer(Console context, std::string origin);

}  // namespace tavrel::api::send
