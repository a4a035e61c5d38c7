#pragma once
// The port a new server definition starts on: its kind's port, moved up past the ports saved
// servers use, and never past the last port there is.
#include <cstdint>
#include <set>

namespace tavrel::api::agents::tools {

inline std::uint16_t first_unused_port(const std::set<std::uint32_t>& used, std::uint16_t from) {
    std::uint32_t port = from;
    while (port < 65535 && used.contains(port)) ++port;
    return static_cast<std::uint16_t>(port);
}

}  // namespace tavrel::api::agents::tools
