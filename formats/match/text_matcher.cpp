#include "formats/match/text_matcher.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"
#include "formats/match/match_text.hpp"

namespace tavrel::formats::match {

namespace {

using workspace::MatchKind;

std::string_view without_line_ends(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// The position of the first "==" or "!=" outside quotes.
std::optional<std::size_t> find_operator(std::string_view p) {
    char quote = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if ((c == '=' || c == '!') && i + 1 < p.size() && p[i + 1] == '=') {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::string> expected_text(std::string_view right) {
    if (auto v = json::parse_json(right)) return json_value_match_text(*v);
    if (right.size() >= 2 && right.front() == '\'' && right.back() == '\'')
        return std::string(right.substr(1, right.size() - 2));
    return std::string(right);
}

std::expected<TextMatcher::Shape, std::string> compile_shape(MatchKind kind, std::string_view pattern) {
    switch (kind) {
        case MatchKind::any: return TextMatcher::Any{};
        case MatchKind::contains: return TextMatcher::Contains{std::string(pattern)};
        case MatchKind::exact: return TextMatcher::Exact{std::string(without_line_ends(pattern))};
        case MatchKind::regex: {
            RE2::Options options;
            options.set_log_errors(false);
            auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
            if (!re->ok()) return std::unexpected("invalid regex: " + re->error());
            return TextMatcher::Regex{std::move(re)};
        }
        case MatchKind::json: break;
    }
    std::string_view path = pattern;
    std::optional<TextMatcher::Comparison> comparison;
    if (auto op = find_operator(pattern)) {
        path = pattern.substr(0, *op);
        comparison = TextMatcher::Comparison{expected_text(text::trim(pattern.substr(*op + 2))), pattern[*op] == '='};
    }
    auto selector = JsonSelector::parse(path);
    if (!selector) return std::unexpected(std::move(selector.error()));
    return TextMatcher::JsonRule{std::move(*selector), std::move(comparison)};
}

bool json_value_matches(const TextMatcher::JsonRule& rule, const Json& value) {
    std::optional<std::string> actual = rule.selector.select(value);
    if (!rule.comparison) return actual.has_value();
    bool same = actual == rule.comparison->expected;
    return same == rule.comparison->equals;
}

bool json_matches(const TextMatcher::JsonRule& rule, std::string_view message) {
    auto doc = json::parse_json(without_line_ends(message));
    return doc && json_value_matches(rule, *doc);
}

}  // namespace

std::expected<TextMatcher, std::string> TextMatcher::compile(MatchKind kind, std::string_view pattern) {
    auto shape = compile_shape(kind, pattern);
    if (!shape) return std::unexpected(std::move(shape.error()));
    return TextMatcher(std::move(*shape));
}

bool TextMatcher::matches(std::string_view message) const {
    struct Visit {
        std::string_view m;
        bool operator()(const Any&) const { return true; }
        bool operator()(const Contains& c) const { return m.find(c.needle) != std::string_view::npos; }
        bool operator()(const Exact& e) const {
            std::string_view rest = without_line_ends(m);
            return rest.size() == e.text.size() && rest == e.text;
        }
        bool operator()(const Regex& r) const { return RE2::PartialMatch(re2::StringPiece(m.data(), m.size()), *r.re); }
        bool operator()(const JsonRule& j) const { return json_matches(j, m); }
    };
    return std::visit(Visit{message}, shape_);
}

std::optional<bool> TextMatcher::matches_json_value(const Json& value) const {
    const auto* rule = std::get_if<JsonRule>(&shape_);
    if (!rule) return std::nullopt;
    return json_value_matches(*rule, value);
}

std::vector<SocketIoRuleMatcher> compile_socketio_rule_matchers(const std::vector<workspace::SocketIoRule>& rules) {
    std::vector<SocketIoRuleMatcher> out;
    out.reserve(rules.size());
    for (const auto& rule : rules) {
        if (rule.match != MatchKind::regex && rule.match != MatchKind::json) {
            out.emplace_back(std::monostate{});
            continue;
        }
        auto m = TextMatcher::compile(rule.match, rule.pattern);
        if (m) out.emplace_back(std::move(*m));
        else out.emplace_back(InvalidMatcher{std::move(m.error())});
    }
    return out;
}

std::string message_script_label(const workspace::MessageScript& s) {
    using workspace::MessageDirection;
    std::string_view name = text::trim(s.name);
    if (!name.empty()) return std::string(name);
    std::string_view noun = s.direction == MessageDirection::sent ? "sent message" : "message";
    std::string_view suffix = s.direction == MessageDirection::both ? " (sent or received)" : "";
    bool trivial = s.match == MatchKind::any || (s.match == MatchKind::contains && s.pattern.empty());
    std::string_view pattern = s.pattern;
    if (s.match == MatchKind::json) pattern = text::trim(pattern);
    std::string_view event = text::trim(s.event);
    if (!event.empty()) {
        std::string condition;
        if (!trivial) {
            switch (s.match) {
                case MatchKind::contains: condition = fmt::format(" with arguments containing \"{}\"", pattern); break;
                case MatchKind::exact: condition = fmt::format(" with arguments exactly {}", pattern); break;
                case MatchKind::regex: condition = fmt::format(" with arguments matching /{}/", pattern); break;
                case MatchKind::json: condition = fmt::format(" with arguments where {}", pattern); break;
                case MatchKind::any: break;
            }
        }
        std::string_view word = s.direction == MessageDirection::sent ? "sent event" : "event";
        return fmt::format("On the {} \"{}\"{}{}", word, event, condition, suffix);
    }
    std::string condition;
    if (trivial) {
        condition = fmt::format("any {}", noun);
    } else {
        switch (s.match) {
            case MatchKind::contains: condition = fmt::format("a {} containing \"{}\"", noun, pattern); break;
            case MatchKind::exact: condition = fmt::format("the {} \"{}\"", noun, pattern); break;
            case MatchKind::regex: condition = fmt::format("a {} matching /{}/", noun, pattern); break;
            case MatchKind::json: condition = fmt::format("a JSON {} where {}", noun, pattern); break;
            case MatchKind::any: break;
        }
    }
    return fmt::format("On {}{}", condition, suffix);
}

std::vector<MessageScriptTrigger> compile_message_scripts(const std::vector<workspace::MessageScript>& scripts) {
    std::vector<MessageScriptTrigger> out;
    for (const auto& s : scripts) {
        if (!s.enabled || text::is_blank(s.script)) continue;
        out.push_back({s, message_script_label(s), TextMatcher::compile(s.match, s.pattern)});
    }
    return out;
}

}  // namespace tavrel::formats::match
