#include "api/send/console.hpp"

#include "api/events/event.hpp"
#include "api/send/response_body.hpp"
#include "core/record/record.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/http/utf8.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::send {

namespace {

namespace utf8 = engine::http::utf8;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::vector<results::HeaderField> header_fields(const engine::http::Headers& rows) {
    std::vector<results::HeaderField> out;
    out.reserve(rows.size());
    for (const auto& [n, v] : rows) out.push_back({n, v});
    return out;
}

std::optional<results::TextPreview> preview(const std::optional<std::string>& text,
                                            const std::optional<std::uint64_t>& size, bool cut) {
    if (!text && !size) return std::nullopt;
    return results::TextPreview{text, size.value_or(text ? text->size() : 0), cut};
}

// A body as the details keep it, with its full size in bytes (masking secrets later may change
// the text's length, not the size of what went over the wire).
void keep_body(std::string_view bytes, std::optional<std::string>& text, std::optional<std::uint64_t>& size,
               bool& cut) {
    text = body_text(bytes);
    size = bytes.size();
    cut = bytes.size() > max_console_body;
}

std::uint64_t estimate(const ConsoleItem& item, const ExchangeDetails* d) {
    std::uint64_t n = 128;
    if (const auto* log = std::get_if<LogItem>(&item)) n += log->message.size();
    else {
        const auto& ex = std::get<ExchangeItem>(item);
        n += ex.url.size() + (ex.error ? ex.error->size() : 0);
    }
    if (!d) return n;
    n += 256;
    for (const auto* rows : {&d->request_headers, &d->response_headers})
        for (const auto& [k, v] : *rows) n += k.size() + v.size() + 16;
    for (const auto* t : {&d->request_body, &d->response_body, &d->status_text, &d->http_version, &d->final_url,
                          &d->remote_addr, &d->proxy})
        if (*t) n += (*t)->size();
    for (const auto& hop : d->redirects) n += hop.method.size() + hop.url.size() + hop.location.size() + 16;
    return n;
}

}  // namespace

namespace {
// Where to cut `bytes` at `limit` so that no character is split: back from the limit to the start
// of the character that holds it. A character is at most four bytes, so stray continuation bytes
// never take more than three bytes off.
std::size_t cut_point(std::string_view bytes, std::size_t limit) {
    if (bytes.size() <= limit) return bytes.size();
    auto keep = limit;
    while (keep > 0 && limit - keep < 3 && (static_cast<unsigned char>(bytes[keep]) & 0xC0) == 0x80) --keep;
    return keep;
}
}  // namespace

std::string cut_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    return std::string(text.substr(0, cut_point(text, limit))) + "\u2026 (cut)";
}

std::optional<std::string> body_text(std::string_view bytes) {
    const auto part = bytes.substr(0, cut_point(bytes, max_console_body));
    // A zero byte says binary; anything else is text, in some other encoding when not UTF-8.
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    if (utf8::is_valid(part)) return std::string(part);
    return utf8::lossy(part);
}

results::ConsoleRecord ConsoleEntry::record() const {
    results::ConsoleRecord r;
    r.id = id;
    r.at = at;
    r.source = static_cast<results::ConsoleSource>(source);
    r.request = label;
    if (const auto* log = std::get_if<LogItem>(&item)) {
        static constexpr std::string_view levels[] = {"log", "info", "warn", "error", "debug"};
        results::ConsoleLog l;
        l.message = log->message;
        for (std::size_t i = 0; i < std::size(levels); ++i)
            if (levels[i] == log->level) l.level = static_cast<results::LogLevel>(i);
        r.item = std::move(l);
    } else {
        const auto& ex = std::get<ExchangeItem>(item);
        r.item = results::ConsoleExchange{ex.protocol, ex.method,      ex.url,  ex.status, ex.status_text,
                                          ex.error,    ex.duration_ms, ex.size, ex.origin};
    }
    return r;
}

Json ConsoleEntry::summary() const { return rec::to_value(record()); }

void ConsoleStore::push(ConsoleSource source, std::optional<std::string> label, ConsoleItem item,
                        std::shared_ptr<const ExchangeDetails> details, Redactions redactions) {
    ConsoleEntry e;
    e.source = source;
    e.label = std::move(label);
    e.item = std::move(item);
    e.details = std::move(details);
    e.redactions = std::move(redactions);
    e.size = estimate(e.item, e.details.get());
    std::lock_guard lock(mu_);
    e.id = ++last_id_;
    e.at = now_ms();
    total_ += e.size;
    entries_.push_back(std::move(e));
    while (entries_.size() > max_console_entries || (entries_.size() > 1 && total_ > max_console_bytes)) {
        total_ -= entries_.front().size;
        entries_.pop_front();
    }
    if (events_) events_->emit(events::ConsoleChanged{events::ConsoleLineAdded{entries_.back().record()}});
}

Json ConsoleStore::list() const {
    Json out = Json::array();
    std::lock_guard lock(mu_);
    for (const auto& e : entries_) out.push_back(e.summary());
    return out;
}

std::vector<ConsoleEntry> ConsoleStore::entries() const {
    std::lock_guard lock(mu_);
    return {entries_.begin(), entries_.end()};
}

std::optional<results::ConsoleDetails> ConsoleStore::details(std::uint64_t id) const {
    std::shared_ptr<const ExchangeDetails> d;
    {
        std::lock_guard lock(mu_);
        if (entries_.empty()) return std::nullopt;
        const auto first = entries_.front().id;
        if (id < first || id - first >= entries_.size()) return std::nullopt;
        d = entries_[id - first].details;
    }
    if (!d) return std::nullopt;
    return console_details_view(*d);
}

void ConsoleStore::clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
    total_ = 0;
    if (events_) events_->emit(events::ConsoleChanged{events::ConsoleCleared{}});
}

results::ConsoleDetails console_details_view(const ExchangeDetails& d) {
    results::ConsoleDetails v;
    v.request_headers = header_fields(d.request_headers);
    // On the wire "prepared" says nothing came back, so the headers are those prepared before sending.
    v.prepared = !d.prepared;
    v.request_body = preview(d.request_body, d.request_body_size, d.request_body_cut);
    if (d.status)
        v.response = results::ConsoleResponse{*d.status, d.status_text.value_or(""), d.http_version.value_or(""),
                                              header_fields(d.response_headers),
                                              preview(d.response_body, d.response_body_size, d.response_body_cut)};
    v.final_url = d.final_url;
    v.redirects = d.redirects;
    v.remote_addr = d.remote_addr;
    v.proxy = d.proxy;
    if (d.tls) v.tls = result_tls_facts(*d.tls);
    v.timing = d.timing;
    return v;
}

Console Console::with_label(std::string_view text) const {
    Console c = *this;
    const auto t = text::trim(text);
    c.label = t.empty() ? std::nullopt : std::optional<std::string>(t);
    return c;
}

void Console::push(std::string_view level, std::string_view message) const {
    if (!store) return;
    store->push(source, label, LogItem{std::string(level), cut_text(message)}, nullptr, redactions);
}

void Console::exchange(ExchangeItem item, std::shared_ptr<ExchangeDetails> details) const {
    if (!store) return;
    if (item.error) item.error = cut_text(*item.error);
    store->push(source, label, std::move(item), std::move(details), redactions);
}

namespace {

// The request as it went out: method, URL without its password, and body.
ExchangeRecord sent_request_record(const engine::http::EngineRequest& request) {
    ExchangeRecord r;
    r.item.protocol = "HTTP";
    r.item.method = request.method;
    r.item.url = url::mask_password(request.url);
    r.details = std::make_shared<ExchangeDetails>();
    auto& d = *r.details;
    if (request.body && !request.body->empty())
        keep_body(*request.body, d.request_body, d.request_body_size, d.request_body_cut);
    return r;
}

// The response head of an exchange into the record: status, headers as written and received,
// the final URL, redirects and the connection's facts.
void add_head(ExchangeRecord& r, const engine::http::EngineRequest& request, const engine::http::ResponseHead& head) {
    auto& d = *r.details;
    r.item.method = std::string(text::trim(head.connection.method.empty() ? request.method : head.connection.method));
    r.item.status = head.status;
    r.item.status_text = head.status_text;
    // The headers the client reports having written; a client that reports none (the stream and
    // connection arms) leaves the request's own.
    if (!head.connection.request_headers.empty()) {
        d.request_headers = head.connection.request_headers;
        d.prepared = true;
    } else {
        d.request_headers = request.headers;
    }
    d.status = head.status;
    d.status_text = head.status_text;
    d.http_version = head.http_version;
    d.response_headers = head.headers;
    // A redirect's new location is a URL like any other the console shows: never with its password.
    for (auto& [name, value] : d.response_headers)
        if (text::iequals(name, "location")) value = url::mask_password(value);
    d.final_url = url::mask_password(head.url);
    for (const auto& hop : head.redirects)
        d.redirects.push_back({hop.status, hop.method, url::mask_password(hop.url), url::mask_password(hop.location)});
    d.tls = head.tls;
    if (!head.connection.remote_ip.empty()) d.remote_addr = head.connection.remote_ip;
    d.proxy = head.connection.proxy;
}

}  // namespace

double elapsed_ms(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return 0;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = d - seconds;
    return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

ExchangeRecord exchange_record(const engine::http::EngineRequest& request,
                               const engine::http::Result<engine::http::HttpResponse>& outcome,
                               std::chrono::nanoseconds elapsed) {
    if (!outcome) return failure_record(request, outcome.error().message, elapsed);
    auto r = sent_request_record(request);
    const auto& resp = *outcome;
    add_head(r, request, resp.head);
    r.item.duration_ms = resp.timing.total_ms;
    r.item.size = resp.body.size();
    auto& d = *r.details;
    // An empty body is kept as none; a body the client cut at its own limit is truncated.
    if (!resp.body.empty()) {
        keep_body(resp.body, d.response_body, d.response_body_size, d.response_body_cut);
        d.response_body_cut = d.response_body_cut || resp.truncated;
    }
    d.timing = resp.timing;
    return r;
}

ExchangeRecord head_record(const engine::http::EngineRequest& request, const engine::http::ResponseHead& head,
                           std::chrono::nanoseconds elapsed) {
    auto r = sent_request_record(request);
    add_head(r, request, head);
    r.item.duration_ms = elapsed_ms(elapsed);
    return r;
}

ExchangeRecord failure_record(const engine::http::EngineRequest& request, std::string_view error,
                              std::chrono::nanoseconds elapsed) {
    auto r = sent_request_record(request);
    r.item.error = url::mask_password(error);
    r.item.duration_ms = elapsed_ms(elapsed);
    r.details->request_headers = request.headers;
    return r;
}

namespace {
class ConsoleObserver final : public engine::http::ExchangeObserver {
public:
    ConsoleObserver(Console c, std::string origin) : context_(std::move(c)), origin_(std::move(origin)) {}
    void exchange_finished(const engine::http::EngineRequest& request,
                           const engine::http::Result<engine::http::HttpResponse>& outcome,
                           std::chrono::nanoseconds elapsed) override {
        auto r = exchange_record(request, outcome, elapsed);
        r.item.origin = origin_;
        context_.exchange(std::move(r.item), std::move(r.details));
    }

private:
    Console context_;
    std::string origin_;
};
}  // namespace

std::shared_ptr<engine::http::ExchangeObserver> console_observer(Console context, std::string origin) {
    return std::make_shared<ConsoleObserver>(std::move(context), std::move(origin));
}

std::string protocol_label(const workspace::Request& request) {
    using workspace::RequestKind;
    switch (request.kind) {
        case RequestKind::http: return request.body.type == workspace::BodyType::graphql ? "GraphQL" : "HTTP";
        case RequestKind::websocket: return "WebSocket";
        case RequestKind::sse: return "SSE";
        case RequestKind::tcp: return "TCP";
        case RequestKind::udp: return "UDP";
        case RequestKind::dns: return "DNS";
        case RequestKind::mqtt: return "MQTT";
        case RequestKind::grpc: return "gRPC";
        case RequestKind::socketio: return "Socket.IO";
        case RequestKind::mcp: return "MCP";
    }
    return "HTTP";
}

}  // namespace tavrel::api::send
