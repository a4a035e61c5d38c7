#pragma once
// The one table of the rpc methods the dispatcher answers: each whole name, what serves it, and
// how the rest of the application treats it (whether an AI agent's tool may call it, whether it
// only reads). The dispatcher routes by it, the agent gate's allow-list and the course's
// read-only methods are read from it; a name missing here is "Unknown method '<name>'".
#include <cstdint>
#include <span>
#include <string_view>

#include "api/domain/route.hpp"

namespace tavrel::api {

// Whether and how a method is served inside an agent's work (api/agents/gate.cpp).
enum class AgentReach : std::uint8_t {
    not_served,  // refused: "'<method>' is not available to AI agents"
    local,       // no host is contacted and no file is read by name: served as the front end's call
    carried,     // the context goes with the work (its hook sees every host; files are read as approved)
};

// What answers a method: the route table of a method file, looked up by the whole name, or the
// sub-dispatcher of its domain, which matches the verb itself. Exactly one is set.
struct MethodServer {
    std::span<const Route> (*routes)() = nullptr;
    Handler domain = nullptr;
};

struct MethodEntry {
    std::string_view name;
    MethodServer server;
    AgentReach agent = AgentReach::not_served;
    // Only reads: never counted as a learner's action while a lab runs (api/academy/observation.cpp).
    bool read_only = false;
};

// Every method, grouped by domain.
std::span<const MethodEntry> method_table();

// The entry of that whole name (compared case-sensitively), or none.
const MethodEntry* find_method_entry(std::string_view name);

}  // namespace tavrel::api
