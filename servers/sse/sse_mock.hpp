#pragma once
// A mock event stream: every client that opens it with GET gets the configured events one after
// another at the configured interval, optionally repeating or closing after the last, with
// comment keepalives every 15 s. A client that reconnects with Last-Event-ID resumes after that
// event. Each stream is a connection of its own in the log (open, one data entry per event,
// close with its reason); the user can push events to it or close it while it runs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "servers/core/connections.hpp"
#include "servers/core/definition.hpp"
#include "servers/core/stop.hpp"
#include "servers/core/traffic.hpp"
#include "servers/http/message.hpp"
#include "workspace/model/server_outgoing.hpp"

namespace tavrel::servers::sse {

// An event the user pushes to a stream; its data is rendered when the stream sends it.
struct PushedEvent {
    std::string event, data, id;
};

struct SseState {
    SseState(std::shared_ptr<DefinitionChannel> def, ServerEvents ev, StopToken server_stop)
        : definition(std::move(def)), events(std::move(ev)), stop(std::move(server_stop)) {}
    std::shared_ptr<DefinitionChannel> definition;
    ServerEvents events;
    StopToken stop;
    ConnectionTable<PushedEvent> streams;  // the open streams by connection number
};

http::Service sse_service(std::shared_ptr<SseState> state);
core::Task<http::ServiceResult> handle_sse_request(http::ServerRequest request, http::RequestContext context,
                                                   std::shared_ptr<SseState> state);

// The user's messages: to one stream (`conn`) or to every open stream.
std::expected<std::uint64_t, std::string> send_to_streams(SseState& state, std::optional<std::uint64_t> conn,
                                                          const workspace::OutgoingMessage& message);
void close_stream(SseState& state, std::uint64_t conn);

// The wire form of one event block.
std::string format_sse_event(std::string_view event, std::string_view data, std::string_view id);

}  // namespace tavrel::servers::sse
