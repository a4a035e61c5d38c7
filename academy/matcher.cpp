#include "academy/matcher.hpp"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "formats/match/text_matcher.hpp"

namespace tavrel::academy {

namespace {

using formats::match::TextMatcher;

// The compiled "re:" patterns of the process; null marks a pattern that does not compile, so a
// broken pattern of a check that runs after every call is compiled once.
struct RegexCache {
    static constexpr std::size_t max_entries = 256;
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const TextMatcher>> entries;
};

RegexCache& regex_cache() {
    static RegexCache cache;
    return cache;
}

std::shared_ptr<const TextMatcher> compiled(std::string_view pattern) {
    auto& cache = regex_cache();
    std::lock_guard lock(cache.mutex);
    if (cache.entries.size() > RegexCache::max_entries) cache.entries.clear();
    const auto [at, fresh] = cache.entries.try_emplace(std::string(pattern));
    if (fresh) {
        auto m = TextMatcher::compile(workspace::MatchKind::regex, pattern);
        if (m) at->second = std::make_shared<const TextMatcher>(std::move(*m));
    }
    return at->second;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point number as a whole: sign, digits with an optional fraction, an
// optional exponent; or inf, infinity, nan in any case.
std::optional<double> read_number(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const auto word = text::ascii_lower(s);
    if (word == "inf" || word == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const std::size_t start = j;
        while (j < s.size() && is_digit(s[j])) ++j;
        if (j == start) return std::nullopt;
        i = j;
    }
    if (i != s.size()) return std::nullopt;
    std::string text(s);
    if (!text.empty() && text.front() == '.') text.insert(0, "0");
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large: an infinity; too small: zero.
        v = text.find_first_of("eE") != std::string::npos && text.find("e-") == std::string::npos &&
                    text.find("E-") == std::string::npos
                ? HUGE_VAL
                : 0.0;
    } else if (r.ec != std::errc{}) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

// Digits with an optional leading "+", at most 65535.
std::optional<std::uint32_t> read_u16(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        if (v > 65535) return std::nullopt;
    }
    return v;
}

// Full Unicode lower-case mapping; text that is not UTF-8 is lowered in ASCII only.
std::string lower(std::string_view s) {
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return text::ascii_lower(s);
    gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out(low);
    g_free(low);
    return out;
}

bool wildcard(std::string_view pattern, std::string_view subject) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const auto star = pattern.find('*', from);
        parts.push_back(pattern.substr(from, star == std::string_view::npos ? std::string_view::npos : star - from));
        if (star == std::string_view::npos) break;
        from = star + 1;
    }
    const auto first = parts.front();
    const auto last = parts.back();
    if (subject.size() < first.size() + last.size() || !subject.starts_with(first) || !subject.ends_with(last))
        return false;
    std::string_view middle = subject.substr(first.size(), subject.size() - first.size() - last.size());
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        const auto at = middle.find(parts[i]);
        if (at == std::string_view::npos) return false;
        middle.remove_prefix(at + parts[i].size());
    }
    return true;
}

std::optional<bool> compare(std::string_view expected, std::string_view actual_text) {
    static constexpr std::string_view ops[] = {"<=", ">=", "!=", "<", ">"};
    for (auto op : ops) {
        if (!expected.starts_with(op)) continue;
        const auto want = read_number(text::trim(expected.substr(op.size())));
        if (!want) return std::nullopt;  // not a comparison; the later rules decide
        const auto got = read_number(text::trim(actual_text));
        if (!got) return false;
        if (op == "<=") return *got <= *want;
        if (op == ">=") return *got >= *want;
        if (op == "!=") return *got != *want;
        if (op == "<") return *got < *want;
        return *got > *want;
    }
    return std::nullopt;
}

const Json* member_of(const Json& object, const std::string& key) {
    const auto& obj = object.get_ref<const Json::object_t&>();
    if (auto it = obj.find(key); it != obj.end()) return &it->second;
    for (const auto& [k, v] : obj)
        if (text::iequals(k, key)) return &v;
    return nullptr;
}

}  // namespace

std::string fill_placeholders(std::string_view text, const PlaceholderLookup& lookup) {
    std::string out;
    out.reserve(text.size());
    while (true) {
        const auto open = text.find("{{");
        if (open == std::string_view::npos) break;
        out.append(text.substr(0, open));
        const auto close = text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            text.remove_prefix(open);
            break;
        }
        const auto name = text::trim(text.substr(open + 2, close - open - 2));
        if (auto value = lookup ? lookup(name) : std::nullopt) out.append(*value);
        else out.append(text.substr(open, close + 2 - open));
        text.remove_prefix(close + 2);
    }
    out.append(text);
    return out;
}

Json fill_placeholders_in_json(const Json& value, const PlaceholderLookup& lookup) {
    if (value.is_string()) return Json(fill_placeholders(value.get_ref<const std::string&>(), lookup));
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& e : value) out.push_back(fill_placeholders_in_json(e, lookup));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [k, v] : value.items()) out[k] = fill_placeholders_in_json(v, lookup);
        return out;
    }
    return value;
}

std::string json_value_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool value_matches(std::string_view expected, const Json& actual) {
    if (actual.is_null()) return false;
    if (expected == "*") return true;
    const std::string actual_text = json_value_text(actual);
    if (expected.starts_with("re:")) {
        const auto re = compiled(expected.substr(3));
        return re && re->matches(actual_text);
    }
    if (auto r = compare(expected, actual_text)) return *r;
    if (expected.size() == 3 && is_digit(expected[0]) && (expected[1] == 'x' || expected[1] == 'X') &&
        (expected[2] == 'x' || expected[2] == 'X')) {
        const auto n = read_u16(text::trim(actual_text));
        return n && *n / 100 == static_cast<std::uint32_t>(expected[0] - '0');
    }
    if (expected.find('*') != std::string_view::npos) return wildcard(lower(expected), lower(actual_text));
    return text::iequals(text::trim(expected), text::trim(actual_text));
}

bool json_matches_expected(const Json& expected, const Json* actual) {
    switch (expected.type()) {
        case Json::value_t::null: return !actual || actual->is_null();
        case Json::value_t::boolean: {
            if (!actual) return false;
            const bool want = expected.get<bool>();
            if (actual->is_boolean()) return actual->get<bool>() == want;
            return actual->is_string() && text::iequals(actual->get_ref<const std::string&>(), want ? "true" : "false");
        }
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            if (!actual) return false;
            const double want = expected.get<double>();
            if (actual->is_number()) return actual->get<double>() == want;
            if (!actual->is_string()) return false;
            const auto got = read_number(text::trim(actual->get_ref<const std::string&>()));
            return got && *got == want;
        }
        case Json::value_t::string: {
            const auto& s = expected.get_ref<const std::string&>();
            if (s.size() >= 2 && s[0] == '!' && s[1] != '=') return !json_matches_expected(Json(s.substr(1)), actual);
            return actual && value_matches(s, *actual);
        }
        case Json::value_t::array: {
            if (!actual || !actual->is_array()) return false;
            for (const auto& want : expected) {
                const bool found = std::any_of(actual->begin(), actual->end(),
                                               [&](const Json& got) { return json_matches_expected(want, &got); });
                if (!found) return false;
            }
            return true;
        }
        case Json::value_t::object: {
            if (!actual || !actual->is_object()) return false;
            for (const auto& [key, want] : expected.items())
                if (!json_matches_expected(want, member_of(*actual, key))) return false;
            return true;
        }
        default: return false;
    }
}

std::size_t regex_cache_size() {
    auto& cache = regex_cache();
    std::lock_guard lock(cache.mutex);
    return cache.entries.size();
}

}  // namespace tavrel::academy
