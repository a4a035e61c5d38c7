#pragma once
// What the user typed in a network tool's host field: a name or an address, with or without a
// port ("db.local:5432", "[2001:db8::1]:443", "2001:db8::1", "https://host/path"), and the one
// address a tool then talks to.
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <string_view>

#include "core/task.hpp"
#include "engine/http/error.hpp"

namespace tavrel::engine::net {

struct ToolTarget {
    std::string host;                   // an IPv6 address without brackets
    std::optional<std::uint16_t> port;  // typed after the host, or the URL's (default) port
    bool operator==(const ToolTarget&) const = default;
};

// The host and port, or a sentence naming what is wrong ("Missing ']' in '[::1'").
std::expected<ToolTarget, std::string> parse_tool_target(std::string_view text);

inline constexpr std::chrono::seconds kToolLookupTimeout{10};

// The first IPv4 address of `host`, else its first address; an IP text is taken as it is. The
// lookup's own failures pass through ("Could not resolve host '{}': {}", its time-out).
core::Task<http::Result<boost::asio::ip::address>> resolve_tool_address(std::string host);

}  // namespace tavrel::engine::net
