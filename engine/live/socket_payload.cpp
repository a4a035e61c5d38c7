#include "engine/live/socket_payload.hpp"

#include <fmt/format.h>

#include "core/text/trim.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::engine::live {

using http::ErrorKind;
using http::fail;

Result<SocketAddress> parse_socket_address(std::string_view text, std::string_view default_scheme,
                                           std::span<const std::string_view> allowed) {
    const auto trimmed = core::text::trim(text);
    if (trimmed.empty()) return fail(ErrorKind::invalid_request, "Address is empty");
    const std::string full = trimmed.find("://") != std::string_view::npos
                                 ? std::string(trimmed)
                                 : fmt::format("{}://{}", default_scheme, trimmed);
    auto url = core::url::parse(full);
    if (!url)
        return fail(ErrorKind::invalid_request,
                    fmt::format("Invalid address '{}': {}", trimmed, core::url::reason(url.error().code)));
    bool known = false;
    for (auto s : allowed) known = known || s == url->scheme;
    if (!known)
        return fail(ErrorKind::invalid_request,
                    fmt::format("Unsupported scheme '{}' (use {})", url->scheme, fmt::join(allowed, ", ")));
    std::string_view host = url->host;
    if (host.empty()) return fail(ErrorKind::invalid_request, fmt::format("'{}' has no host", trimmed));
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    auto port = url->port;
    if (!port) port = core::url::default_port(url->scheme);
    if (!port)
        return fail(ErrorKind::invalid_request,
                    fmt::format("'{}' has no port (e.g. {}://{}:9000)", trimmed, default_scheme, host));
    SocketAddress out;
    out.host = std::string(host);
    out.port = *port;
    out.url = std::move(*url);
    return out;
}

namespace {

void remove_all(std::string& s, std::string_view what) {
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whole UTF-8 character that starts at `at` (one byte when it is not a valid lead).
std::string_view character_at(std::string_view s, std::size_t at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    return s.substr(at, std::min(len, s.size() - at));
}

}  // namespace

std::expected<std::string, std::string> parse_hex_payload(std::string_view text) {
    std::string s(text);
    remove_all(s, "0x");
    remove_all(s, "0X");
    std::string digits;
    for (char c : s)
        if (std::string_view("\t\n\r ,:").find(c) == std::string_view::npos) digits.push_back(c);
    for (std::size_t i = 0; i < digits.size(); ++i)
        if (hex_value(digits[i]) < 0)
            return std::unexpected(fmt::format("'{}' is not a hex digit", character_at(digits, i)));
    if (digits.size() % 2 != 0) return std::unexpected(std::string("Hex needs two digits per byte"));
    std::string out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<char>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1])));
    return out;
}

Result<std::optional<PayloadBytes>> outgoing_socket_payload(const workspace::SocketOutgoing& m) {
    if (const auto* t = std::get_if<workspace::SocketText>(&m)) return PayloadBytes{t->text, true};
    if (auto checked = workspace::check_socket_send(m); !checked)
        return fail(ErrorKind::invalid_request, checked.error());
    if (const auto* b = std::get_if<workspace::SocketBinary>(&m)) {
        auto bytes = workspace::binary_payload(b->base64);
        if (!bytes) return fail(ErrorKind::invalid_request, bytes.error());
        return PayloadBytes{std::move(*bytes), false};
    }
    return std::optional<PayloadBytes>{};
}

std::uint8_t prefix_width(std::uint8_t length_bytes) {
    return length_bytes == 1 || length_bytes == 2 || length_bytes == 4 ? length_bytes : 2;
}

}  // namespace tavrel::engine::live
