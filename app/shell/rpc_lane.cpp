#include "app/shell/rpc_lane.hpp"

#include <algorithm>
#include <array>

namespace tavrel::app {

namespace {

// The request a call carries, by name or (for positional parameters) second.
const Json* carried_request(const Json& params) {
    if (params.is_object()) {
        const auto it = params.find("request");
        return it == params.end() ? nullptr : &*it;
    }
    if (params.is_array() && params.size() > 1) return &params[1];
    return nullptr;
}

}  // namespace

bool runs_on_a_lane(std::string_view method, const Json& params) {
    static constexpr std::array<std::string_view, 8> domains{"http.", "sse.", "ws.",      "socket.",
                                                             "grpc.", "mcp.", "graphql.", "dns."};
    if (!std::ranges::any_of(domains, [method](std::string_view d) { return method.starts_with(d); })) return false;
    const Json* request = carried_request(params);
    if (!request || !request->is_object()) return true;
    const auto kind = request->find("kind");
    return kind == request->end() || *kind != "socketio";
}

}  // namespace tavrel::app
