#pragma once
// The open live connections of one `Api`: a map of the WebSocket connections and one of the
// socket connections (TCP, UDP, MQTT, Socket.IO), each by the connId its opener chose and behind
// a lock of its own, the live gRPC calls by session id, and the running file streams. The ws.* methods reach only WebSocket entries and the socket.* methods only socket
// ones, so one connId may name one of each, and closing or reopening one leaves the other open.
// Every connect takes a new generation from one counter; whatever works in the background for a
// connection (its pump, on-connect steps, periodic senders, script replies, a file stream) acts
// only while the entry still carries its generation, so leftovers of an older connection never
// touch a newer one under the same connId.
//
// A map's mutex is held for one lookup, insertion, removal or non-waiting queue operation, never
// across an await, never with the other map's, and never together with the file streams' lock (a
// close stops the file stream first, then takes the map's).
#include <atomic>
#include <cstdint>
#include "core/expected.hpp"
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/error.hpp"
#include "api/live/message_log.hpp"
#include "api/live/status.hpp"
#include "api/send/registry.hpp"
#include "core/runtime/cancel.hpp"
#include "engine/live/session.hpp"
#include "engine/live/ws_session.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/outgoing.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::engine::grpc {
class GrpcCall;
}

namespace tavrel::api::live {

using core::runtime::CancelToken;

inline constexpr std::string_view socket_not_connected = "Not connected";
inline constexpr std::string_view ws_not_connected = "WebSocket is not connected";

// The wire a connection speaks: it picks the entry's sender and the methods that reach it.
enum class LiveWire : std::uint8_t { websocket, socket };

// One open (or opening) connection.
struct LiveConnection {
    CancelToken stop;                    // ends the driver at once
    std::shared_ptr<LiveStatus> status;  // shared with the pump and file streams
    CancelToken steps;                   // parent of on-connect steps, periodic senders, message scripts
    std::uint64_t generation = 0;
    // The sending side of the connection's outgoing queue; none until the connection is open.
    // A socket entry fills `outgoing`, a WebSocket one `ws_outgoing`.
    std::optional<engine::live::CommandSender> outgoing;
    std::optional<engine::live::WsSession> ws_outgoing;
    std::optional<CancelToken> repeat;  // the periodic sender started by the repeat methods
    workspace::RequestKind kind = workspace::RequestKind::websocket;
    std::shared_ptr<MessageLog> log;  // the connection's message log

    bool open() const { return outgoing.has_value() || ws_outgoing.has_value(); }
};

// One live gRPC call of "grpc.start", by its session id: its tokens, the number of the start that
// made the entry, and the call once it is open.
struct GrpcSession {
    CancelToken cancel;        // also held by the running-request registry
    CancelToken steps_cancel;  // the on-connect steps and their periodic senders
    std::uint64_t generation = 0;
    std::shared_ptr<engine::grpc::GrpcCall> call;  // none while the call is being opened
};

class LiveRegistry {
public:
    // Lookups by a `std::string_view` copy no text.
    struct IdHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
    };
    // The connections of one wire by connId, behind a lock of their own.
    struct Map {
        std::mutex mu;
        std::unordered_map<std::string, LiveConnection, IdHash, std::equal_to<>> entries;
    };
    // The WebSocket connections, and the socket ones (TCP, UDP, MQTT, Socket.IO).
    Map websockets;
    Map sockets;
    Map& map_of(LiveWire wire) { return wire == LiveWire::websocket ? websockets : sockets; }
    // The wires by the names their methods use: `find(reg.socket_connections, id)`.
    static constexpr LiveWire ws_connections = LiveWire::websocket;
    static constexpr LiveWire socket_connections = LiveWire::socket;
    // Running file streams by connId (number, token): a close or reconnect of the connId stops it.
    send::RunRegistry file_streams;
    // The live gRPC calls by session id, behind a lock of their own; `next` numbers the starts.
    struct GrpcSessions {
        std::mutex mu;
        std::unordered_map<std::string, GrpcSession, IdHash, std::equal_to<>> entries;
        std::uint64_t next = 0;
    };
    GrpcSessions grpc_sessions;

    // The next value of the connection counter (also numbers file streams).
    std::uint64_t next_generation() { return counter_.fetch_add(1) + 1; }

    // Inserts `c` under `id`; an entry already there has its `stop` and `steps` cancelled and its
    // file stream stopped, and is dropped.
    void insert_replacing(LiveWire wire, const std::string& id, LiveConnection c);
    // Removes the entry of `id` only when it carries `generation`; true when it did.
    bool remove_own(LiveWire wire, const std::string& id, std::uint64_t generation);
    // Runs `f(LiveConnection*)` under the map's lock, with the entry of `id` or null. Never await.
    template <class F>
    auto with_entry(LiveWire wire, std::string_view id, F&& f) {
        auto& map = map_of(wire);
        std::lock_guard lock(map.mu);
        auto it = map.entries.find(id);
        return f(it == map.entries.end() ? nullptr : &it->second);
    }
    // A copy of the entry (its tokens, status and log are shared).
    std::optional<LiveConnection> find(LiveWire wire, const std::string& id);

    // Queues a message on a socket connection ("notFound", "Not connected" when there is no open
    // entry or its generation differs from `expected`; "network" with the engine's text when the
    // engine refuses the message).
    std::expected<void, ApiError> send(const std::string& id, std::optional<std::uint64_t> expected,
                                       workspace::SocketOutgoing message);
    // The WebSocket twin ("WebSocket is not connected").
    std::expected<void, ApiError> send_ws(const std::string& id, std::optional<std::uint64_t> expected,
                                          workspace::WsOutgoing message);

    // Stops the file stream under `id`, if any.
    void stop_file_stream(const std::string& id) { file_streams.cancel(id); }
    // Closes a socket connection: its file stream stops, the entry goes, its tokens are cancelled.
    void close_socket(const std::string& id);
    // Closes a WebSocket: steps stop; an open one gets a close message (the pump removes the entry
    // after the closing handshake); one still opening is cancelled and removed at once.
    void close_ws(const std::string& id, std::optional<std::uint16_t> code, std::optional<std::string> reason);

    // Starts a periodic sender slot on an open entry: a child of `steps` stored as `repeat` (the
    // one there before is cancelled). None when `id` has no open entry.
    struct RepeatSlot {
        CancelToken token;
        std::uint64_t generation = 0;
        workspace::RequestKind kind{};
    };
    std::optional<RepeatSlot> start_repeat(LiveWire wire, const std::string& id);
    // Cancels and drops the entry's `repeat`, if any.
    void stop_repeat(LiveWire wire, const std::string& id);

    // Program exit: every connection and file stream is cancelled and dropped.
    void close_all();

private:
    std::atomic<std::uint64_t> counter_{0};
};

// The application object's registry.
LiveRegistry& live_registry(session::Core& api);

// The same operations by the application object, as the rpc methods and agent tools call them.
std::expected<void, ApiError> send_socket_message(session::Core& api, const std::string& id,
                                                  std::optional<std::uint64_t> expected,
                                                  workspace::SocketOutgoing message);
std::expected<void, ApiError> send_ws_message(session::Core& api, const std::string& id,
                                              std::optional<std::uint64_t> expected, workspace::WsOutgoing message);
void close_live_connection(session::Core& api, const std::string& id);
void close_ws_connection(session::Core& api, const std::string& id, std::optional<std::uint16_t> code,
                         std::optional<std::string> reason);

// Renders `{{ }}` references of messages sent on live connections with the open workspace's
// variables as they stood when it was made; dynamic values are produced afresh by each render.
// Without an open workspace it returns texts unchanged.
struct TextRenderer {
    std::function<std::string(std::string_view)> render;
};
std::shared_ptr<const TextRenderer> workspace_context(session::Core& api);
// The renderer that returns texts unchanged.
std::shared_ptr<const TextRenderer> verbatim_renderer();

}  // namespace tavrel::api::live
