#pragma once
// Where the desktop program runs a call from the page.
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::app {

// True for the calls whose work is one conversation (a send, a live connection and what it sends,
// an MCP or gRPC session, a DNS query): each runs on a lane of the runtime, where the connection
// it opens stays from start to end. The other calls (servers, runs, load tests, workspace and
// file work) run on the shared context, where the many connections of a server spread over its
// threads. A Socket.IO session too runs on its lane: each of its events passes three tasks (the
// WebSocket's, the pump and the session task), which there hand each event on without waking
// another thread. `params` is not looked at: the method alone decides.
bool runs_on_a_lane(std::string_view method, const Json& params);

}  // namespace tavrel::app
