#include "engine/mcp/session.hpp"

#include <algorithm>
#include <deque>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/text/trim.hpp"
#include "core/version.hpp"
#include "engine/mcp/http.hpp"
#include "engine/mcp/stdio.hpp"
#include "engine/socketio/packet.hpp"

namespace tavrel::engine::mcp {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::ErrorKind;
using Clock = std::chrono::steady_clock;

constexpr std::string_view known_versions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

double now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::optional<std::string> string_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// "{message}" and "{message} ({code})" of a JSON-RPC error object.
std::optional<std::int64_t> integer_code(const Json& error) {
    if (!error.is_object()) return std::nullopt;
    const auto it = error.find("code");
    if (it == error.end()) return std::nullopt;
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    return std::nullopt;
}

std::string key_of(const Json& id) { return socketio::compact_json(id); }

}  // namespace

// --- records -----------------------------------------------------------------------------------

McpRpcError McpRpcError::from_json(const Json& error) {
    McpRpcError e;
    e.code = integer_code(error).value_or(0);
    e.message = string_member(error, "message").value_or("error");
    if (error.is_object())
        if (const auto it = error.find("data"); it != error.end()) e.data = *it;
    return e;
}

std::string rpc_error_text(const Json& error) {
    const auto message = string_member(error, "message").value_or("error");
    if (const auto code = integer_code(error)) return fmt::format("{} ({})", message, *code);
    return message;
}

McpTrafficRecord McpTrafficRecord::of(const Json& message, std::uint8_t direction) {
    McpTrafficRecord r;
    r.text = socketio::compact_json(message);
    r.method = string_member(message, "method");
    if (message.is_object())
        if (const auto it = message.find("id"); it != message.end() && !it->is_null()) r.id = key_of(*it);
    r.size = r.text.size();
    r.time = now_ms();
    r.direction = direction;
    return r;
}

std::optional<Json> answer_server_request(const Json& message) {
    const auto method = string_member(message, "method");
    if (!method) return std::nullopt;
    const auto id = message.find("id");
    if (id == message.end() || id->is_null()) return std::nullopt;
    Json answer = Json::object();
    answer["jsonrpc"] = "2.0";
    answer["id"] = *id;
    if (*method == "ping") {
        answer["result"] = Json::object();
    } else if (*method == "roots/list") {
        answer["result"] = Json{{"roots", Json::array()}};
    } else {
        answer["error"] = Json{{"code", -32601}, {"message", fmt::format("Tavrel doesn't support {}", *method)}};
    }
    return answer;
}

// --- the session -----------------------------------------------------------------------------

struct McpSession::Shared {
    std::mutex mutex;  // guards everything below but `events` and `next_id`
    std::optional<OutgoingSender> outgoing;
    std::map<std::string, core::runtime::Sender<McpAnswer>> pending;
    bool ended = false;
    std::vector<core::runtime::Sender<bool>> closed_waiters;
    McpEventSender events;
    std::atomic<std::uint64_t> next_id{1};

    void traffic(const Json& message, std::uint8_t direction) { events.send(McpTrafficRecord::of(message, direction)); }
    // Logs and queues one message; false when the transport no longer takes messages.
    bool send(const Json& message) {
        traffic(message, 0);
        std::lock_guard lock(mutex);
        return outgoing && outgoing->send(message);
    }
    void fail_pending_locked(std::string_view reason) {
        for (auto& [key, slot] : pending)
            slot.send(std::unexpected(McpRpcError::client_failure(fmt::format("The connection closed ({})", reason))));
        pending.clear();
    }
};

namespace {

// Tells the server that a request was given up, unless it has its outcome (empty reason).
struct PendingRequestGuard {
    std::shared_ptr<McpSession::Shared> shared;
    std::string key;
    std::uint64_t id = 0;
    std::string reason = "Cancelled";

    PendingRequestGuard(std::shared_ptr<McpSession::Shared> s, std::string k, std::uint64_t i)
        : shared(std::move(s)), key(std::move(k)), id(i) {}
    PendingRequestGuard(const PendingRequestGuard&) = delete;
    PendingRequestGuard& operator=(const PendingRequestGuard&) = delete;
    ~PendingRequestGuard() { release(); }

    void release() {
        if (reason.empty()) return;
        bool was_pending = false;
        {
            std::lock_guard lock(shared->mutex);
            was_pending = shared->pending.erase(key) > 0;
        }
        if (was_pending)
            McpSession(shared).notify("notifications/cancelled", Json{{"requestId", id}, {"reason", reason}});
        reason.clear();
    }
};

// Ends the session: pending requests fail, the `Closed` event goes out, waiters wake. The
// handles keep the transport's outgoing queue: a later request still goes out while the writer
// takes it, and ends by its time-out, as nothing reads answers any more.
void end_session(McpSession::Shared& s, const std::string& reason) {
    std::vector<core::runtime::Sender<bool>> waiters;
    {
        std::lock_guard lock(s.mutex);
        s.fail_pending_locked(reason);
    }
    s.events.send(McpClosed{reason});
    {
        std::lock_guard lock(s.mutex);
        s.ended = true;
        waiters = std::move(s.closed_waiters);
    }
}

void handle_message(McpSession::Shared& s, Json message) {
    s.traffic(message, 1);
    if (!message.is_object()) return;
    if (message.contains("method")) {
        if (auto answer = answer_server_request(message)) s.send(*answer);
        return;
    }
    const auto id = message.find("id");
    if (id == message.end() || id->is_null()) return;
    std::optional<core::runtime::Sender<McpAnswer>> slot;
    {
        std::lock_guard lock(s.mutex);
        if (auto it = s.pending.find(key_of(*id)); it != s.pending.end()) {
            slot = std::move(it->second);
            s.pending.erase(it);
        }
    }
    if (!slot) return;  // not pending (answered, timed out or cancelled): only logged as traffic
    if (const auto error = message.find("error"); error != message.end()) {
        slot->send(std::unexpected(McpRpcError::from_json(*error)));
    } else {
        const auto result = message.find("result");
        slot->send(result == message.end() ? Json() : *result);
    }
}

core::Task<void> run_session(IncomingReceiver incoming, std::shared_ptr<McpSession::Shared> shared) {
    for (;;) {
        auto event = co_await incoming.receive();
        if (!event) {
            end_session(*shared, "Disconnected");
            co_return;
        }
        switch (event->kind) {
            case EventKind::message: handle_message(*shared, std::move(event->message)); break;
            case EventKind::stderr_line: shared->events.send(McpStderrLine{std::move(event->text), now_ms()}); break;
            case EventKind::notice: shared->events.send(McpNotice{std::move(event->text), now_ms()}); break;
            case EventKind::error: shared->events.send(McpError{std::move(event->text)}); break;
            case EventKind::closed: end_session(*shared, event->text); co_return;
        }
    }
}

}  // namespace

void McpSession::notify(std::string_view method, Json params) const {
    if (!shared_) return;
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["method"] = std::string(method);
    if (!params.is_null()) message["params"] = std::move(params);
    shared_->send(message);
}

void McpSession::close(std::string_view reason) const {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->fail_pending_locked(reason);
    shared_->outgoing.reset();
}

bool McpSession::ended() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->ended;
}

core::Task<void> McpSession::wait_closed() const {
    if (!shared_) co_return;
    auto ch = core::runtime::make_channel<bool>();
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended) co_return;
        shared_->closed_waiters.push_back(std::move(ch.sender));
    }
    co_await ch.receiver.receive();
}

core::Task<McpAnswer> McpSession::request(std::string method, Json params, std::chrono::milliseconds timeout) const {
    auto shared = shared_;
    const auto id = shared->next_id.fetch_add(1);
    const auto key = std::to_string(id);
    auto slot = core::runtime::make_channel<McpAnswer>();
    {
        std::lock_guard lock(shared->mutex);
        shared->pending.insert_or_assign(key, std::move(slot.sender));
    }
    Json message = Json::object();
    message["jsonrpc"] = "2.0";
    message["id"] = id;
    message["method"] = method;
    if (!params.is_null()) message["params"] = std::move(params);
    if (!shared->send(message)) {
        std::lock_guard lock(shared->mutex);
        shared->pending.erase(key);
        co_return std::unexpected(McpRpcError::client_failure("The connection is closed"));
    }
    PendingRequestGuard guard(shared, key, id);

    std::optional<McpAnswer> answer;
    bool timed_out = false;
    // A time-out past what the clock can count from now sets no deadline.
    const auto deadline = http::deadline_after(Clock::now(), timeout);
    if (!deadline) {
        answer = co_await slot.receiver.receive();
    } else {
        asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
        auto r = co_await (slot.receiver.receive() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (r.index() == 0) {
            answer = std::move(std::get<0>(r));
        } else {
            // An answer that is already there wins over the deadline. A timer that ended because
            // the caller gave up (operation_aborted) is no time-out: the request was cancelled.
            const bool expired = !std::get<0>(std::get<1>(r));
            if (slot.receiver.try_receive(answer) != core::runtime::Receiver<McpAnswer>::Poll::value && expired)
                timed_out = true;
        }
    }
    if (answer) {
        guard.reason.clear();
        co_return std::move(*answer);
    }
    if (timed_out) {
        guard.reason = "Timed out";
        guard.release();
        co_return std::unexpected(McpRpcError::client_failure(
            fmt::format("The server didn't answer {} within {}", method, http::duration_text(timeout))));
    }
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled == asio::cancellation_type::none) guard.reason.clear();  // the slot went without an answer
    co_return std::unexpected(McpRpcError::client_failure("The connection closed before the server answered"));
}

// --- connect ---------------------------------------------------------------------------------

namespace {

struct InitializeState {
    std::chrono::milliseconds timeout;
    McpEventSender events;
    std::deque<std::string> last_lines;
};

http::EngineError with_last_lines(http::EngineError e, const std::deque<std::string>& lines) {
    std::string shown;
    for (const auto& l : lines) {
        const auto t = text::trim(l);
        if (t.empty()) continue;
        if (!shown.empty()) shown += '\n';
        shown += t;
    }
    if (!shown.empty()) e.message += "\n\nThe program's last lines:\n" + shown;
    return e;
}

core::Task<http::Result<Json>> initialize(McpChannel& t, InitializeState& st) {
    Json request = Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = 0;
    request["method"] = "initialize";
    request["params"] =
        Json{{"protocolVersion", std::string(client_protocol_version)},
             {"capabilities", Json{{"roots", Json{{"listChanged", false}}}}},
             {"clientInfo", Json{{"name", "tavrel"}, {"title", "Tavrel"}, {"version", tavrel::version}}}};
    st.events.send(McpTrafficRecord::of(request, 0));
    if (!t.outgoing.send(request)) co_return http::fail(ErrorKind::io, "The connection closed");

    const auto deadline = http::deadline_after(Clock::now(), st.timeout);  // none: no deadline
    auto fail = [&](ErrorKind kind, std::string text) {
        return std::unexpected(with_last_lines({std::move(text), kind}, st.last_lines));
    };
    for (;;) {
        std::optional<McpTransportEvent> event;
        const auto poll = t.inbound.try_receive(event);
        if (poll == IncomingReceiver::Poll::empty) {
            if (!deadline) {
                co_await t.inbound.wait_ready();
                continue;
            }
            if (Clock::now() >= *deadline) {
                co_return std::unexpected(with_last_lines(
                    http::timeout_error("Waiting for the server to initialize", st.timeout), st.last_lines));
            }
            asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
            co_await (t.inbound.wait_ready() || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
            continue;
        }
        if (poll == IncomingReceiver::Poll::closed) co_return fail(ErrorKind::connect, "The connection closed");
        switch (event->kind) {
            case EventKind::stderr_line:
                st.last_lines.push_back(event->text);
                if (st.last_lines.size() > stderr_lines_kept) st.last_lines.pop_front();
                st.events.send(McpStderrLine{std::move(event->text), now_ms()});
                break;
            case EventKind::notice: st.events.send(McpNotice{std::move(event->text), now_ms()}); break;
            case EventKind::error: co_return fail(ErrorKind::protocol, std::move(event->text));
            case EventKind::closed:
                co_return fail(ErrorKind::connect, fmt::format("The server closed the connection: {}", event->text));
            case EventKind::message: {
                auto& m = event->message;
                st.events.send(McpTrafficRecord::of(m, 1));
                const bool is_answer =
                    m.is_object() && !m.contains("method") && m.contains("id") && m["id"].is_number() && m["id"] == 0;
                if (is_answer) {
                    if (const auto error = m.find("error"); error != m.end())
                        co_return fail(ErrorKind::protocol,
                                       fmt::format("The server refused to initialize: {}", rpc_error_text(*error)));
                    const auto result = m.find("result");
                    if (result == m.end() || !result->is_object())
                        co_return http::fail(ErrorKind::protocol, "The server's initialize answer has no result");
                    co_return std::move(*result);
                }
                if (auto answer = answer_server_request(m)) {
                    st.events.send(McpTrafficRecord::of(*answer, 0));
                    t.outgoing.send(std::move(*answer));
                }
                break;
            }
        }
    }
}

bool is_http_target(std::string_view t) { return t.starts_with("http://") || t.starts_with("https://"); }

core::Task<http::Result<McpChannel>> open_transport(McpTransport chosen, const McpConnectRequest& r, std::string target,
                                                    std::chrono::milliseconds wait) {
    McpHttpTarget http_target{std::move(target), r.headers, r.options, r.tls_cache, r.jar};
    switch (chosen) {
        case McpTransport::stdio: co_return co_await McpStdio::spawn(http_target.url, r.env, r.cwd);
        case McpTransport::sse: co_return co_await McpSse::open(std::move(http_target), wait);
        case McpTransport::auto_:
        case McpTransport::streamable_http: break;
    }
    co_return co_await McpHttp::start(std::move(http_target));
}

}  // namespace

core::Task<http::Result<McpConnection>> McpClient::connect(McpConnectRequest request) {
    const auto start = Clock::now();
    const std::string target(text::trim(request.target));
    if (target.empty())
        co_return http::fail(ErrorKind::invalid_request, "Enter the server's URL, or the command that starts it");
    McpTransport chosen = request.transport;
    if (chosen == McpTransport::auto_)
        chosen = is_http_target(target) ? McpTransport::streamable_http : McpTransport::stdio;
    if ((chosen == McpTransport::streamable_http || chosen == McpTransport::sse) && !is_http_target(target))
        co_return http::fail(ErrorKind::invalid_request, fmt::format("'{}' is not an http:// or https:// URL", target));
    const std::chrono::milliseconds wait = request.options.timeout.value_or(default_initialize_wait);

    auto events = core::runtime::make_channel<McpEvent>();
    std::vector<std::string> notes;
    InitializeState st{wait, events.sender, {}};
    auto opened = co_await open_transport(chosen, request, target, wait);
    if (!opened) co_return std::unexpected(opened.error());
    auto result = co_await initialize(*opened, st);
    if (!result && chosen == McpTransport::streamable_http && request.transport == McpTransport::auto_ &&
        is_fallback_status(result.error().message)) {
        opened = http::Result<McpChannel>();  // drops the Streamable HTTP transport
        notes.push_back(fmt::format("The server didn't take Streamable HTTP ({}); using the older HTTP+SSE transport",
                                    result.error().message));
        opened = co_await open_transport(McpTransport::sse, request, target, wait);
        if (!opened) co_return std::unexpected(opened.error());
        result = co_await initialize(*opened, st);
    }
    if (!result) co_return std::unexpected(result.error());

    McpServerInfo info;
    const Json& r = *result;
    info.protocol_version = string_member(r, "protocolVersion").value_or("");
    if (opened->session) opened->session->set_protocol_version(info.protocol_version);
    const auto server = r.find("serverInfo");
    const Json none;
    const Json& si = server != r.end() && server->is_object() ? *server : none;
    info.name = string_member(si, "name").value_or("(unnamed)");
    info.title = string_member(si, "title");
    info.version = string_member(si, "version").value_or("");
    if (auto instructions = string_member(r, "instructions"); instructions && !instructions->empty())
        info.instructions = std::move(instructions);
    if (const auto caps = r.find("capabilities"); caps != r.end()) info.capabilities = *caps;
    if (opened->session) info.session_id = opened->session->session_id();
    info.pid = opened->pid;
    info.transport = opened->label;
    info.connect_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (std::find(std::begin(known_versions), std::end(known_versions), info.protocol_version) ==
        std::end(known_versions))
        notes.push_back(fmt::format("The server answered with protocol version {}, which Tavrel doesn't know",
                                    info.protocol_version));
    for (auto& n : notes) events.sender.send(McpNotice{std::move(n), now_ms()});

    auto shared = std::make_shared<McpSession::Shared>();
    shared->outgoing = std::move(opened->outgoing);
    shared->events = std::move(events.sender);
    McpSession session(shared);
    session.notify("notifications/initialized", Json());
    asio::co_spawn(co_await asio::this_coro::executor, run_session(std::move(opened->inbound), shared), asio::detached);
    co_return McpConnection{std::move(session), std::move(info), std::move(events.receiver)};
}

}  // namespace tavrel::engine::mcp
