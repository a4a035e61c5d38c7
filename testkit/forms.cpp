#include "testkit/forms.hpp"

#include "core/text/base64.hpp"
#include "core/text/case.hpp"
#include "core/text/percent.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::testkit {

namespace {

std::optional<std::string_view> first_authorization(const core::http::Headers& headers) {
    for (const auto& h : headers)
        if (core::text::iequals(h.name, "authorization")) return std::string_view(h.value);
    return std::nullopt;
}

bool visible(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string form_decode(std::string_view text) {
    std::string plus(text);
    for (auto& c : plus)
        if (c == '+') c = ' ';
    return core::text::lossy_utf8(core::text::percent_decode(plus));
}

Pairs practice_query_pairs(std::string_view text) {
    Pairs out;
    while (!text.empty()) {
        const auto amp = text.find('&');
        const auto piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) out.emplace_back(form_decode(piece), std::string());
        else out.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
    }
    return out;
}

QueryMap query_map(std::string_view text) {
    QueryMap out;
    for (auto& [name, value] : practice_query_pairs(text)) out[name] = std::move(value);
    return out;
}

std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<BasicCredentials> basic_credentials(const core::http::Headers& headers) {
    const auto value = first_authorization(headers);
    if (!value || !visible(*value) || !value->starts_with("Basic ")) return std::nullopt;
    const auto decoded = core::text::base64_decode(trim_ascii(value->substr(6)));
    if (!decoded || !core::text::is_valid_utf8(*decoded)) return std::nullopt;
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::optional<std::string> authorization_credentials(const core::http::Headers& headers, std::string_view scheme) {
    const auto value = first_authorization(headers);
    if (!value || !visible(*value)) return std::nullopt;
    const auto space = value->find(' ');
    if (space == std::string_view::npos || !core::text::iequals(value->substr(0, space), scheme)) return std::nullopt;
    return std::string(trim_ascii(value->substr(space + 1)));
}

std::optional<std::string> bearer_token(const core::http::Headers& headers) {
    const auto value = first_authorization(headers);
    if (!value || !visible(*value) || !value->starts_with("Bearer ")) return std::nullopt;
    return std::string(value->substr(7));
}

std::string percent_encode_unreserved(std::string_view text) {
    return core::text::percent_encode(text, core::text::not_unreserved);
}

bool header_value_ok(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

}  // namespace tavrel::testkit
