#include "api/live/message_script.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "api/live/notifier.hpp"
#include "api/script/request_view.hpp"
#include "api/script/stage.hpp"
#include "core/json/json.hpp"
#include "core/json/text_reader.hpp"
#include "core/runtime/channel.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "engine/http/framing.hpp"
#include "engine/live/session.hpp"

namespace tavrel::api::live {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using workspace::MessageDirection;

// The queue between the connection and its worker, with the counters the offers keep.
struct MessageScriptInbox {
    std::mutex mutex;
    // Each message with the bytes it holds of the budget: its text and its base64 text.
    std::deque<std::pair<sc::ScriptMessage, std::uint64_t>> waiting;
    bool closed = false;           // every handle let go
    bool ended = false;            // the worker takes no more messages
    bool finished = false;         // the worker is gone, its last changes handed over
    core::runtime::Doorbell bell;  // wakes the worker

    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> oversize{0};
    std::atomic<std::uint64_t> queued_count{0};  // waiting or being handled
    std::atomic<std::uint64_t> queued_bytes{0};
    Notifier idle;  // after every handled message, and at the end
};

// The sending side: the last handle closes the queue.
class MessageScriptQueue {
public:
    explicit MessageScriptQueue(std::shared_ptr<MessageScriptInbox> inbox) : inbox_(std::move(inbox)) {}
    ~MessageScriptQueue() {
        {
            std::lock_guard lock(inbox_->mutex);
            inbox_->closed = true;
        }
        inbox_->bell.ring();
    }
    MessageScriptQueue(const MessageScriptQueue&) = delete;
    MessageScriptQueue& operator=(const MessageScriptQueue&) = delete;
    MessageScriptInbox& inbox() const { return *inbox_; }

private:
    std::shared_ptr<MessageScriptInbox> inbox_;
};

namespace {

bool is_sent(const sc::ScriptMessage& m) { return m.direction == "sent"; }

bool direction_covers(MessageDirection d, bool sent) {
    return d == MessageDirection::both || (sent ? d == MessageDirection::sent : d == MessageDirection::received);
}

std::string matched_text(const sc::ScriptMessage& m) {
    if (m.text) return *m.text;
    if (m.base64) return text::base64_decode(*m.base64).value_or("");
    return {};
}

// What the worker keeps between messages.
struct Worker {
    std::shared_ptr<MessageScriptContext> context;
    std::shared_ptr<MessageScriptInbox> inbox;
    MessageScriptHooks hooks;
    send::CancelToken token;
    std::shared_ptr<MessageScriptCollected> collected;

    std::mutex recent_mutex;
    std::deque<std::string> recent_sends;
    Clock::time_point last_handover = Clock::now();
    std::uint64_t reported_dropped = 0;
    std::uint64_t reported_oversize = 0;

    void line(const std::string& text, bool is_error) {
        if (hooks.note) hooks.note(text, is_error);
        std::lock_guard lock(collected->mutex);
        collected->texts.push_back(text);
    }

    // True when `m` is the echo of a message a script sent (its entry is used up).
    bool echo_of_own_send(const sc::ScriptMessage& m) {
        if (!is_sent(m) || !m.text) return false;
        const auto normal = normalize_message_text(*m.text);
        std::lock_guard lock(recent_mutex);
        const auto it = std::find(recent_sends.begin(), recent_sends.end(), normal);
        if (it == recent_sends.end()) return false;
        recent_sends.erase(it);
        return true;
    }

    void record_and_send(const std::string& label, const sc::ScriptSend& s) {
        const auto normal = normalize_message_text(s.text);
        {
            std::lock_guard lock(recent_mutex);
            recent_sends.push_back(normal);
            if (recent_sends.size() > message_script_recent_sends) recent_sends.pop_front();
        }
        std::optional<std::string> failed =
            hooks.send ? hooks.send(s) : std::optional<std::string>("the connection takes no messages");
        if (!failed) return;
        {
            std::lock_guard lock(recent_mutex);
            const auto it = std::find(recent_sends.rbegin(), recent_sends.rend(), normal);
            if (it != recent_sends.rend()) recent_sends.erase(std::next(it).base());
        }
        line(fmt::format("{}: could not send: {}", label, *failed), true);
    }

    void show_outcome(const std::string& label, script::StageOutcome& out) {
        context->with_state([&](script::ScriptState& state) {
            state.variables = std::move(out.variables);
            for (auto& c : out.changes) state.changes.push_back(std::move(c));
        });
        for (const auto& c : out.console) {
            const bool is_error = c.level == results::LogLevel::warn || c.level == results::LogLevel::error;
            line(fmt::format("{}: {}", label, c.message), is_error);
        }
        for (auto& t : out.tests) {
            std::string text;
            if (t.skipped) text = fmt::format("{}: skipped {}", label, t.name);
            else if (t.passed) text = fmt::format("{}: ✓ {}", label, t.name);
            else if (t.error) text = fmt::format("{}: ✗ {}: {}", label, t.name, *t.error);
            else text = fmt::format("{}: ✗ {}", label, t.name);
            if (hooks.note) hooks.note(text, !t.passed && !t.skipped);
            t.name = fmt::format("{}: {}", label, t.name);
            std::lock_guard lock(collected->mutex);
            collected->tests.push_back(std::move(t));
        }
        for (const auto& e : out.errors) {
            if (e.line) line(fmt::format("{} failed at line {}: {}", label, *e.line, e.message), true);
            else line(fmt::format("{} failed: {}", label, e.message), true);
        }
        for (const auto& s : out.sends) record_and_send(label, s);
    }

    core::Task<void> run_one(const formats::match::MessageScriptTrigger& trigger, const sc::ScriptMessage& message) {
        script::StageRun run;
        run.scripts.push_back({trigger.label, context->request_name, trigger.script.script});
        context->with_state([&](const script::ScriptState& state) {
            run.input.kind = sc::ScriptKind::message;
            run.input.info = context->info;
            if (state.environment) run.input.environment_name = state.environment->name;
            run.input.request = context->request;
            run.input.variables = state.variables;
            run.input.message = message;
            run.environment_active = state.environment.has_value();
        });
        run.limits = context->limits;
        run.host = context->host;
        run.stage = script::ScriptStage::message;
        run.cancel = std::make_shared<sc::ScriptCancel>();
        auto stage = co_await script::run_stage_blocking(std::move(run));
        if (!stage) {
            line(fmt::format("{}: {}", trigger.label, stage.error().message), true);
            co_return;
        }
        show_outcome(trigger.label, *stage);
    }

    void hand_over(bool queue_dry) {
        if (!hooks.keep) return;
        if (!queue_dry && Clock::now() - last_handover < std::chrono::seconds(1)) return;
        auto taken = context->take_changes();
        if (taken.changes.empty()) return;
        hooks.keep(std::move(taken));
        last_handover = Clock::now();
    }

    void report() {
        if (!hooks.note) return;
        const auto dropped = inbox->dropped.load();
        if (dropped > reported_dropped) {
            hooks.note(
                fmt::format("Message scripts fell behind: {} messages were not looked at", dropped - reported_dropped),
                true);
            reported_dropped = dropped;
        }
        const auto oversize = inbox->oversize.load();
        if (oversize > reported_oversize) {
            hooks.note(fmt::format("Message scripts don't run on messages over {} MB ({} so far)",
                                   message_script_max_message >> 20, oversize),
                       true);
            reported_oversize = oversize;
        }
    }

    bool queue_dry() {
        std::lock_guard lock(inbox->mutex);
        return inbox->waiting.empty();
    }

    core::Task<void> handle(sc::ScriptMessage message, std::uint64_t bytes) {
        // The echo of the scripts' own send: nothing runs, hands over or reports on it.
        if (!echo_of_own_send(message)) {
            for (const auto* trigger : matching_message_scripts(*context, message)) {
                auto one = run_one(*trigger, message);
                co_await std::move(one);
            }
            hand_over(queue_dry());
            report();
        }
        inbox->queued_count.fetch_sub(1);
        inbox->queued_bytes.fetch_sub(bytes);
        inbox->idle.notify();
    }
};

core::Task<void> message_script_worker(std::shared_ptr<Worker> w) {
    using namespace asio::experimental::awaitable_operators;
    auto& inbox = *w->inbox;
    for (;;) {
        if (w->token.cancelled()) break;
        std::optional<std::pair<sc::ScriptMessage, std::uint64_t>> next;
        bool closed = false;
        {
            std::lock_guard lock(inbox.mutex);
            if (!inbox.waiting.empty()) {
                next = std::move(inbox.waiting.front());
                inbox.waiting.pop_front();
            } else {
                closed = inbox.closed;
            }
        }
        if (next) {
            auto handled = w->handle(std::move(next->first), next->second);
            co_await std::move(handled);
            continue;
        }
        if (closed) break;
        auto cancelled = w->token.wait();
        auto rung = inbox.bell.wait();
        co_await (std::move(cancelled) || std::move(rung));
    }
    // Messages left at a stop do not run; they no longer count as queued.
    {
        std::lock_guard lock(inbox.mutex);
        inbox.ended = true;
        for (const auto& [m, bytes] : inbox.waiting) {
            inbox.queued_count.fetch_sub(1);
            inbox.queued_bytes.fetch_sub(bytes);
        }
        inbox.waiting.clear();
    }
    if (w->hooks.keep) {
        auto taken = w->context->take_changes();
        if (!taken.changes.empty()) w->hooks.keep(std::move(taken));
    }
    {
        std::lock_guard lock(inbox.mutex);
        inbox.finished = true;
    }
    inbox.idle.notify();
}

}  // namespace

std::shared_ptr<MessageScriptContext> MessageScriptContext::build(const workspace::Request& request,
                                                                  const std::optional<std::string>& path,
                                                                  sc::ScriptInfo info, const script::ScriptState& state,
                                                                  sc::ScriptLimits limits,
                                                                  std::shared_ptr<script::ApiScriptHost> host) {
    const std::vector<workspace::MessageScript>* list = nullptr;
    if (request.kind == workspace::RequestKind::websocket) list = &request.websocket.on_message;
    else if (request.kind == workspace::RequestKind::socketio) list = &request.socketio.on_message;
    if (!list) return nullptr;
    auto compiled = formats::match::compile_message_scripts(*list);
    if (compiled.empty()) return nullptr;
    auto out = std::make_shared<MessageScriptContext>();
    out->scripts = std::move(compiled);
    out->request_name = request.name;
    if (info.request_id.empty() && path) info.request_id = *path;
    info.current.clear();
    out->info = std::move(info);
    out->request = script::script_request_view(request);
    out->limits = limits;
    out->host = std::move(host);
    out->state_ = state;
    out->state_.changes.clear();
    return out;
}

script::ScriptState MessageScriptContext::take_changes() {
    std::lock_guard lock(mutex_);
    script::ScriptState out;
    out.changes = std::exchange(state_.changes, {});
    out.environment = state_.environment;
    out.variables = state_.variables;
    out.accept_environment_changes = state_.accept_environment_changes;
    out.secret_environment = state_.secret_environment;
    out.secret_collection = state_.secret_collection;
    return out;
}

script::ScriptState MessageScriptContext::state_copy() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::vector<const formats::match::MessageScriptTrigger*> matching_message_scripts(const MessageScriptContext& context,
                                                                                  const sc::ScriptMessage& message) {
    std::vector<const formats::match::MessageScriptTrigger*> out;
    const bool sent = is_sent(message);
    std::optional<std::string> text;
    for (const auto& t : context.scripts) {
        if (!direction_covers(t.script.direction, sent)) continue;
        const auto event = text::trim(t.script.event);
        if (!event.empty() && (!message.event || *message.event != event)) continue;
        if (!t.matcher) continue;
        if (!text) text = matched_text(message);
        if (!t.matcher->matches(*text)) continue;
        out.push_back(&t);
    }
    return out;
}

std::string normalize_message_text(std::string_view text) {
    auto parsed = json::parse_json(text);
    if (!parsed) return std::string(text);
    return parsed->dump();
}

bool MessageScriptHandle::wanted(bool sent, const std::optional<std::string>& event) const {
    for (const auto& f : *filters_) {
        if (!direction_covers(f.direction, sent)) continue;
        if (f.event.empty() || (event && *event == f.event)) return true;
    }
    return false;
}

void MessageScriptHandle::offer_ws(const engine::http::WsMessage& m) const {
    using engine::http::WsMessageKind;
    if (m.kind != WsMessageKind::text && m.kind != WsMessageKind::binary) return;
    const bool sent = !m.incoming;
    if (!wanted(sent, std::nullopt)) return;
    sc::ScriptMessage out;
    out.direction = sent ? "sent" : "received";
    out.text = m.text;
    out.base64 = m.base64;
    out.size = m.size;
    out.timestamp = m.timestamp;
    enqueue(std::move(out));
}

void MessageScriptHandle::offer_socket(const engine::live::SessionMessage& m) const {
    // Only events are data messages here: acknowledgements carry no event name.
    if (!m.topic) return;
    const bool sent = !m.incoming;
    if (!wanted(sent, m.topic)) return;
    sc::ScriptMessage out;
    out.direction = sent ? "sent" : "received";
    out.text = m.text;
    out.base64 = m.base64;
    out.event = m.topic;
    out.size = m.size;
    out.timestamp = m.timestamp;
    enqueue(std::move(out));
}

void MessageScriptHandle::enqueue(sc::ScriptMessage message) const {
    auto& inbox = queue_->inbox();
    const std::uint64_t bytes =
        (message.text ? message.text->size() : 0) + (message.base64 ? message.base64->size() : 0);
    if (bytes > message_script_max_message) {
        inbox.oversize.fetch_add(1);
        return;
    }
    {
        std::lock_guard lock(inbox.mutex);
        if (inbox.ended || inbox.closed || inbox.waiting.size() >= message_script_queue_messages ||
            inbox.queued_bytes.load() + bytes > message_script_queue_bytes) {
            inbox.dropped.fetch_add(1);
            return;
        }
        inbox.queued_count.fetch_add(1);
        inbox.queued_bytes.fetch_add(bytes);
        inbox.waiting.emplace_back(std::move(message), bytes);
    }
    inbox.bell.ring();
}

void MessageScriptHandle::close() const {
    auto& inbox = queue_->inbox();
    {
        std::lock_guard lock(inbox.mutex);
        inbox.closed = true;
    }
    inbox.bell.ring();
}

void MessageScriptHandle::add_counts(std::uint64_t dropped, std::uint64_t oversize) const {
    auto& inbox = queue_->inbox();
    if (dropped) inbox.dropped.fetch_add(dropped);
    if (oversize) inbox.oversize.fetch_add(oversize);
}

std::uint64_t MessageScriptHandle::dropped() const { return queue_->inbox().dropped.load(); }
std::uint64_t MessageScriptHandle::oversize() const { return queue_->inbox().oversize.load(); }
std::uint64_t MessageScriptHandle::queued() const { return queue_->inbox().queued_count.load(); }

core::Task<void> MessageScriptHandle::wait_idle(std::chrono::milliseconds limit) const {
    auto* inbox = &queue_->inbox();
    auto waited = inbox->idle.wait_until([inbox] { return inbox->queued_count.load() == 0; }, Clock::now() + limit);
    co_await std::move(waited);
}

core::Task<bool> MessageScriptHandle::wait_ended(std::chrono::milliseconds limit) const {
    auto* inbox = &queue_->inbox();
    auto ended = [inbox] {
        std::lock_guard lock(inbox->mutex);
        return inbox->finished;
    };
    auto waited = inbox->idle.wait_until(ended, Clock::now() + limit);
    co_await std::move(waited);
    co_return ended();
}

MessageScriptHandle run_message_script_on(asio::any_io_executor executor, std::shared_ptr<MessageScriptContext> context,
                                          MessageScriptHooks hooks, send::CancelToken token) {
    auto inbox = std::make_shared<MessageScriptInbox>();
    auto filters = std::make_shared<std::vector<MessageScriptHandle::Filter>>();
    for (const auto& t : context->scripts)
        filters->push_back({t.script.direction, std::string(text::trim(t.script.event))});
    auto collected = std::make_shared<MessageScriptCollected>();
    if (hooks.note)
        for (const auto& t : context->scripts)
            if (!t.matcher) hooks.note(fmt::format("{}: never runs, {}", t.label, t.matcher.error()), true);

    auto worker = std::make_shared<Worker>();
    worker->context = std::move(context);
    worker->inbox = inbox;
    worker->hooks = std::move(hooks);
    worker->token = std::move(token);
    worker->collected = collected;
    // The worker races its waits (`||`), whose branches must complete one at a time: on its own
    // strand it is safe on any executor, and on a strand it is given it still runs in that strand.
    asio::co_spawn(asio::make_strand(executor), message_script_worker(std::move(worker)), asio::detached);

    MessageScriptHandle out;
    out.queue_ = std::make_shared<MessageScriptQueue>(std::move(inbox));
    out.filters_ = std::move(filters);
    out.collected_ = std::move(collected);
    return out;
}

}  // namespace tavrel::api::live
