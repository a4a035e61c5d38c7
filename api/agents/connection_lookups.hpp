#pragma once
// The live connections that AI agents opened, kept per application object by connection id, and
// the lookups the connection tools share. A connection is found only by the agent session that
// opened it; another session's id answers exactly like an id that names nothing. The registry's
// lock is held for one lookup or update, never across an await, and it is taken before a
// connection log's own lock, never the other way round.
#include <atomic>
#include <cstdint>
#include "core/expected.hpp"
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/agents/secret_carriage.hpp"
#include "api/agents/tool.hpp"
#include "api/live/message_log.hpp"
#include "api/session/redaction.hpp"
#include "core/runtime/cancel.hpp"
#include "workspace/model/connection_options_messages.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// At most this many open connections per agent session.
inline constexpr std::size_t max_agent_connections = 64;
// Closed connections an agent keeps readable; older ones go at its next open.
inline constexpr std::size_t kept_closed_connections = 9;

struct AgentConnection {
    std::string owner;  // the opening session's id
    workspace::RequestKind kind = workspace::RequestKind::websocket;
    std::vector<workspace::SavedMessage> saved_messages;
    std::string mqtt_topic;
    bool retain = false;
    std::uint8_t qos = 0;
    std::shared_ptr<live::MessageLog> log;  // the live state the agent reads: log, close reason, own redactions
    std::uint64_t sequence = 0;
    std::uint64_t read_cursor = 0;  // the newest id reported to the agent
    // Where the connection went (its rendered URL): a message that fills in a secret is asked
    // about for these places as a request would be.
    std::vector<Endpoint> targets;
    // Closes the connection when its session ends. Dropping it waits for a close running on
    // another thread, and that close takes `AgentConnections::mu`: an entry leaves the map under
    // the lock but is destroyed after it.
    core::runtime::CancelRegistration on_disconnect;
};

struct AgentConnections {
    std::mutex mu;
    std::map<std::string, AgentConnection> entries;
    std::atomic<std::uint64_t> counter{0};

    std::uint64_t next_number() { return counter.fetch_add(1); }
};

// The application object's registry (made on first use, gone with the object).
std::shared_ptr<AgentConnections> agent_connections(session::Core& api);

struct FoundConnection {
    std::string id;
    workspace::RequestKind kind = workspace::RequestKind::websocket;
    std::shared_ptr<live::MessageLog> log;
};

// The caller's connection named by the string "connectionId" of the arguments; otherwise Invalid
// "No connection '{}' of yours; open_connection opens one" (the empty text for a missing or
// non-text id).
std::expected<FoundConnection, ToolError> connection_from_args(session::Core& api, const ToolCall& call);

// Sets the read cursor of the entry `id`; nothing when there is none.
void set_read_cursor(session::Core& api, const std::string& id, std::uint64_t message_id);
// Raises it to `message_id` when that is larger; nothing when there is no entry.
void raise_read_cursor(session::Core& api, const std::string& id, std::uint64_t message_id);
// The read cursor of the entry `id`, 0 when there is none.
std::uint64_t read_cursor(session::Core& api, const std::string& id);

// The redactions of what a connection shows an agent: its own, then every secret of the user it
// lacks, longest first. Secrets that cannot be gathered leave the connection's own list (the
// call runner then withholds the result).
session::RedactionList connection_redactions(session::Core& api, const live::MessageLog& log);

// A copy of the first saved message named exactly `name` of the connection `id`; Invalid "The
// request has no saved message named '{}'" otherwise.
std::expected<workspace::SavedMessage, ToolError> find_saved_message(session::Core& api, const std::string& id,
                                                                     const std::string& name);

}  // namespace tavrel::api::agents
