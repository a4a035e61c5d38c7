#include "api/session/agents.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <variant>

#include "api/session/core.hpp"
#include "api/events.hpp"
#include "api/events/event.hpp"
#include "api/session/questions.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api::session {

// AskLock: a one-permit queue; waiters are woken in turn.
struct AskLock::Impl {
    std::mutex mu;
    bool held = false;
    std::deque<std::shared_ptr<core::runtime::Doorbell>> waiters;
};

AskLock::AskLock() : impl_(std::make_unique<Impl>()) {}
AskLock::~AskLock() = default;

core::Task<bool> AskLock::acquire(core::runtime::CancelToken call, core::runtime::CancelToken session) {
    auto bell = std::make_shared<core::runtime::Doorbell>();
    for (;;) {
        if (call.cancelled() || session.cancelled()) {
            std::lock_guard lock(impl_->mu);
            std::erase(impl_->waiters, bell);
            // A wake-up meant for this waiter passes on to the next one.
            if (!impl_->held && !impl_->waiters.empty()) impl_->waiters.front()->ring();
            co_return false;
        }
        {
            std::lock_guard lock(impl_->mu);
            if (!impl_->held && (impl_->waiters.empty() || impl_->waiters.front() == bell)) {
                impl_->held = true;
                std::erase(impl_->waiters, bell);
                co_return true;
            }
            if (std::find(impl_->waiters.begin(), impl_->waiters.end(), bell) == impl_->waiters.end())
                impl_->waiters.push_back(bell);
        }
        // Held for this wait only: a session's token outlives many asks.
        auto call_ends = call.on_cancel([bell] { bell->ring(); });
        auto session_ends = session.on_cancel([bell] { bell->ring(); });
        co_await bell->wait();
    }
}

void AskLock::release() {
    std::lock_guard lock(impl_->mu);
    impl_->held = false;
    if (!impl_->waiters.empty()) impl_->waiters.front()->ring();
}

AgentState::AgentState() = default;
AgentState::~AgentState() = default;

std::string new_agent_id() { return workspace::random_uuid(true); }

std::int64_t now_unix_millis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

struct KnownClient {
    std::string_view prefix;
    std::string_view name;
};
constexpr KnownClient kKnownClients[] = {
    {"claude-code", "Claude Code"},
    {"claude", "Claude"},
    {"codex", "Codex"},
    {"gemini", "Gemini CLI"},
    {"cursor", "Cursor"},
    {"antigravity", "Antigravity"},
    {"visual studio code", "VS Code"},
    {"vscode", "VS Code"},
    {"windsurf", "Windsurf"},
    {"zed", "Zed"},
};
constexpr std::string_view kAnyAgent = "An AI agent";
constexpr std::size_t kMaxClientChars = 40;

// The code point of the valid UTF-8 sequence of `len` bytes at `i`.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (len == 1) return b;
    char32_t cp = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

}  // namespace

bool agent_events_heard(session::Core& api) { return !dynamic_cast<const HeadlessSink*>(&api.events()); }

void emit_agent_event(session::Core& api, AgentEventBody body) {
    // The headless program's sink drops every event: none is made for it.
    if (!agent_events_heard(api)) return;
    api.events().emit(events::AgentEvent{std::move(body)});
}

std::string display_name(std::string_view client) {
    std::string lower(client);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower.find("tavrel") != std::string::npos) return std::string(kAnyAgent);
    for (const auto& k : kKnownClients)
        if (lower.starts_with(k.prefix)) return std::string(k.name);
    const auto trimmed = text::trim(client);
    if (trimmed.empty()) return std::string(kAnyAgent);
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < trimmed.size() && kept < kMaxClientChars;) {
        auto len = text::utf8_sequence_length(trimmed, i);
        if (len == 0) {  // not UTF-8: the byte is dropped
            ++i;
            continue;
        }
        const auto cp = decode_at(trimmed, i, len);
        const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
        if (!control) {
            out.append(trimmed.substr(i, len));
            ++kept;
        }
        i += len;
    }
    return out;
}

}  // namespace tavrel::api::session

namespace tavrel::api {

using session::ActivityEvent;
using session::AgentActivity;
using session::AgentSession;
using session::SessionsEvent;

std::shared_ptr<AgentSession> session::Core::register_agent(std::string_view client) {
    auto session = std::make_shared<AgentSession>();
    session->id = session::new_agent_id();
    session->client = session::display_name(client);
    session->connected_at = static_cast<double>(session::now_unix_millis());
    {
        std::lock_guard lock(agents_->sessions_mu);
        agents_->sessions.push_back(session);
    }
    broadcast_agent_sessions();
    return session;
}

void session::Core::unregister_agent(const std::shared_ptr<AgentSession>& session) {
    if (!session) return;
    session->cancel.cancel();
    bool removed = false;
    {
        std::lock_guard lock(agents_->sessions_mu);
        removed = std::erase(agents_->sessions, session) > 0;
    }
    if (removed) broadcast_agent_sessions();
}

void session::Core::broadcast_agent_sessions() {
    SessionsEvent ev;
    {
        std::lock_guard lock(agents_->sessions_mu);
        for (const auto& s : agents_->sessions) ev.sessions.push_back(s->summary());
    }
    session::emit_agent_event(*this, std::move(ev));
}

std::string session::Core::start_agent_activity(const AgentSession& session, std::string_view tool, std::string title) {
    AgentActivity entry;
    entry.id = session::new_agent_id();
    entry.session_id = session.id;
    entry.client = session.client;
    entry.tool = std::string(tool);
    entry.title = std::move(title);
    entry.started_at = static_cast<double>(session::now_unix_millis());
    {
        std::lock_guard lock(agents_->activity_mu);
        agents_->activity.push_back(entry);
        while (agents_->activity.size() > session::AgentState::max_activity) agents_->activity.pop_front();
    }
    auto id = entry.id;
    session::emit_agent_event(*this, ActivityEvent{std::move(entry)});
    return id;
}

void session::Core::finish_agent_activity(std::string_view id, session::ActivityStatus status,
                                          std::optional<std::string> detail,
                                          std::optional<session::OpenTarget> target) {
    AgentActivity copy;
    {
        std::lock_guard lock(agents_->activity_mu);
        auto it = std::find_if(agents_->activity.begin(), agents_->activity.end(),
                               [&](const AgentActivity& a) { return a.id == id; });
        if (it == agents_->activity.end()) return;
        it->status = status;
        it->detail = std::move(detail);
        it->target = std::move(target);
        it->duration_ms = static_cast<double>(session::now_unix_millis()) - it->started_at;
        copy = *it;
    }
    session::emit_agent_event(*this, ActivityEvent{std::move(copy)});
}

}  // namespace tavrel::api
