#include "formats/match/json_selector.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/text/trim.hpp"
#include "formats/match/match_text.hpp"

namespace tavrel::formats::match {

namespace {

constexpr std::string_view empty_path = "give a JSON path, e.g. $.id";
constexpr std::string_view expected_dot = "expected . or [";
constexpr std::string_view empty_name = "a name is empty";
constexpr std::string_view wildcard = "wildcards and .. are not supported";
constexpr std::string_view unclosed_bracket = "a [ is never closed";
constexpr std::string_view unclosed_quote = "a quoted name is not closed";
constexpr std::string_view not_index = "[…] needs a number or a quoted name";

// Reads a name up to the next "." or "[" starting at `i`; `i` ends on that character.
std::expected<std::string, std::string_view> read_name(std::string_view s, std::size_t& i) {
    std::size_t end = s.find_first_of(".[", i);
    if (end == std::string_view::npos) end = s.size();
    std::string_view name = text::trim(s.substr(i, end - i));
    i = end;
    if (name.empty()) return std::unexpected(empty_name);
    if (name == "*") return std::unexpected(wildcard);
    return std::string(name);
}

// The index of the "]" closing the bracket opened just before `i`, outside quotes.
std::optional<std::size_t> closing_bracket(std::string_view s, std::size_t i) {
    char quote = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (quote) {
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ']') {
            return i;
        }
    }
    return std::nullopt;
}

std::expected<JsonSelector::Step, std::string_view> read_bracket(std::string_view inner) {
    inner = text::trim(inner);
    if (!inner.empty() && (inner.front() == '"' || inner.front() == '\'')) {
        char q = inner.front();
        if (inner.size() < 2 || inner.back() != q) return std::unexpected(unclosed_quote);
        std::string_view body = inner.substr(1, inner.size() - 2);
        std::string name;
        for (std::size_t k = 0; k < body.size(); ++k) {
            if (body[k] == '\\' && k + 1 < body.size() && body[k + 1] == q) continue;
            name += body[k];
        }
        return name;
    }
    std::string_view digits = inner;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) return std::unexpected(not_index);
    }
    if (digits.empty()) return std::unexpected(not_index);
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || p != digits.data() + digits.size()) return std::unexpected(not_index);
    return n;
}

}  // namespace

std::expected<JsonSelector, std::string> JsonSelector::parse(std::string_view path) {
    std::string_view s = text::trim(path);
    if (s.empty()) return std::unexpected(std::string(empty_path));
    auto fail = [&](std::string_view reason) {
        return std::unexpected(fmt::format("'{}' is not a JSON path ({}); use one like $.items[0].id", path, reason));
    };
    JsonSelector sel;
    std::size_t i = 0;
    bool rooted = s.front() == '$';
    if (rooted) i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '.') {
            ++i;
            if (i < s.size() && s[i] == '.') return fail(wildcard);
            auto name = read_name(s, i);
            if (!name) return fail(name.error());
            sel.steps_.emplace_back(std::move(*name));
        } else if (c == '[') {
            auto close = closing_bracket(s, i + 1);
            if (!close) return fail(unclosed_bracket);
            auto step = read_bracket(s.substr(i + 1, *close - i - 1));
            if (!step) return fail(step.error());
            sel.steps_.push_back(std::move(*step));
            i = *close + 1;
        } else if (i == 0 && !rooted) {
            auto name = read_name(s, i);
            if (!name) return fail(name.error());
            sel.steps_.emplace_back(std::move(*name));
        } else {
            return fail(expected_dot);
        }
    }
    return sel;
}

const Json* JsonSelector::find(const Json& document) const {
    const Json* cur = &document;
    for (const Step& step : steps_) {
        if (const auto* name = std::get_if<std::string>(&step)) {
            if (!cur->is_object()) return nullptr;
            auto it = cur->find(*name);
            if (it == cur->end()) return nullptr;
            cur = &*it;
        } else {
            if (!cur->is_array()) return nullptr;
            auto len = static_cast<std::int64_t>(cur->size());
            std::int64_t n = std::get<std::int64_t>(step);
            if (n < 0) n += len;
            if (n < 0 || n >= len) return nullptr;
            cur = &(*cur)[static_cast<std::size_t>(n)];
        }
    }
    return cur;
}

std::optional<std::string> JsonSelector::select(const Json& document) const {
    const Json* v = find(document);
    if (!v) return std::nullopt;
    return json_value_match_text(*v);
}

}  // namespace tavrel::formats::match
