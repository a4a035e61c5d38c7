#include "engine/net/ports.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/text/trim.hpp"

namespace tavrel::engine::net {

namespace {

std::string not_a_port(std::string_view token) {
    return fmt::format("'{}' is not a port or range (e.g. 443 or 8000-8010)", token);
}

// One side of a token: an optional "+" and decimal digits within 32 bits, then 1 to 65535.
std::expected<std::uint16_t, std::string> parse_port(std::string_view part, std::string_view token) {
    part = text::trim(part);
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::unexpected(not_a_port(token));
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return std::unexpected(not_a_port(token));
    if (value == 0 || value > 65535)
        return std::unexpected(fmt::format("Port '{}' is out of range (1\u201365535)", token));
    return static_cast<std::uint16_t>(value);
}

// Splits at ",", ";" and Unicode white space; empty pieces are dropped.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    auto cut = [&](std::size_t end) {
        if (end > start) out.push_back(text.substr(start, end - start));
    };
    while (i < text.size()) {
        std::size_t sep = (text[i] == ',' || text[i] == ';') ? 1 : text::space_at(text, i);
        if (sep == 0) {
            ++i;
            continue;
        }
        cut(i);
        i += sep;
        start = i;
    }
    cut(text.size());
    return out;
}

}  // namespace

std::string too_many_ports_message(std::uint64_t count) {
    return fmt::format("That is {} ports; check at most {} at a time", count, kMaxPortsPerCheck);
}

std::expected<std::vector<std::uint16_t>, std::string> parse_port_list(std::string_view text) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> ranges;
    std::uint64_t running = 0;
    for (const auto token : tokens(text)) {
        std::uint16_t first = 0, last = 0;
        if (const auto dash = token.find('-'); dash != std::string_view::npos) {
            auto a = parse_port(token.substr(0, dash), token);
            if (!a) return std::unexpected(a.error());
            auto b = parse_port(token.substr(dash + 1), token);
            if (!b) return std::unexpected(b.error());
            if (*b < *a) return std::unexpected(fmt::format("Invalid range '{}': the start is after the end", token));
            first = *a;
            last = *b;
        } else {
            auto p = parse_port(token, token);
            if (!p) return std::unexpected(p.error());
            first = last = *p;
        }
        running += static_cast<std::uint64_t>(last - first) + 1;
        if (running > 65536) return std::unexpected(too_many_ports_message(running));
        ranges.emplace_back(first, last);
    }
    if (ranges.empty()) return std::unexpected(std::string("Enter at least one port, e.g. 80,443 or 8000-8010"));
    std::vector<std::uint16_t> ports;
    ports.reserve(running);
    for (const auto& [a, b] : ranges)
        for (std::uint32_t p = a; p <= b; ++p) ports.push_back(static_cast<std::uint16_t>(p));
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    if (ports.size() > kMaxPortsPerCheck) return std::unexpected(too_many_ports_message(ports.size()));
    return ports;
}

}  // namespace tavrel::engine::net
