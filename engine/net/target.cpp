#include "engine/net/target.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::net {

namespace {

// No white space, controls (C0, DEL, C1) or characters that make a host part of something else.
bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 300 || host.front() == '-' || host.front() == '.') return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        const auto c = static_cast<unsigned char>(host[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (std::string_view("\"#/<>?@[\\]").find(static_cast<char>(c)) != std::string_view::npos) return false;
        if (c == 0xC2 && i + 1 < host.size()) {
            const auto n = static_cast<unsigned char>(host[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return false;  // U+0080 .. U+009F
        }
        if (text::space_at(host, i) != 0) return false;
    }
    return true;
}

std::expected<std::uint16_t, std::string> parse_port_text(std::string_view raw) {
    const auto port = text::trim(raw);
    auto digits = port;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::unexpected(fmt::format("Invalid port '{}'", port));
    if (value == 0 || value > 65535)
        return std::unexpected(fmt::format("Port {} is out of range (1\u201365535)", port));
    return static_cast<std::uint16_t>(value);
}

std::expected<ToolTarget, std::string> from_url(std::string_view text) {
    auto parsed = core::url::parse(text);
    if (!parsed) return std::unexpected(fmt::format("Invalid address '{}': {}", text, parsed.error().detail));
    if (!parsed->has_host() || parsed->host.empty()) return std::unexpected(fmt::format("'{}' has no host", text));
    std::string_view host = parsed->host;
    while (host.starts_with('[')) host.remove_prefix(1);
    while (host.ends_with(']')) host.remove_suffix(1);
    ToolTarget out{std::string(host), parsed->port};
    if (!out.port) {
        const auto& s = parsed->scheme;
        if (s == "http" || s == "ws") out.port = 80;
        else if (s == "https" || s == "wss") out.port = 443;
        else if (s == "ftp") out.port = 21;
    }
    return out;
}

}  // namespace

std::expected<ToolTarget, std::string> parse_tool_target(std::string_view typed) {
    const auto text = text::trim(typed);
    if (text.empty()) return std::unexpected(std::string("Enter a host name or IP address"));
    if (text.find("://") != std::string_view::npos) return from_url(text);
    const auto whole = text.substr(0, text.find('/'));
    std::string_view host;
    std::optional<std::string_view> port_text;
    if (whole.starts_with('[')) {
        const auto close = whole.find(']');
        if (close == std::string_view::npos) return std::unexpected(fmt::format("Missing ']' in '{}'", whole));
        host = whole.substr(1, close - 1);
        const auto rest = whole.substr(close + 1);
        if (rest.starts_with(':')) port_text = rest.substr(1);
        else if (!rest.empty())
            return std::unexpected(fmt::format("Unexpected '{}' after the address in '{}'", rest, whole));
    } else {
        const auto colons = std::count(whole.begin(), whole.end(), ':');
        if (colons == 1) {
            const auto at = whole.find(':');
            host = whole.substr(0, at);
            port_text = whole.substr(at + 1);
        } else {
            host = whole;
        }
    }
    if (!valid_host(host)) return std::unexpected(fmt::format("'{}' is not a valid host name or IP address", host));
    ToolTarget out{std::string(host), std::nullopt};
    if (port_text) {
        auto port = parse_port_text(*port_text);
        if (!port) return std::unexpected(port.error());
        out.port = *port;
    }
    return out;
}

core::Task<http::Result<boost::asio::ip::address>> resolve_tool_address(std::string host) {
    auto found = co_await http::resolve_addresses(host, 0, kToolLookupTimeout);
    if (!found) co_return std::unexpected(found.error());
    for (const auto& e : *found)
        if (e.address().is_v4()) co_return e.address();
    if (found->empty()) co_return http::fail(http::ErrorKind::dns, fmt::format("Host '{}' has no addresses", host));
    co_return found->front().address();
}

}  // namespace tavrel::engine::net
