#include "api/live/steps.hpp"

#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "engine/live/socket_payload.hpp"
#include "formats/match/text_matcher.hpp"

namespace tavrel::api::live {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using workspace::MatchKind;
using workspace::MessageFormat;
using workspace::SavedMessage;

namespace steps_impl {

std::string subject(const SavedMessage& m) {
    return m.name.empty() ? std::string("The message") : fmt::format("'{}'", m.name);
}

std::string describe_matcher(MatchKind kind, std::string_view pattern) {
    switch (kind) {
        case MatchKind::any: return "any message";
        case MatchKind::contains: return fmt::format("a message containing \"{}\"", pattern);
        case MatchKind::exact: return fmt::format("the message \"{}\"", pattern);
        case MatchKind::regex: return fmt::format("a message matching /{}/", pattern);
        case MatchKind::json: return fmt::format("a JSON message where {}", text::trim(pattern));
    }
    return "any message";
}

const SavedMessage* find_message(const std::vector<SavedMessage>& messages, const std::string& name) {
    for (const auto& m : messages)
        if (m.name == name) return &m;
    return nullptr;
}

std::string no_such_message(const std::string& name) {
    return fmt::format("There's no saved message named '{}'", name);
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The text a wait tests: the text, else the decoded bytes of the base64 body.
std::string message_text(const LiveMessage& m) {
    if (m.text) return *m.text;
    if (m.base64) return core::text::base64_decode(*m.base64).value_or(std::string());
    return {};
}

struct Scan {
    std::optional<LiveMessage> matched;
    bool dropped_unseen = false;
    std::optional<std::string> close_reason;
};

}  // namespace steps_impl
using namespace steps_impl;

std::string describe_wait_target(const workspace::WaitStep& step) {
    const auto event = text::trim(step.event);
    if (event.empty()) return describe_matcher(step.match, step.pattern);
    auto out = fmt::format("the event \"{}\"", event);
    switch (step.match) {
        case MatchKind::any: return out;
        case MatchKind::contains:
            if (step.pattern.empty()) return out;
            return fmt::format("{} with arguments containing \"{}\"", out, step.pattern);
        case MatchKind::exact: return fmt::format("{} with arguments exactly {}", out, step.pattern);
        case MatchKind::regex: return fmt::format("{} with arguments matching /{}/", out, step.pattern);
        case MatchKind::json: return fmt::format("{} with arguments where {}", out, text::trim(step.pattern));
    }
    return out;
}

std::string interval_label(std::chrono::milliseconds interval) {
    const auto ms = interval.count();
    if (ms < 1000 || ms % 1000 != 0) return fmt::format("{} ms", ms);
    return fmt::format("{} s", ms / 1000);
}

std::expected<std::string, std::string> saved_message_payload(const SavedMessage& m) {
    auto bytes = engine::live::parse_hex_payload(m.text);
    if (!bytes) {
        auto who = m.name.empty() ? std::string("The message") : fmt::format("The message '{}'", m.name);
        return std::unexpected(fmt::format("{} is not valid hex: {}", who, bytes.error()));
    }
    return core::text::base64_encode(*bytes);
}

std::expected<workspace::WsOutgoing, std::string> saved_message_ws_outgoing(const SavedMessage& m,
                                                                            const TextRenderer& renderer) {
    if (m.format == MessageFormat::binary) {
        auto payload = saved_message_payload(m);
        if (!payload) return std::unexpected(payload.error());
        return workspace::WsOutgoing{workspace::WsBinary{std::move(*payload)}};
    }
    return workspace::WsOutgoing{workspace::WsText{renderer.render(m.text)}};
}

std::expected<workspace::SocketOutgoing, std::string> saved_message_outgoing(workspace::RequestKind kind,
                                                                             const SavedMessage& m,
                                                                             const TextRenderer& renderer) {
    using workspace::RequestKind;
    if (kind == RequestKind::mqtt) {
        auto topic = std::string(text::trim(renderer.render(m.event)));
        if (topic.empty()) return std::unexpected(fmt::format("{} has no topic to publish to", subject(m)));
        workspace::SocketPublish p;
        p.topic = std::move(topic);
        if (m.format == MessageFormat::binary) {
            auto payload = saved_message_payload(m);
            if (!payload) return std::unexpected(payload.error());
            p.base64 = std::move(*payload);
        } else {
            p.text = renderer.render(m.text);
        }
        return workspace::SocketOutgoing{std::move(p)};
    }
    if (kind == RequestKind::socketio) {
        auto event = std::string(text::trim(renderer.render(m.event)));
        if (event.empty()) return std::unexpected(fmt::format("{} has no event to emit", subject(m)));
        workspace::SocketEmit e;
        e.event = std::move(event);
        e.ack = m.ack;
        if (m.format == MessageFormat::binary) {
            auto payload = saved_message_payload(m);
            if (!payload) return std::unexpected(payload.error());
            e.base64 = std::move(*payload);
        } else if (m.format == MessageFormat::json) {
            e.args = renderer.render(m.text);
        } else {
            e.args = Json(renderer.render(m.text)).dump();
        }
        return workspace::SocketOutgoing{std::move(e)};
    }
    if (m.format == MessageFormat::binary) {
        auto payload = saved_message_payload(m);
        if (!payload) return std::unexpected(payload.error());
        return workspace::SocketOutgoing{workspace::SocketBinary{std::move(*payload)}};
    }
    return workspace::SocketOutgoing{workspace::SocketText{renderer.render(m.text)}};
}

std::expected<std::string, std::string> grpc_saved_message_json(const SavedMessage& m, const TextRenderer& renderer) {
    if (m.format == MessageFormat::binary)
        return std::unexpected(fmt::format("{} is binary; gRPC messages are JSON", subject(m)));
    return renderer.render(m.text);
}

core::Task<std::vector<StepOutcome>> run_connect_steps(std::vector<SavedMessage> messages,
                                                       std::vector<workspace::ConnectStep> steps,
                                                       std::shared_ptr<MessageLog> log, CancelToken token,
                                                       ConnectStepActions actions) {
    std::vector<StepOutcome> out;
    bool failed = false;
    std::uint64_t cursor = 0;
    for (const auto& step : steps) {
        if (token.cancelled()) co_return out;
        if (const auto* send = std::get_if<workspace::SendStep>(&step)) {
            if (failed) continue;
            const auto* m = find_message(messages, send->message);
            std::optional<std::string> error;
            if (!m) {
                error = no_such_message(send->message);
            } else {
                cursor = log->last_id();
                error = actions.send(*m);
            }
            if (error) {
                actions.notice(fmt::format("On connect: could not send {}: {}", send->message, *error), true);
                out.push_back(
                    {std::nullopt, fmt::format("Send {}", send->message), *error, std::nullopt, false, false});
                failed = true;
            } else {
                actions.notice(fmt::format("On connect: sent {}", send->message), false);
            }
        } else if (const auto* repeat = std::get_if<workspace::RepeatStep>(&step)) {
            if (failed) continue;
            const auto* m = find_message(messages, repeat->message);
            if (!m) {
                auto error = no_such_message(repeat->message);
                actions.notice(fmt::format("On connect: can't keep sending {}: {}", repeat->message, error), true);
                out.push_back(
                    {std::nullopt, fmt::format("Keep sending {}", repeat->message), error, std::nullopt, false, false});
                failed = true;
                continue;
            }
            const auto every = std::max<std::uint64_t>(repeat->every_ms, min_repeat_interval.count());
            actions.keep_sending(*m, std::chrono::milliseconds(every));
        } else if (const auto* wait = std::get_if<workspace::WaitStep>(&step)) {
            const auto target = describe_wait_target(*wait);
            auto label = fmt::format("Wait for {}", target);
            if (failed) {
                out.push_back({std::nullopt, std::move(label), std::nullopt, std::nullopt, false, true});
                continue;
            }
            auto matcher = formats::match::TextMatcher::compile(wait->match, wait->pattern);
            if (!matcher) {
                actions.notice(fmt::format("On connect: can't wait for {}: {}", target, matcher.error()), true);
                out.push_back({std::nullopt, std::move(label), matcher.error(), std::nullopt, false, false});
                failed = true;
                continue;
            }
            const auto limit_ms = std::clamp<std::uint64_t>(wait->timeout_ms, 1, max_wait_ms);
            const auto start = std::chrono::steady_clock::now();
            const auto deadline = start + std::chrono::milliseconds(limit_ms);
            const std::string filter(text::trim(wait->event));
            std::uint64_t position = cursor;
            asio::steady_timer timer(co_await asio::this_coro::executor);
            std::optional<std::string> failure;
            std::optional<LiveMessage> matched;
            for (;;) {
                const auto version = log->changed().version();
                auto scan =
                    log->scan([&](const std::deque<LiveMessage>& kept, const std::optional<std::string>& reason) {
                        Scan s;
                        s.dropped_unseen = !kept.empty() && kept.front().id > position + 1;
                        for (const auto& lm : kept) {
                            if (lm.id <= position) continue;
                            position = lm.id;
                            if (lm.direction != direction_received) continue;
                            if (!filter.empty() && (!lm.event || *lm.event != filter)) continue;
                            if (matcher->matches(message_text(lm))) {
                                s.matched = lm;
                                break;
                            }
                        }
                        s.close_reason = reason;
                        return s;
                    });
                if (scan.matched) {
                    matched = std::move(scan.matched);
                    break;
                }
                if (scan.dropped_unseen) {
                    failure =
                        "Messages came in faster than they could be checked: some were dropped from the log (it "
                        "keeps 1000 messages or 8 MB) before they were looked at";
                    break;
                }
                if (scan.close_reason) {
                    failure = fmt::format("{} before a message matched", *scan.close_reason);
                    break;
                }
                if (std::chrono::steady_clock::now() >= deadline) {
                    failure = fmt::format("Nothing matched within {} ms", limit_ms);
                    break;
                }
                timer.expires_at(deadline);
                auto changed = log->changed().wait_past(version);
                auto cancelled = token.wait();
                auto expired = timer.async_wait(asio::use_awaitable);
                auto r = co_await (std::move(changed) || std::move(cancelled) || std::move(expired));
                if (r.index() == 1 || token.cancelled()) co_return out;
            }
            const double elapsed = ms_since(start);
            if (matched) {
                actions.notice(fmt::format("On connect: got {} after {} ms", target, std::llround(elapsed)), false);
                cursor = matched->id;
                out.push_back({elapsed, std::move(label), std::nullopt, std::move(matched), true, false});
            } else {
                actions.notice(fmt::format("On connect: waited for {}: {}", target, *failure), true);
                out.push_back({elapsed, std::move(label), std::move(failure), std::nullopt, false, false});
                failed = true;
            }
        }
    }
    co_return out;
}

core::Task<CollectedSteps> run_connect_steps_collected(
    std::vector<SavedMessage> messages, std::vector<workspace::ConnectStep> steps, std::shared_ptr<MessageLog> log,
    CancelToken token, std::function<std::optional<std::string>(const SavedMessage&)> send) {
    auto lines = std::make_shared<std::vector<std::string>>();
    ConnectStepActions actions;
    actions.send = std::move(send);
    actions.notice = [lines](std::string text, bool) { lines->push_back(std::move(text)); };
    actions.keep_sending = [lines](const SavedMessage& m, std::chrono::milliseconds) {
        lines->push_back(
            fmt::format("Keep sending {}: not in collection runs (the connection closes after the steps)", m.name));
    };
    auto run =
        run_connect_steps(std::move(messages), std::move(steps), std::move(log), std::move(token), std::move(actions));
    auto outcomes = co_await std::move(run);
    co_return CollectedSteps{std::move(outcomes), std::move(*lines)};
}

}  // namespace tavrel::api::live
