#pragma once
// Internal to the Socket.IO mock: the server's shared state and one client session, shared by
// the HTTP handler, the WebSocket transport, the session task, rule replies, the schedule and
// the user's commands. Every lock is held for one short step; the orders are sessions before
// namespaces, and ws before queue.
#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/runtime/channel.hpp"
#include "engine/socketio/packet.hpp"
#include "formats/match/text_matcher.hpp"
#include "servers/socketio/socketio.hpp"

namespace tavrel::servers::socketio {

using EnginePacket = engine::socketio::EngineIoFrame;
using engine::socketio::SocketIoPacket;
using engine::socketio::SocketIoPacketType;

// The bounded outgoing channel of one WebSocket transport (the session sends, the transport
// writes).
class WsOutbox {
public:
    enum class Push { queued, full, closed };
    Push try_push(EnginePacket packet);
    // Ends the channel for the sender side: later pushes fail and the transport ends.
    void close();
    enum class Poll { value, empty, closed };
    Poll poll(std::optional<EnginePacket>& out);
    core::Task<bool> wait() { return bell_.wait(); }

private:
    std::mutex mutex_;
    std::deque<EnginePacket> queue_;
    bool closed_ = false;
    core::runtime::Doorbell bell_;
};

class SioSession {
public:
    std::string sid;
    std::string peer;
    core::runtime::Sender<EnginePacket> inbound;
    StopToken cancel;
    std::uint64_t conn_id = 0;

    std::mutex queue_mutex;
    std::deque<EnginePacket> queue;  // waiting for the next long-poll
    core::runtime::Doorbell notify;
    std::mutex ws_mutex;
    std::shared_ptr<WsOutbox> ws;  // set while a WebSocket carries the session
    std::mutex namespaces_mutex;
    std::set<std::string> namespaces;
    std::mutex reason_mutex;
    std::optional<std::string> close_reason;
    std::atomic<bool> polling{false};  // a long-poll is pending

    // Queues one packet for the client without waiting (also while the session closes, so that a
    // long-poll can still fetch it); the refusal text when it cannot: the WebSocket's channel is
    // full or closed, or 256 packets wait for a long-poll.
    std::expected<void, std::string> send_packet(EnginePacket packet);
    // The packet's frames in order; stops at the first refusal.
    std::expected<void, std::string> emit(SocketIoPacket packet);
    // Keeps the first reason and ends the session.
    void close(std::string reason);
    bool joined(const std::string& nsp);
    std::vector<std::string> joined_namespaces();
    // DISCONNECT for every joined namespace, the Engine.IO close, then "closed by you".
    void disconnect_by_user();
    std::string refusal() const;

private:
    // With ws_mutex held.
    std::expected<void, std::string> push_locked(EnginePacket packet);
};

using SessionPtr = std::shared_ptr<SioSession>;

// The number of a server's session, reply and schedule tasks still running. A task keeps its
// `Held` (a copyable share) until it ends.
class TaskCount {
public:
    using Held = std::shared_ptr<void>;
    Held hold();
    // Completes when no task runs.
    core::Task<void> none_running();

private:
    std::shared_ptr<std::atomic<std::size_t>> running_ = std::make_shared<std::atomic<std::size_t>>(0);
};

struct SioServer {
    boost::asio::any_io_executor executor;
    std::shared_ptr<DefinitionChannel> definition;
    ServerEvents events;
    StopToken stop;
    std::size_t max_sessions = 0;
    SioPingWindow ping;
    TaskCount tasks;

    std::mutex sessions_mutex;
    std::unordered_map<std::string, SessionPtr> sessions;

    // The compiled rule matchers of the last snapshot an event met.
    std::mutex matchers_mutex;
    DefinitionShare matchers_for;
    std::shared_ptr<const std::vector<formats::match::SocketIoRuleMatcher>> matchers;

    SioServer(boost::asio::any_io_executor ex, std::shared_ptr<DefinitionChannel> def, ServerEvents ev, StopToken st,
              SioPingWindow window);

    SessionPtr session(std::string_view sid);
    // Open sessions that joined `nsp`.
    std::vector<SessionPtr> select_sessions(const std::string& nsp);
    SessionPtr session_for_connection(std::uint64_t conn);
    // Sends one event and logs it; the refusal text otherwise (not logged).
    std::expected<void, std::string> emit_to_session(SioSession& session, const std::string& nsp,
                                                     std::string_view event, std::vector<Json> args);
    // Sends one acknowledgement and logs it, or logs its refusal.
    void send_ack(SioSession& session, const std::string& nsp, std::uint64_t id, std::vector<Json> args);
    std::shared_ptr<const std::vector<formats::match::SocketIoRuleMatcher>> rule_matchers(const DefinitionShare& def);
};

// Opens a session (none when the server holds its most sessions): in the table, logged as
// opened, its task started. `ws` set: the session is carried by that WebSocket from the start.
SessionPtr new_session(const std::shared_ptr<SioServer>& server, const std::string& peer, std::shared_ptr<WsOutbox> ws);

// One complete Socket.IO packet from the client.
void handle_sio_packet(const std::shared_ptr<SioServer>& server, const SessionPtr& session, SocketIoPacket packet);

// The rules mode's answer to an event: starts the first matching rule's reply.
void answer_by_rules(const std::shared_ptr<SioServer>& server, const SessionPtr& session, const std::string& nsp,
                     SioEvent event, std::optional<std::uint64_t> ack_id, const DefinitionShare& def);

// "" for "/", else the namespace and a blank.
std::string namespace_prefix(const std::string& nsp);

}  // namespace tavrel::servers::socketio
