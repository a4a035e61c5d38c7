#include "formats/check/check.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"

namespace tavrel::formats::check {

using workspace::CheckOp;

std::string truncate_for_message(std::string_view text, std::size_t limit) {
    std::size_t chars = 0, i = 0;
    while (i < text.size()) {
        if (chars == limit) return fmt::format("{}\u2026", text.substr(0, i));
        ++chars;
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    }
    return std::string(text);
}

std::string step_value_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return {};
        case Json::value_t::string: return v.get_ref<const std::string&>();
        case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
        case Json::value_t::number_float: return workspace::plain_float_text(v.get<double>());
        default: return v.dump();
    }
}

std::optional<double> loose_number(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    const auto t = text::trim(v.get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    std::string_view s = t;
    // One sign at most: from_chars takes a "-" itself, so a "+" before it would let "+-5" through.
    if (s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) return std::nullopt;
    }
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc{} || p != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
    // from_chars reads "inf" and "nan"; those are not numbers here.
    for (char c : s)
        if (c == 'n' || c == 'N' || c == 'i' || c == 'I') return std::nullopt;
    return d;
}

bool loosely_equal(const Json& a, const Json& b) {
    const auto x = loose_number(a), y = loose_number(b);
    if (x && y) return *x == *y;
    return step_value_text(a) == step_value_text(b);
}

bool value_contains(const Json& actual, const Json& expected) {
    if (actual.is_array()) {
        for (const auto& e : actual)
            if (loosely_equal(e, expected)) return true;
        return false;
    }
    if (actual.is_object()) return actual.contains(step_value_text(expected));
    return step_value_text(actual).find(step_value_text(expected)) != std::string::npos;
}

bool value_is_true(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return v.get<double>() != 0;
        case Json::value_t::array:
        case Json::value_t::object: return true;
        case Json::value_t::string: {
            std::string t(text::trim(v.get_ref<const std::string&>()));
            for (auto& c : t)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            return !t.empty() && t != "0" && t != "null" && t != "false" && t != "undefined";
        }
        default: return false;
    }
}

std::expected<std::pair<double, double>, std::string> numeric_operands(const Json& actual, const Json& expected) {
    auto number = [](const Json& v) -> std::optional<double> {
        if (v.is_number()) return v.get<double>();
        if (v.is_string()) return loose_number(v);
        return std::nullopt;
    };
    const auto a = number(actual);
    if (!a)
        return std::unexpected(
            fmt::format("'{}' is not a number", truncate_for_message(step_value_text(actual), number_message_chars)));
    const auto b = number(expected);
    if (!b)
        return std::unexpected(
            fmt::format("'{}' is not a number", truncate_for_message(step_value_text(expected), number_message_chars)));
    return std::pair{*a, *b};
}

struct Pattern::Impl {
    RE2 re;
    Impl(std::string_view p, const RE2::Options& o) : re(re2::StringPiece(p.data(), p.size()), o) {}
};

Pattern::Pattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

std::expected<Pattern, std::string> Pattern::compile(std::string_view pattern) {
    RE2::Options o;
    o.set_max_mem(regex_max_mem);
    o.set_log_errors(false);
    auto impl = std::make_unique<Impl>(pattern, o);
    if (!impl->re.ok())
        return std::unexpected(
            fmt::format("'{}' is not a regular expression: {}", truncate_for_message(pattern), impl->re.error()));
    return Pattern(std::move(impl));
}

std::optional<std::string> Pattern::first(std::string_view subject) const {
    const auto& re = impl_->re;
    const int groups = re.NumberOfCapturingGroups();
    std::vector<re2::StringPiece> m(static_cast<std::size_t>(groups) + 1);
    if (!re.Match(re2::StringPiece(subject.data(), subject.size()), 0, subject.size(), RE2::UNANCHORED, m.data(),
                  groups + 1))
        return std::nullopt;
    const auto& g = groups > 0 ? m[1] : m[0];
    if (groups > 0 && g.data() == nullptr) return std::nullopt;
    return std::string(g.data(), g.size());
}

bool Pattern::search(std::string_view subject) const {
    return RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), impl_->re);
}

bool is_unary(CheckOp op) {
    return op == CheckOp::exists || op == CheckOp::not_exists || op == CheckOp::is_true || op == CheckOp::is_false;
}

}  // namespace tavrel::formats::check

namespace tavrel::workspace {

std::vector<Json> StepValue::as_list(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_array()) return std::vector<Json>(v.begin(), v.end());
    if (!v.is_string()) return {v};
    const auto t = core::text::trim(v.get_ref<const std::string&>());
    // Read by the program's JSON reader, whose nesting is bounded: the text may come from a
    // response, and a value nested without end is copied (and compared) level by level on the stack.
    if (t.starts_with('[')) {
        auto parsed = core::json::parse_json(t);
        if (parsed && parsed->is_array()) return std::vector<Json>(parsed->begin(), parsed->end());
    }
    std::vector<Json> out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = t.find(',', start);
        const auto piece = core::text::trim(t.substr(start, comma == std::string_view::npos ? t.npos : comma - start));
        if (!piece.empty()) out.emplace_back(std::string(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::expected<bool, std::string> StepCheck::evaluate(CheckOp op, const std::optional<Json>& actual,
                                                     const Json& expected) {
    using namespace formats::check;
    static const Json null_value;
    const Json& a = actual ? *actual : null_value;
    auto in_list = [&] {
        for (const auto& item : StepValue::as_list(expected))
            if (loosely_equal(a, item)) return true;
        return false;
    };
    switch (op) {
        case CheckOp::equals: return loosely_equal(a, expected);
        case CheckOp::not_equals: return !loosely_equal(a, expected);
        case CheckOp::contains: return value_contains(a, expected);
        case CheckOp::not_contains: return !value_contains(a, expected);
        case CheckOp::matches: {
            auto p = Pattern::compile(step_value_text(expected));
            if (!p) return std::unexpected(p.error());
            return p->search(step_value_text(a));
        }
        case CheckOp::greater:
        case CheckOp::greater_or_equal:
        case CheckOp::less:
        case CheckOp::less_or_equal: {
            auto n = numeric_operands(a, expected);
            if (!n) return std::unexpected(n.error());
            const auto [x, y] = *n;
            if (op == CheckOp::greater) return x > y;
            if (op == CheckOp::greater_or_equal) return x >= y;
            if (op == CheckOp::less) return x < y;
            return x <= y;
        }
        case CheckOp::exists:
            return actual && !a.is_null() && !(a.is_string() && a.get_ref<const std::string&>().empty());
        case CheckOp::not_exists:
            return !(actual && !a.is_null() && !(a.is_string() && a.get_ref<const std::string&>().empty()));
        case CheckOp::in: return in_list();
        case CheckOp::not_in: return !in_list();
        case CheckOp::is_true: return value_is_true(a);
        case CheckOp::is_false: return !value_is_true(a);
    }
    return false;
}

}  // namespace tavrel::workspace
