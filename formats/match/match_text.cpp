#include "formats/match/match_text.hpp"

#include <charconv>
#include <cmath>

namespace tavrel::formats::match {

namespace {

// Shortest decimal that reads back to the same double, never with an exponent.
std::string plain_decimal(double d) {
    if (!std::isfinite(d)) return Json(d).dump();
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (ec != std::errc{}) return Json(d).dump();
    std::string out(buf, end);
    if (out == "-0") out = "0";
    return out;
}

}  // namespace

std::optional<std::string> json_value_match_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return std::nullopt;
        case Json::value_t::string: return value.get_ref<const std::string&>();
        case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
        case Json::value_t::number_float: return plain_decimal(value.get<double>());
        default: return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace tavrel::formats::match
