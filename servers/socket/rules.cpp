#include "servers/socket/rules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/live/socket_payload.hpp"
#include "formats/match/json_selector.hpp"
#include "formats/match/match_text.hpp"
#include "servers/core/limits.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::servers::socket {

namespace {

using workspace::MatchKind;

std::string_view without_line_ends(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

std::string render_variables(std::string_view text, const workspace::ResolveContext& variables) {
    workspace::Unresolved unresolved;  // names left as written; nothing to report here
    return workspace::render_template(variables, text, unresolved);
}

// The message read as JSON once, for every path tag of one reply.
struct MessageJson {
    std::string_view bytes;
    bool tried = false;
    std::optional<Json> value;

    const Json* get() {
        if (!tried) {
            tried = true;
            if (auto parsed = json::parse_json(bytes)) value = std::move(*parsed);
        }
        return value ? &*value : nullptr;
    }
};

std::string message_path_value(MessageJson& doc, std::string_view path) {
    const Json* root = doc.get();
    if (!root) return {};
    auto selector = formats::match::JsonSelector::parse(std::string("$") + std::string(path));
    if (!selector) return {};
    return selector->select(*root).value_or(std::string());
}

}  // namespace

CompiledRules build_reply_rules(const std::vector<workspace::ReplyRule>& rules, bool hex) {
    CompiledRules set;
    set.hex = hex;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto& rule = rules[i];
        const auto n = i + 1;
        if (!rule.enabled) continue;
        std::string pattern = rule.pattern;
        if (hex && (rule.match == MatchKind::contains || rule.match == MatchKind::exact)) {
            auto bytes = engine::live::parse_hex_payload(rule.pattern);
            if (!bytes) {
                set.warnings.push_back(fmt::format("Rule {}: pattern {}", n, bytes.error()));
                continue;
            }
            pattern = std::move(*bytes);
        }
        if (rule.close && !workspace::is_sendable_close_code(*rule.close)) {
            set.warnings.push_back(
                fmt::format("Rule {}: close code {} can't be sent; use 1000 or 3000-4999", n, *rule.close));
            continue;
        }
        auto matcher = formats::match::TextMatcher::compile(rule.match, pattern);
        if (!matcher) {
            set.warnings.push_back(fmt::format("Rule {}: {}", n, matcher.error()));
            continue;
        }
        std::string reply = rule.reply;
        if (hex) {
            auto bytes = engine::live::parse_hex_payload(rule.reply);
            if (!bytes) {
                set.warnings.push_back(fmt::format("Rule {}: reply {}", n, bytes.error()));
                continue;
            }
            reply = std::move(*bytes);
        }
        set.rules.push_back(CompiledRule{std::move(reply), std::move(*matcher), rule.delay_ms, rule.close});
    }
    return set;
}

bool reply_rules_equal(const std::vector<workspace::ReplyRule>& a, const std::vector<workspace::ReplyRule>& b) {
    return std::ranges::equal(a, b, [](const workspace::ReplyRule& x, const workspace::ReplyRule& y) {
        return x.match == y.match && x.pattern == y.pattern && x.reply == y.reply && x.delay_ms == y.delay_ms &&
               x.close == y.close && x.enabled == y.enabled;
    });
}

std::optional<RuleReply> find_reply_rule(const CompiledRules& rules, std::string_view message,
                                         const workspace::ResolveContext& variables) {
    for (const auto& rule : rules.rules) {
        if (!rule.matcher.matches(message)) continue;
        auto reply = rules.hex ? RuleReply{rule.reply, false, rule.delay_ms, std::nullopt}
                               : render_rule_reply(rule.reply, false, message, variables, rule.delay_ms);
        reply.close = rule.close;
        return reply;
    }
    return std::nullopt;
}

RuleReply render_rule_reply(std::string_view reply, bool hex, std::string_view message,
                            const workspace::ResolveContext& variables, std::uint64_t delay_ms) {
    if (hex) {
        auto bytes = engine::live::parse_hex_payload(reply);
        return RuleReply{bytes ? std::move(*bytes) : std::string(), false, delay_ms, std::nullopt};
    }
    const auto trimmed = without_line_ends(message);
    const auto message_text = core::text::lossy_utf8(trimmed);
    MessageJson doc{trimmed};
    constexpr std::string_view open = "{{message";
    std::string out;
    std::size_t cursor = 0;
    for (;;) {
        const auto tag = reply.find(open, cursor);
        const auto end = tag == std::string_view::npos ? tag : reply.find("}}", tag + open.size());
        if (end == std::string_view::npos) {
            out += render_variables(reply.substr(cursor), variables);
            break;
        }
        const auto path = reply.substr(tag + open.size(), end - tag - open.size());
        if (!path.empty() && path.front() != '.' && path.front() != '[') {
            // {{messageId}} and the like are variables.
            out += render_variables(reply.substr(cursor, end + 2 - cursor), variables);
            cursor = end + 2;
            continue;
        }
        const std::string replacement = path.empty() ? message_text : message_path_value(doc, path);
        out += render_variables(reply.substr(cursor, tag - cursor), variables);
        if (out.size() + replacement.size() <= limits::template_output_bytes) out += replacement;
        else out += reply.substr(tag, end + 2 - tag);
        cursor = end + 2;
    }
    return RuleReply{std::move(out), true, delay_ms, std::nullopt};
}

std::expected<Payload, std::string> ServerMessage::payload_bytes(const workspace::OutgoingMessage& message) {
    using workspace::OutgoingKind;
    switch (message.kind()) {
        case OutgoingKind::text: return Payload{std::get<workspace::OutgoingText>(message.body).text, true};
        case OutgoingKind::binary: {
            auto bytes = workspace::binary_payload(std::get<workspace::OutgoingBinary>(message.body).base64);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            return Payload{std::move(*bytes), false};
        }
        case OutgoingKind::event: return Payload{std::get<workspace::OutgoingEvent>(message.body).data, true};
        case OutgoingKind::emit: break;
    }
    return std::unexpected(std::string("Only Socket.IO servers emit events: send text or binary data"));
}

std::string SocketFraming::encode(workspace::Framing framing, workspace::LineEnding ending, std::string_view payload,
                                  bool is_text) {
    using workspace::Framing;
    using workspace::LineEnding;
    std::string out(payload);
    if (framing == Framing::line && ending == LineEnding::none) out += '\n';
    else if (framing == Framing::line || is_text) out += workspace::line_ending_bytes(ending);
    return out;
}

namespace {

std::vector<std::string> note_new_warnings(const ServerEvents& events, workspace::ReplyMode mode,
                                           const std::vector<workspace::ReplyRule>& rules, bool hex,
                                           const std::vector<std::string>& previous) {
    if (mode != workspace::ReplyMode::rules) return {};
    auto warnings = build_reply_rules(rules, hex).warnings;
    for (const auto& w : warnings)
        if (std::find(previous.begin(), previous.end(), w) == previous.end())
            events.error(std::nullopt, std::nullopt, w);
    return warnings;
}

}  // namespace

std::vector<std::string> note_rule_warnings(const workspace::WsServerConfig& config, const ServerEvents& events,
                                            const std::vector<std::string>& previous) {
    return note_new_warnings(events, config.mode, config.rules, false, previous);
}

std::vector<std::string> note_rule_warnings(const workspace::SocketServerConfig& config, const ServerEvents& events,
                                            const std::vector<std::string>& previous) {
    return note_new_warnings(events, config.mode, config.rules, config.encoding == workspace::PayloadEncoding::hex,
                             previous);
}

CompiledRules note_rule_warnings(const workspace::SocketServerConfig& config, const ServerEvents& events) {
    auto set = build_reply_rules(config.rules, config.encoding == workspace::PayloadEncoding::hex);
    for (const auto& w : set.warnings) events.error(std::nullopt, std::nullopt, w);
    return set;
}

std::expected<RelayTarget, std::string> parse_target_address(const workspace::TcpProxyConfig& config) {
    const auto target = core::text::trim(config.target);
    if (target.empty()) return std::unexpected(std::string("Set the target (host:port) the relay connects clients to"));
    static constexpr std::string_view schemes[] = {"tcp", "tls"};
    auto parsed = engine::live::parse_socket_address(target, "tcp", schemes);
    if (!parsed) return std::unexpected("Invalid target: " + parsed.error().message);
    RelayTarget out;
    out.host = parsed->host;
    out.port = parsed->port;
    out.address = out.host.find(':') == std::string::npos ? fmt::format("{}:{}", out.host, out.port)
                                                          : fmt::format("[{}]:{}", out.host, out.port);
    out.tls = config.upstream_tls || parsed->url.scheme == "tls";
    return out;
}

std::string describe_client_close(std::optional<std::uint16_t> code, std::string_view reason) {
    if (!code) return "closed by the client";
    if (reason.empty()) return fmt::format("closed by the client ({})", *code);
    return fmt::format("closed by the client ({} {})", *code, reason);
}

}  // namespace tavrel::servers::socket
