// The WebSocket subscription endpoint. One connection is three kinds of task on the connection's
// strand: the connection's own loop (the only writer), a reader that hands each client message
// over and reads the next only once the loop took it, and one task per subscription that queues
// finished frames into the connection's bounded outgoing queue. The loop holds the stop token of
// the newest subscription only.
#include "testkit/graphql/ws.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>

#include "core/json/text_reader.hpp"
#include "core/runtime/channel.hpp"
#include "core/text/trim.hpp"
#include "servers/core/stop.hpp"
#include "testkit/graphql/executor.hpp"
#include "testkit/graphql/ticks.hpp"

namespace tavrel::testkit::graphql {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using servers::http::WebSocketConnection;
using servers::http::WebSocketMessage;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds close_answer_wait{5};

// One finished text frame, as the outgoing queue holds it.
struct TextFrame {
    std::string text;
};

// `value` written compactly as a text frame.
TextFrame json_text_frame(const Json& value) { return {value.dump(-1, ' ', false, Json::error_handler_t::replace)}; }

core::Task<bool> send_frame(WebSocketConnection& ws, TextFrame frame) {
    auto sent = co_await ws.write(false, std::move(frame.text));
    co_return sent.has_value();
}

// The connection's outgoing frames: many subscription tasks push, the connection's loop takes.
// A push waits while 64 frames are queued; once closed every push fails.
class FrameQueue {
public:
    // False when the queue closed (or the wait was cancelled).
    core::Task<bool> push(TextFrame frame, std::shared_ptr<core::runtime::Doorbell> room) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (closed_) co_return false;
                if (frames_.size() < subscription_queued_frames) {
                    frames_.push_back(std::move(frame));
                    break;
                }
                waiting_.push_back(room);
            }
            if (!co_await room->wait()) co_return false;
        }
        data_.ring();
        co_return true;
    }
    std::optional<TextFrame> try_pop() {
        std::vector<std::shared_ptr<core::runtime::Doorbell>> waiting;
        std::optional<TextFrame> out;
        {
            std::lock_guard lock(mutex_);
            if (frames_.empty()) return out;
            out.emplace(std::move(frames_.front()));
            frames_.pop_front();
            waiting.swap(waiting_);
        }
        for (auto& bell : waiting) bell->ring();
        return out;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // Completes once a frame is queued (or the wait was cancelled).
    core::Task<void> wait_data() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!frames_.empty() || closed_) co_return;
            }
            if (!co_await data_.wait()) co_return;
        }
    }
    void close() {
        std::vector<std::shared_ptr<core::runtime::Doorbell>> waiting;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            frames_.clear();
            waiting.swap(waiting_);
        }
        for (auto& bell : waiting) bell->ring();
        data_.ring();
    }

private:
    std::mutex mutex_;
    std::deque<TextFrame> frames_;
    std::vector<std::shared_ptr<core::runtime::Doorbell>> waiting_;
    bool closed_ = false;
    core::runtime::Doorbell data_;
};

TextFrame frame(const Json& id, std::string_view type, Json payload) {
    Json out;
    out["id"] = id;
    out["type"] = type;
    out["payload"] = std::move(payload);
    return json_text_frame(out);
}

TextFrame typed_frame(std::string_view type) { return json_text_frame(Json{{"type", type}}); }

// Waits `interval`; false when the subscription was stopped first.
core::Task<bool> wait_tick(std::chrono::milliseconds interval, servers::StopToken stop) {
    if (interval.count() == 0) co_return !stop.cancelled();
    asio::steady_timer timer(co_await asio::this_coro::executor, interval);
    auto stopped = stop.wait();
    auto outcome = co_await (timer.async_wait(use_tuple) || std::move(stopped));
    co_return outcome.index() == 0 && !stop.cancelled();
}

// Queues one frame; false when the subscription was stopped or the connection is gone.
core::Task<bool> queue_frame(std::shared_ptr<FrameQueue> queue, TextFrame text,
                             std::shared_ptr<core::runtime::Doorbell> room, servers::StopToken stop) {
    if (stop.cancelled()) co_return false;
    auto pushed = queue->push(std::move(text), room);
    auto stopped = stop.wait();
    auto outcome = co_await (std::move(pushed) || std::move(stopped));
    co_return outcome.index() == 0 && std::get<0>(outcome) && !stop.cancelled();
}

core::Task<void> stream_ws_subscription(std::shared_ptr<FrameQueue> queue, Json payload, Json id, std::string type_word,
                                        servers::StopToken stop) {
    auto room = std::make_shared<core::runtime::Doorbell>();
    const auto interval = subscription_interval(payload);
    auto ticks = tick_stream(std::move(payload));
    while (auto result = ticks.next()) {
        auto text = frame(id, type_word, std::move(*result));
        const bool waited = co_await wait_tick(interval, stop);
        if (!waited) co_return;
        const bool queued = co_await queue_frame(queue, std::move(text), room, stop);
        if (!queued) co_return;
    }
    Json done;
    done["id"] = id;
    done["type"] = "complete";
    auto completion = json_text_frame(done);
    co_await queue_frame(queue, std::move(completion), room, stop);
}

// Hands each client message to the connection's loop, reading the next one only once the loop
// rang `taken`; ends after handing over the connection's end.
core::Task<void> read_client_frames(std::shared_ptr<WebSocketConnection> ws,
                                    core::runtime::Sender<WebSocketMessage> inbox,
                                    std::shared_ptr<core::runtime::Doorbell> taken) {
    for (;;) {
        auto msg = co_await ws->read();
        const bool last = msg.kind == WebSocketMessage::Kind::closed || msg.kind == WebSocketMessage::Kind::failed;
        if (!inbox.send(std::move(msg)) || last) co_return;
        if (!co_await taken->wait()) co_return;
    }
}

Json text_json(const std::string& text) {
    auto parsed = core::json::parse_json(text);
    if (!parsed) return Json();
    return std::move(*parsed);
}

std::string_view string_member(const Json& message, const char* name) {
    if (!message.is_object()) return {};
    auto it = message.find(name);
    if (it == message.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

Json member_or_null(const Json& message, const char* name) {
    if (!message.is_object()) return Json();
    auto it = message.find(name);
    return it == message.end() ? Json() : *it;
}

bool token_accepted(const Json& init, const std::string& token) {
    const auto payload = member_or_null(init, "payload");
    if (!payload.is_object()) return false;
    auto it = payload.find("token");
    return it != payload.end() && it->is_string() && it->get_ref<const std::string&>() == token;
}

Json boom_payload(SubscriptionProtocol protocol) {
    auto errors = Json::array({Json{{"message", boom_message}}});
    if (protocol == SubscriptionProtocol::TransportWs) return errors;
    return Json{{"errors", std::move(errors)}};
}

struct Connection {
    std::shared_ptr<WebSocketConnection> ws;
    SubscriptionProtocol protocol = SubscriptionProtocol::TransportWs;
    std::shared_ptr<FrameQueue> queue = std::make_shared<FrameQueue>();
    // The newest subscription's stop token. Ids are not kept: "complete" or "stop" stops this one
    // whatever id it names, and an earlier subscription runs to its end.
    std::optional<servers::StopToken> current;
};

void stop_current_subscription(Connection& c) {
    if (!c.current) return;
    c.current->cancel();
    c.current.reset();
}

// The subscription's task takes the slot; the one there before is let go, not stopped.
void start_subscription(Connection& c, const Json& message, asio::any_io_executor ex) {
    auto payload = member_or_null(message, "payload");
    auto id = member_or_null(message, "id");
    servers::StopToken stop;
    c.current = stop;
    const std::string word = c.protocol == SubscriptionProtocol::TransportWs ? "next" : "data";
    asio::co_spawn(ex, stream_ws_subscription(c.queue, std::move(payload), std::move(id), word, std::move(stop)),
                   asio::detached);
}

// Sends a frame of the loop's own after the frames queued so far, so that a pong or an error
// keeps its place behind them; false when sending failed.
core::Task<bool> send_in_turn(Connection& c, TextFrame text) {
    for (auto queued = c.queue->size(); queued > 0; --queued) {
        auto next = c.queue->try_pop();
        if (!next) break;
        if (!co_await send_frame(*c.ws, std::move(*next))) co_return false;
    }
    co_return co_await send_frame(*c.ws, std::move(text));
}

// What one client message asks; false when the connection ends.
core::Task<bool> handle_message(Connection& c, WebSocketMessage msg) {
    if (msg.kind == WebSocketMessage::Kind::closed || msg.kind == WebSocketMessage::Kind::failed) co_return false;
    if (msg.kind != WebSocketMessage::Kind::text) co_return true;
    const auto message = text_json(msg.data);
    const auto type = string_member(message, "type");
    if (type == "subscribe" || type == "start") {
        const auto payload = member_or_null(message, "payload");
        if (asks_for_boom(string_member(payload, "query"))) {
            auto error = frame(member_or_null(message, "id"), "error", boom_payload(c.protocol));
            co_return co_await send_in_turn(c, std::move(error));
        }
        auto ex = co_await asio::this_coro::executor;
        start_subscription(c, message, ex);
    } else if (type == "complete" || type == "stop") {
        stop_current_subscription(c);
    } else if (type == "ping") {
        auto pong = typed_frame("pong");
        co_return co_await send_in_turn(c, std::move(pong));
    } else if (type == "connection_terminate") {
        co_return false;
    }
    co_return true;
}

// Sends a close frame and waits for the client's answer at most 5 s: a client that stays silent
// after the refusal does not keep the connection.
core::Task<void> close_and_ring(std::shared_ptr<WebSocketConnection> ws, std::uint16_t code, std::string reason,
                                std::shared_ptr<core::runtime::Doorbell> done) {
    co_await ws->close(code, std::move(reason));
    done->ring();
}

core::Task<void> close_within(std::shared_ptr<WebSocketConnection> ws, std::uint16_t code, std::string reason) {
    auto done = std::make_shared<core::runtime::Doorbell>();
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, close_and_ring(ws, code, std::move(reason), done), asio::detached);
    asio::steady_timer timer(ex, close_answer_wait);
    auto answered = done->wait();
    co_await (std::move(answered) || timer.async_wait(use_tuple));
}

// The first client message, however long the client takes; a closed message when the
// connection ended first.
core::Task<WebSocketMessage> first_message(core::runtime::Receiver<WebSocketMessage>& inbox) {
    co_await inbox.wait_ready();
    std::optional<WebSocketMessage> msg;
    if (inbox.try_receive(msg) != core::runtime::Receiver<WebSocketMessage>::Poll::value)
        co_return WebSocketMessage{};  // the reader is gone: the connection ended
    co_return std::move(*msg);
}

core::Task<void> run_subscription_loop(Connection& c, core::runtime::Receiver<WebSocketMessage>& inbox,
                                       std::shared_ptr<core::runtime::Doorbell> taken) {
    using Poll = core::runtime::Receiver<WebSocketMessage>::Poll;
    for (;;) {
        auto ready = inbox.wait_ready();
        auto data = c.queue->wait_data();
        co_await (std::move(ready) || std::move(data));
        for (const auto source : core::runtime::random_order(2)) {
            if (source == 0) {
                std::optional<WebSocketMessage> msg;
                const auto polled = inbox.try_receive(msg);
                if (polled == Poll::closed) co_return;
                if (polled == Poll::empty) continue;
                const bool goes_on = co_await handle_message(c, std::move(*msg));
                if (!goes_on) co_return;
                taken->ring();
            } else if (auto text = c.queue->try_pop()) {
                if (!co_await send_frame(*c.ws, std::move(*text))) co_return;
            }
        }
    }
}

core::Task<void> run_subscription_socket(std::unique_ptr<WebSocketConnection> socket, SubscriptionProtocol protocol,
                                         bool auth, std::string token) {
    Connection c;
    c.ws = std::shared_ptr<WebSocketConnection>(std::move(socket));
    c.protocol = protocol;
    auto [inbox_sender, inbox] = core::runtime::make_channel<WebSocketMessage>();
    auto taken = std::make_shared<core::runtime::Doorbell>();
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, read_client_frames(c.ws, std::move(inbox_sender), taken), asio::detached);

    const auto first = co_await first_message(inbox);
    if (first.kind == WebSocketMessage::Kind::text) {
        const auto init = text_json(first.data);
        if (string_member(init, "type") != "connection_init") {
            co_await close_within(c.ws, 4400, "Expected connection_init");
        } else if (auth && !token_accepted(init, token)) {
            co_await close_within(c.ws, 4403, "Forbidden");
        } else {
            auto ack = typed_frame("connection_ack");
            co_await send_frame(*c.ws, std::move(ack));
            if (protocol == SubscriptionProtocol::TransportWs) {
                auto ping = typed_frame("ping");
                co_await send_frame(*c.ws, std::move(ping));
            }
            taken->ring();
            co_await run_subscription_loop(c, inbox, taken);
        }
    }
    stop_current_subscription(c);
    c.queue->close();
    c.ws->drop();
    taken->ring();  // the reader sees the end and leaves
}

bool printable_or_tab(std::string_view value) {
    for (const unsigned char ch : value)
        if (ch != '\t' && (ch < 0x20 || ch > 0x7e)) return false;
    return true;
}

}  // namespace

std::optional<SubscriptionProtocol> choose_subscription_protocol(const core::http::Headers& headers) {
    bool transport = false;
    bool legacy = false;
    for (const auto& h : headers) {
        if (h.name != "sec-websocket-protocol") continue;
        if (!printable_or_tab(h.value)) break;
        std::string_view v = h.value;
        for (;;) {
            const auto comma = v.find(',');
            const auto piece = core::text::trim(v.substr(0, comma));
            transport = transport || piece == "graphql-transport-ws";
            legacy = legacy || piece == "graphql-ws";
            if (comma == std::string_view::npos) break;
            v.remove_prefix(comma + 1);
        }
        break;  // the first header only
    }
    if (transport) return SubscriptionProtocol::TransportWs;
    if (legacy) return SubscriptionProtocol::LegacyWs;
    return std::nullopt;
}

core::Task<ServerResponse> graphql_ws_handler(PracticeCall& call) {
    if (auto refused = websocket_upgrade_refusal(call)) co_return std::move(*refused);
    const auto protocol = choose_subscription_protocol(call.request.headers);
    if (!protocol) co_return text_response(400, "Ask for graphql-transport-ws or graphql-ws");
    const auto auth_it = call.query.find("auth");
    const bool auth = auth_it != call.query.end() && auth_it->second == "1";
    ServerResponse r;
    r.status = 101;
    const std::string name = *protocol == SubscriptionProtocol::TransportWs ? "graphql-transport-ws" : "graphql-ws";
    r.headers.push_back({"sec-websocket-protocol", name});
    const auto chosen = *protocol;
    r.upgrade = [chosen, auth, token = call.state->settings().graphql_token](std::unique_ptr<WebSocketConnection> ws) {
        return run_subscription_socket(std::move(ws), chosen, auth, token);
    };
    co_return r;
}

}  // namespace tavrel::testkit::graphql
