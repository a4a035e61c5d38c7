#include "app/shell/rpc_lane.hpp"

#include <algorithm>
#include <array>

namespace tavrel::app {

bool runs_on_a_lane(std::string_view method, const Json&) {
    static constexpr std::array<std::string_view, 8> domains{"http.", "sse.", "ws.",      "socket.",
                                                             "grpc.", "mcp.", "graphql.", "dns."};
    return std::ranges::any_of(domains, [method](std::string_view d) { return method.starts_with(d); });
}

}  // namespace tavrel::app
