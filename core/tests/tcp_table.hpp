#pragma once
// The kernel's table of TCP sockets (/proc/net/tcp and tcp6), for tests that wait on a
// connection's state rather than on a guess of how long it takes: a peer that has closed an
// idle connection, a request that has opened one.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace tavrel::core::tests {

// Sockets in the connected state ("01" in the table) whose own port is `local_port`: on a
// server's port, the connections it holds open now.
inline std::size_t established_on(std::uint16_t local_port) {
    std::size_t n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "01") continue;
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == local_port) ++n;
        }
    }
    return n;
}

}  // namespace tavrel::core::tests
