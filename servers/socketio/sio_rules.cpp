// The scripted side of the Socket.IO mock: argument templates, the rules that answer events,
// the schedule, and the user's sends and disconnects.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <charconv>

#include "core/text/trim.hpp"
#include "servers/core/limits.hpp"
#include "servers/http/wire.hpp"
#include "servers/mock/templates.hpp"
#include "servers/socketio/sio_state.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::servers::socketio {

namespace asio = boost::asio;
namespace eio = engine::socketio;
using namespace asio::experimental::awaitable_operators;
using formats::match::TextMatcher;
using http::use_tuple;

// ---- argument templates

namespace {

// The JSON text an {{event.…}} tag stands for; none for names that are not event tags.
std::optional<std::string> event_tag_text(std::string_view name, const SioEvent& event) {
    if (name == "name") return eio::compact_json(Json(event.name));
    if (name == "args") return eio::compact_json(Json(event.args));
    if (!name.starts_with("arg")) return std::nullopt;
    auto digits = name.substr(3);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        // A number too large to name an argument is still an argument tag, of none.
        if (ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) return std::string("null");
        return std::nullopt;
    }
    return n < event.args.size() ? eio::compact_json(event.args[n]) : std::string("null");
}

}  // namespace

std::expected<std::vector<Json>, std::string> render_socketio_args(std::string_view text, const SioEvent* event,
                                                                   const workspace::ResolveContext& variables) {
    static constexpr std::string_view open = "{{event.";
    std::string out;
    std::size_t cursor = 0;
    for (;;) {
        const auto tag = text.find(open, cursor);
        if (tag == std::string_view::npos) break;
        const auto close = text.find("}}", tag + open.size());
        if (close == std::string_view::npos) break;
        const auto name = core::text::trim(text.substr(tag + open.size(), close - tag - open.size()));
        std::optional<std::string> replacement;
        if (event) replacement = event_tag_text(name, *event);
        if (replacement) {
            out += mock::render_mock_template(text.substr(cursor, tag - cursor), nullptr, variables);
            out += *replacement;
        } else {
            out += mock::render_mock_template(text.substr(cursor, close + 2 - cursor), nullptr, variables);
        }
        cursor = close + 2;
    }
    out += mock::render_mock_template(text.substr(cursor), nullptr, variables);
    return eio::parse_socketio_args(out);
}

std::vector<std::string> socketio_rule_problems(const std::vector<workspace::SocketIoRule>& rules) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto& rule = rules[i];
        if (!rule.enabled || (rule.match != workspace::MatchKind::regex && rule.match != workspace::MatchKind::json))
            continue;
        auto compiled = TextMatcher::compile(rule.match, rule.pattern);
        if (!compiled) out.push_back(fmt::format("Rule {}: {}", i + 1, compiled.error()));
    }
    return out;
}

// ---- rules

namespace {

bool rule_matches(const workspace::SocketIoRule& rule, const formats::match::SocketIoRuleMatcher& slot,
                  const SioEvent& event, const std::string& args_text, const std::optional<std::string>& single) {
    if (!rule.enabled) return false;
    const auto wanted = core::text::trim(rule.event);
    if (!wanted.empty() && wanted != "*" && wanted != event.name) return false;
    switch (rule.match) {
        case workspace::MatchKind::any: return true;
        case workspace::MatchKind::contains:
            return args_text.find(rule.pattern) != std::string::npos ||
                   (single && single->find(rule.pattern) != std::string::npos);
        case workspace::MatchKind::exact: {
            const auto pattern = core::text::trim(rule.pattern);
            return core::text::trim(args_text) == pattern || (single && core::text::trim(*single) == pattern);
        }
        case workspace::MatchKind::regex:
        case workspace::MatchKind::json: break;
    }
    const auto* matcher = std::get_if<TextMatcher>(&slot);
    if (!matcher) return false;
    if (rule.match == workspace::MatchKind::regex)
        return matcher->matches(args_text) || (single && matcher->matches(*single));
    if (matcher->matches_json_value(Json(event.args)).value_or(false)) return true;
    return single && matcher->matches(*single);
}

core::Task<void> run_sio_rule_reply(std::shared_ptr<SioServer> server, SessionPtr session, std::string nsp,
                                    SioEvent event, std::optional<std::uint64_t> ack_id, workspace::SocketIoRule rule,
                                    workspace::ResolveContext variables, TaskCount::Held) {
    if (rule.delay_ms > 0) {
        const auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex,
                                 std::chrono::milliseconds(std::min(rule.delay_ms, limits::socketio_longest_delay_ms)));
        auto r = co_await (timer.async_wait(use_tuple) || session->cancel.wait());
        if (r.index() == 1 || session->cancel.cancelled()) co_return;
    }
    auto& events = server->events;
    if (ack_id) {
        auto args = render_socketio_args(rule.ack, &event, variables);
        if (!args) events.error(session->conn_id, session->peer, fmt::format("Acknowledgement: {}", args.error()));
        else server->send_ack(*session, nsp, *ack_id, std::move(*args));
    }
    const auto reply_event = std::string(core::text::trim(rule.reply_event));
    if (reply_event.empty()) co_return;
    auto args = render_socketio_args(rule.reply_args, &event, variables);
    if (!args) {
        events.error(session->conn_id, session->peer, fmt::format("Reply: {}", args.error()));
        co_return;
    }
    if (!rule.broadcast) {
        auto sent = server->emit_to_session(*session, nsp, reply_event, std::move(*args));
        if (!sent) events.error(session->conn_id, session->peer, sent.error());
        co_return;
    }
    for (const auto& target : server->select_sessions(nsp)) {
        auto sent = server->emit_to_session(*target, nsp, reply_event, *args);
        if (!sent) events.error(target->conn_id, target->peer, sent.error());
    }
}

}  // namespace

void answer_by_rules(const std::shared_ptr<SioServer>& server, const SessionPtr& session, const std::string& nsp,
                     SioEvent event, std::optional<std::uint64_t> ack_id, const DefinitionShare& def) {
    const auto& rules = def->server.socketio.rules;
    const auto matchers = server->rule_matchers(def);
    const auto args_text = eio::compact_json(Json(event.args));
    std::optional<std::string> single;
    if (event.args.size() == 1 && event.args[0].is_string()) single = event.args[0].get<std::string>();
    for (std::size_t i = 0; i < rules.size() && i < matchers->size(); ++i) {
        if (!rule_matches(rules[i], (*matchers)[i], event, args_text, single)) continue;
        asio::co_spawn(asio::make_strand(server->executor),
                       run_sio_rule_reply(server, session, nsp, std::move(event), ack_id, rules[i], def->variables,
                                          server->tasks.hold()),
                       asio::detached);
        return;
    }
}

// ---- the schedule

namespace {

struct ScheduleTimer {
    bool on = false;
    std::chrono::steady_clock::duration period{};
    std::chrono::steady_clock::time_point due{};
};

std::vector<ScheduleTimer> build_timers(const std::vector<workspace::SocketIoScheduled>& schedule) {
    std::vector<ScheduleTimer> out;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& entry : schedule) {
        ScheduleTimer t;
        t.period = std::max<std::chrono::steady_clock::duration>(limits::socketio_shortest_period,
                                                                 limits::clamped_period_ms(entry.every_ms));
        t.on = entry.enabled && !core::text::trim(entry.event).empty();
        t.due = now + t.period;
        out.push_back(t);
    }
    return out;
}

std::string scheduled_namespace(std::string_view ns) {
    auto rest = core::text::trim(ns);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return fmt::format("/{}", rest);
}

void fire_scheduled(SioServer& server, const workspace::SocketIoScheduled& entry, std::size_t position,
                    ScheduleTimer& timer, const workspace::ResolveContext& variables) {
    auto args = render_socketio_args(entry.args, nullptr, variables);
    if (!args) {
        server.events.error(std::nullopt, std::nullopt, fmt::format("Scheduled event {}: {}", position, args.error()));
        timer.on = false;
        return;
    }
    const auto nsp = scheduled_namespace(entry.ns);
    const auto event = core::text::trim(entry.event);
    for (const auto& target : server.select_sessions(nsp)) {
        auto sent = server.emit_to_session(*target, nsp, event, *args);
        if (!sent) server.events.error(target->conn_id, target->peer, sent.error());
    }
}

core::Task<void> run_sio_schedule(std::shared_ptr<SioServer> server, TaskCount::Held) {
    const auto ex = co_await asio::this_coro::executor;
    asio::steady_timer wake(ex);
    auto def = server->definition->current();
    auto seen = server->definition->version();
    auto timers = build_timers(def->server.socketio.schedule);
    while (!server->stop.cancelled()) {
        std::optional<std::chrono::steady_clock::time_point> earliest;
        for (const auto& t : timers)
            if (t.on && (!earliest || t.due < *earliest)) earliest = t.due;
        if (earliest) {
            wake.expires_at(*earliest);
            co_await (wake.async_wait(use_tuple) || server->definition->changed_since(seen) || server->stop.wait());
        } else {
            co_await (server->definition->changed_since(seen) || server->stop.wait());
        }
        if (server->stop.cancelled()) co_return;
        if (server->definition->version() != seen) {
            seen = server->definition->version();
            auto next = server->definition->current();
            if (next->server.socketio.schedule != def->server.socketio.schedule)
                timers = build_timers(next->server.socketio.schedule);
            def = std::move(next);
        }
        const auto now = std::chrono::steady_clock::now();
        const auto& schedule = def->server.socketio.schedule;
        for (std::size_t i = 0; i < timers.size() && i < schedule.size(); ++i) {
            auto& t = timers[i];
            if (!t.on || t.due > now) continue;
            t.due += t.period;
            if (t.due <= now) t.due = now + t.period;  // missed ticks are not made up
            fire_scheduled(*server, schedule[i], i + 1, t, def->variables);
        }
    }
}

}  // namespace

core::Task<void> run_socketio_background(std::shared_ptr<SioServer> server) {
    auto held = server->tasks.hold();
    return run_sio_schedule(std::move(server), std::move(held));
}

// ---- the user's commands

std::expected<std::uint64_t, std::string> send_to_socketio_clients(SioServer& server, std::optional<std::uint64_t> conn,
                                                                   const workspace::OutgoingMessage& message) {
    std::string nsp = "/";
    std::string event = "message";
    std::vector<Json> args;
    if (const auto* text = std::get_if<workspace::OutgoingText>(&message.body)) {
        args.push_back(text->text);
    } else if (const auto* binary = std::get_if<workspace::OutgoingBinary>(&message.body)) {
        const auto bytes = workspace::binary_payload(binary->base64);
        if (!bytes) return std::unexpected(bytes.error());
        args.push_back(Json{{"base64", binary->base64}, {"bytes", bytes->size()}});
    } else if (const auto* emit = std::get_if<workspace::OutgoingEmit>(&message.body)) {
        auto rendered = render_socketio_args(emit->args, nullptr, server.definition->current()->variables);
        if (!rendered) return std::unexpected(rendered.error());
        args = std::move(*rendered);
        event = std::string(core::text::trim(emit->event));
        if (event.empty()) return std::unexpected(std::string("Enter the name of the event to emit"));
        nsp = std::string(core::text::trim(emit->ns));
        if (nsp.empty()) nsp = "/";
        else if (!nsp.starts_with('/')) nsp.insert(0, "/");
    } else {
        return std::unexpected(std::string("A Socket.IO server emits events: give an event name and arguments"));
    }
    std::vector<SessionPtr> targets;
    if (!conn) {
        targets = server.select_sessions(nsp);
        if (targets.empty()) {
            std::lock_guard lock(server.sessions_mutex);
            if (server.sessions.empty()) return std::unexpected(std::string("No client is connected"));
            return std::unexpected(fmt::format("No client has joined {}", nsp));
        }
    } else {
        auto session = server.session_for_connection(*conn);
        if (!session) return std::unexpected(fmt::format("Connection #{} is closed", *conn));
        if (!session->joined(nsp)) return std::unexpected(fmt::format("Client #{} hasn't joined {}", *conn, nsp));
        targets.push_back(std::move(session));
    }
    std::uint64_t reached = 0;
    std::string last_failure;
    for (const auto& target : targets) {
        auto sent = server.emit_to_session(*target, nsp, event, args);
        if (sent) ++reached;
        else last_failure = sent.error();
    }
    if (reached == 0) return std::unexpected(last_failure);
    return reached;
}

void disconnect_socketio_client(SioServer& server, std::uint64_t conn) {
    if (auto session = server.session_for_connection(conn)) session->disconnect_by_user();
}

}  // namespace tavrel::servers::socketio
