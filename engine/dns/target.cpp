#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "engine/dns/target.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/url/url.hpp"

namespace tavrel::engine::dns {
namespace {

bool is_ip(std::string_view s) {
    const std::string text(s);
    unsigned char buf[16];
    return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

std::expected<std::uint16_t, std::string> parse_dns_port(std::string_view port, std::string_view from) {
    std::string_view digits = port;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // Leading zeros are part of a decimal number ("0053" is 53); the value stops growing once it
    // is out of range, so a long run of digits cannot overflow it.
    unsigned value = 0;
    bool ok = !digits.empty();
    for (char c : digits) {
        if (c < '0' || c > '9') ok = false;
        else if (value <= 65535) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!ok || value == 0 || value > 65535)
        return std::unexpected(fmt::format("'{}' is not a valid port in DNS server '{}'", port, from));
    return static_cast<std::uint16_t>(value);
}

std::expected<DnsHostPort, std::string> parse_dns_host_port(std::string_view text, std::uint16_t default_port) {
    std::string_view s = text;
    s = s.substr(0, std::min(s.size(), s.find_first_of("#/?")));
    s = core::text::trim(s);
    DnsHostPort out;
    out.port = default_port;
    if (s.starts_with('[')) {
        const auto close = s.find(']');
        if (close == std::string_view::npos)
            return std::unexpected(fmt::format("DNS server '{}' is missing ']'", text));
        out.host = std::string(s.substr(1, close - 1));
        const auto rest = s.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::unexpected(fmt::format("'{}' is not a valid port in DNS server '{}'", rest, text));
            auto port = parse_dns_port(rest.substr(1), text);
            if (!port) return std::unexpected(port.error());
            out.port = *port;
        }
    } else if (is_ip(s)) {
        out.host = std::string(s);
    } else if (const auto colon = s.rfind(':'); colon == std::string_view::npos) {
        out.host = std::string(s);
    } else {
        out.host = std::string(s.substr(0, colon));
        auto port = parse_dns_port(s.substr(colon + 1), text);
        if (!port) return std::unexpected(port.error());
        out.port = *port;
    }
    if (out.host.empty()) return std::unexpected(fmt::format("DNS server '{}' has no host", text));
    return out;
}

std::expected<DnsTarget, std::string> parse_dns_target(std::string_view text) {
    const auto s = core::text::trim(text);
    if (s.empty() || core::text::ascii_lower(s) == "system") return SystemTarget{};
    const auto sep = s.find("://");
    if (sep == std::string_view::npos) {
        auto hp = parse_dns_host_port(s, 53);
        if (!hp) return std::unexpected(hp.error());
        return UdpTarget{std::move(*hp)};
    }
    const auto scheme_as_written = s.substr(0, sep);
    const auto scheme = core::text::ascii_lower(scheme_as_written);
    const auto rest = s.substr(sep + 3);
    auto host_port = [&](std::uint16_t port) { return parse_dns_host_port(rest, port); };
    if (scheme == "udp" || scheme == "dns") {
        auto hp = host_port(53);
        if (!hp) return std::unexpected(hp.error());
        return UdpTarget{std::move(*hp)};
    }
    if (scheme == "tcp") {
        auto hp = host_port(53);
        if (!hp) return std::unexpected(hp.error());
        return TcpTarget{std::move(*hp)};
    }
    if (scheme == "tls" || scheme == "dot") {
        auto hp = host_port(853);
        if (!hp) return std::unexpected(hp.error());
        return TlsTarget{std::move(*hp)};
    }
    if (scheme == "http" || scheme == "https") {
        auto url = core::url::parse(s);
        if (!url) return std::unexpected(fmt::format("Invalid DNS over HTTPS URL '{}': {}", s, url.error().detail));
        if (!url->has_host() || url->host.empty())
            return std::unexpected(fmt::format("DNS over HTTPS URL '{}' has no host", s));
        if (url->path == "/" && !url->query) url->path = "/dns-query";
        url->fragment.reset();
        return HttpsTarget{url->href()};
    }
    return std::unexpected(
        fmt::format("Unsupported DNS server scheme '{}' (use udp://, tcp://, tls:// or https://)", scheme_as_written));
}

}  // namespace tavrel::engine::dns
