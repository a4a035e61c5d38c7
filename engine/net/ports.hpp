#pragma once
// The ports of a port check typed as text ("80,443 8000-8010"): single ports and ranges split at
// commas, semicolons and white space, expanded, sorted and made distinct. Every refusal is a
// sentence for the user that quotes the token at fault.
#include <cstddef>
#include <cstdint>
#include "core/expected.hpp"
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::engine::net {

inline constexpr std::size_t kMaxPortsPerCheck = 1024;

// "That is {count} ports; check at most 1024 at a time".
std::string too_many_ports_message(std::uint64_t count);

// Ascending, distinct, 1 to 1024 ports, or the message. Ranges are summed before they are
// expanded, so "1-65535" twice is refused without building the list.
std::expected<std::vector<std::uint16_t>, std::string> parse_port_list(std::string_view text);

}  // namespace tavrel::engine::net
