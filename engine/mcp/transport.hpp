#pragma once
// Where an MCP session meets its transport: two unbounded queues (whole JSON-RPC messages out,
// `McpTransportEvent`s in), the record that opening a transport gives, and the header state the
// Streamable HTTP transport shares with the session. Transports never pair answers with requests;
// the session does that by id.
//
// A transport ends when every sender of its outgoing queue is gone: it then runs its own ending
// (a started program is stopped, an HTTP session is deleted) and puts one closing event in.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/header.hpp"
#include "core/json/json.hpp"
#include "core/runtime/channel.hpp"
#include "core/task.hpp"
#include "engine/mcp_sse/sender.hpp"

namespace tavrel::engine::mcp {

using McpTransportEvent = mcp_sse::McpTransportEvent;
using EventKind = McpTransportEvent::Kind;
using OutgoingSender = core::runtime::Sender<Json>;
using OutgoingReceiver = core::runtime::Receiver<Json>;
using IncomingSender = core::runtime::Sender<McpTransportEvent>;
using IncomingReceiver = core::runtime::Receiver<McpTransportEvent>;

// Waits `d` on the caller's executor (a leg of an `||` race).
core::Task<void> sleep_for(std::chrono::steady_clock::duration d);

inline McpTransportEvent message_event(Json value) { return {EventKind::message, std::move(value), {}}; }
inline McpTransportEvent text_event(EventKind kind, std::string text) { return {kind, {}, std::move(text)}; }

// The session id a Streamable HTTP server hands out and the protocol version the session agreed
// on; each under its own lock, held only to copy or replace it.
class McpHttpHeaders {
public:
    std::optional<std::string> session_id() const;
    void set_session_id(std::string id);
    std::optional<std::string> protocol_version() const;
    // An empty text leaves a stored version unchanged.
    void set_protocol_version(std::string_view version);
    // `base`, then "Mcp-Session-Id" and "MCP-Protocol-Version" when known.
    core::http::Headers request_headers(const core::http::Headers& base) const;

private:
    mutable std::mutex session_mutex_;
    std::optional<std::string> session_id_;
    mutable std::mutex version_mutex_;
    std::optional<std::string> protocol_version_;
};

struct McpChannel {
    OutgoingSender outgoing;
    IncomingReceiver inbound;
    std::string label;  // "stdio", "Streamable HTTP" or "HTTP+SSE"
    std::optional<std::uint32_t> pid;
    std::shared_ptr<McpHttpHeaders> session;  // Streamable HTTP only
};

}  // namespace tavrel::engine::mcp
