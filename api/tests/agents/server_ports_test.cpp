// A new server's port: the kind's own when free, else the next one up that no saved server uses,
// and at most the last port there is, however many servers are saved.
#include <gtest/gtest.h>

#include "api/agents/tools/server_ports.hpp"

namespace tavrel::api::agents::tools {
namespace {

TEST(ServerPorts, TheFirstUnusedPortFromTheKindsOwnUpToTheLast) {
    struct Case {
        std::set<std::uint32_t> used;
        std::uint16_t from;
        std::uint16_t port;
    };
    const Case cases[] = {
        {{}, 3000, 3000},
        {{3001}, 3000, 3000},
        {{3000}, 3000, 3001},
        {{3000, 3001, 3003}, 3000, 3002},
        {{65533}, 65533, 65534},
        {{65534}, 65534, 65535},         // the last port is still given
        {{65534, 65535}, 65534, 65535},  // and kept when it too is used: it does not wrap to 0
        {{65535}, 65535, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(first_unused_port(c.used, c.from), c.port);
    }
}

}  // namespace
}  // namespace tavrel::api::agents::tools
