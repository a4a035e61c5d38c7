#include "formats/check/contains.hpp"

#include <charconv>
#include <cmath>
#include <optional>

#include "core/text/trim.hpp"

namespace tavrel::formats::check {

namespace {

std::optional<double> as_number(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return std::nullopt;
    std::string_view s = text::trim(v.get_ref<const std::string&>());
    if (s.starts_with("+")) s.remove_prefix(1);
    double d = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || ec != std::errc{} || p != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace

std::string step_value_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool loose_equals(const Json& a, const Json& b) {
    auto x = as_number(a);
    auto y = as_number(b);
    if (x && y) return *x == *y;
    return step_value_text(a) == step_value_text(b);
}

bool value_contains(const Json& actual, const Json& expected) {
    if (actual.is_array()) {
        for (const auto& e : actual)
            if (loose_equals(e, expected)) return true;
        return false;
    }
    if (actual.is_object()) return actual.contains(step_value_text(expected));
    return step_value_text(actual).find(step_value_text(expected)) != std::string::npos;
}

}  // namespace tavrel::formats::check
