#pragma once
// The parts every live driver (WebSocket, socket) shares around its own wire: the connection's
// entry in the registry, the open raced against the connection's stop token, the sender attached
// once the connection is open, and the pump that carries engine events until the connection ends
// and then takes the entry out again. Each protocol brings its own events and messages.
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "api/live/message_log.hpp"
#include "api/live/registry.hpp"
#include "api/live/scripts.hpp"
#include "api/live/status.hpp"
#include "api/send/console.hpp"
#include "core/task.hpp"
#include "workspace/model/common.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
class EventSink;
}  // namespace tavrel::api

namespace tavrel::api::live {

// What a driver keeps of the entry it registered.
struct RegisteredConnection {
    CancelToken stop;
    CancelToken steps;
    std::uint64_t generation = 0;
    std::shared_ptr<LiveStatus> status;
    std::shared_ptr<MessageLog> log;
};

// Registers a fresh entry for `conn_id` in `map` (replacing one already there) with a new
// generation, `kind` and `log`.
RegisteredConnection register_connection(LiveRegistry& reg, LiveRegistry::Map& map, const std::string& conn_id,
                                         workspace::RequestKind kind, std::shared_ptr<MessageLog> log);

// Runs `work` until it ends or `stop` is cancelled; true when the stop came first (the work is
// then cancelled).
core::Task<bool> stopped_first(core::Task<void> work, CancelToken stop);

// Gives the open connection's sender to the entry when it still carries `generation`; false when
// the entry went or was replaced meanwhile (the connection was closed while it opened).
template <class Sender>
bool attach_sender(LiveRegistry& reg, LiveRegistry::Map& map, const std::string& conn_id, std::uint64_t generation,
                   std::optional<Sender> LiveConnection::*slot, const Sender& sender) {
    return reg.with_entry(map, conn_id, [&](LiveConnection* c) {
        if (!c || c->generation != generation) return false;
        c->*slot = sender;
        return true;
    });
}

// The pump's state apart from the protocol's event receiver.
struct PumpState {
    std::weak_ptr<session::Core> api;
    std::shared_ptr<EventSink> sink;
    std::string conn_id;
    std::shared_ptr<LiveStatus> status;
    std::shared_ptr<MessageLog> log;
    CancelToken steps;
    std::uint64_t generation = 0;
    std::shared_ptr<MessageScriptRunner> runner;
    send::ConsoleContext console;
};

// The end of a pump: the status closes, the log gets "The connection closed" unless it holds a
// reason already, the steps stop, the entry goes from `map` when it is still this connection's,
// and the scripts are let go.
void end_pump(PumpState& p, LiveRegistry::Map LiveRegistry::*map);

// Carries every event of `events` to `on_event(state, event)` (which returns true for the
// connection's last event) until the last event or the end of the channel, then ends the pump.
template <class Receiver, class OnEvent>
core::Task<void> event_pump(PumpState p, Receiver events, OnEvent on_event, LiveRegistry::Map LiveRegistry::*map) {
    for (;;) {
        auto next = events.receive();
        auto ev = co_await std::move(next);
        if (!ev) break;
        const bool last = on_event(p, *ev);
        if (last) break;
    }
    end_pump(p, map);
}

}  // namespace tavrel::api::live
