#pragma once
// What each wire brings to the one live driver (driver.cpp), which runs the life of every
// connection held open across rpc calls the same way: the entry is registered under its connId
// with a new generation, the request is prepared (pre-request scripts, variables, folders, auth,
// cookies) and opened through the one opener, raced against the entry's stop token; the attempt
// goes to the console; the sender joins the entry; the message scripts start; the pump carries
// every engine event to the scripts, the console, the status, the message log and the front end,
// in engine order, until the close, and then takes the entry out again while it is still its own;
// the on-connect steps run beside it. A wire names its entries, its connection and events, its
// texts and front-end events, and how a script's or a step's message goes out on it.
#include <chrono>
#include <cstdint>
#include "core/expected.hpp"
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "api/error.hpp"
#include "api/live/message_log.hpp"
#include "api/live/opener.hpp"
#include "api/live/registry.hpp"
#include "api/live/scripts.hpp"
#include "api/live/shared.hpp"
#include "api/live/status.hpp"
#include "api/results/send.hpp"
#include "api/send/connect_log.hpp"
#include "api/send/console.hpp"
#include "engine/http/response.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
class EventSink;
}  // namespace tavrel::api

namespace tavrel::api::live {

// What the pump of a connection works with.
struct PumpState {
    std::weak_ptr<session::Core> api;
    std::shared_ptr<EventSink> sink;
    std::string conn_id;
    std::shared_ptr<LiveStatus> status;
    std::shared_ptr<MessageLog> log;
    CancelToken steps;
    std::uint64_t generation = 0;
    std::shared_ptr<MessageScriptRunner> runner;
    send::Console console;
};

// The on-connect steps a request runs once it is open, with the saved messages they name.
struct ConnectPlan {
    std::vector<workspace::SavedMessage> messages;
    std::vector<workspace::ConnectStep> on_connect;
};

// A WebSocket: ws.* entries, "WebSocket is not connected", "ws" events.
struct WsWire {
    static constexpr LiveWire wire = LiveWire::websocket;
    static constexpr std::string_view not_connected = ws_not_connected;
    static constexpr auto slot = &LiveConnection::ws_outgoing;
    using Connection = engine::live::WsConnection;
    using Event = engine::live::WsEvent;
    using Outgoing = workspace::WsOutgoing;
    using Result = results::HandshakeResult;

    static workspace::RequestKind entry_kind(const workspace::Request& request);
    static LiveNotice notice(std::shared_ptr<EventSink> sink, std::string conn_id);
    static workspace::RequestKind token_kind(const workspace::Request& request,
                                             const workspace::render::RenderedRequest& rendered);
    static LiveOpen open_request(const workspace::Request& request, ResolvedLive& resolved,
                                 engine::http::EngineRequest engine_request, std::stop_token stop);
    static core::Task<engine::http::Result<Connection>> open(LiveOpen open, engine::http::ClientOptions options,
                                                             engine::http::TlsConfigCache& tls,
                                                             engine::http::CookieJar* jar);
    static ApiError open_failure(const engine::http::EngineError& error);
    static send::LiveConnectOutcome outcome(const Connection& c);
    static Result result(const Connection& c, std::vector<std::string> unresolved);
    // One engine event to the scripts, console, status, log and front end; true for the close.
    static bool on_event(PumpState& p, const Event& event);
    // A message script's reply (a text frame; the event name has no place on a WebSocket).
    static Outgoing script_message(std::optional<std::string> event, std::string text);
    static std::expected<void, ApiError> queue(LiveRegistry& reg, const std::string& id,
                                               std::optional<std::uint64_t> generation, Outgoing message);
    static std::optional<ConnectPlan> connect_steps(const workspace::Request& request);
    static std::expected<Outgoing, std::string> saved_outgoing(const workspace::SavedMessage& m,
                                                               const TextRenderer& renderer);
    static void start_periodic(boost::asio::any_io_executor ex, std::shared_ptr<session::Core> api, std::string conn_id,
                               std::uint64_t generation, workspace::SavedMessage message,
                               std::chrono::milliseconds every, CancelToken token);
};

// A socket (TCP, UDP, MQTT, Socket.IO, a GraphQL subscription): socket.* entries with the
// request's kind, "Not connected", "socket" events. Only a Socket.IO request has on-connect steps.
struct SocketWire {
    static constexpr LiveWire wire = LiveWire::socket;
    static constexpr std::string_view not_connected = socket_not_connected;
    static constexpr auto slot = &LiveConnection::outgoing;
    using Connection = engine::live::SocketSession;
    using Event = engine::live::SessionEvent;
    using Outgoing = workspace::SocketOutgoing;
    using Result = results::SocketConnectResult;

    static workspace::RequestKind entry_kind(const workspace::Request& request);
    static LiveNotice notice(std::shared_ptr<EventSink> sink, std::string conn_id);
    // A GraphQL subscription opens with an HTTP head whatever the request's kind says.
    static workspace::RequestKind token_kind(const workspace::Request& request,
                                             const workspace::render::RenderedRequest& rendered);
    static LiveOpen open_request(const workspace::Request& request, ResolvedLive& resolved,
                                 engine::http::EngineRequest engine_request, std::stop_token stop);
    static core::Task<engine::http::Result<Connection>> open(LiveOpen open, engine::http::ClientOptions options,
                                                             engine::http::TlsConfigCache& tls,
                                                             engine::http::CookieJar* jar);
    // A request the engine cannot open as a socket is the caller's mistake, not the network's.
    static ApiError open_failure(const engine::http::EngineError& error);
    static send::LiveConnectOutcome outcome(const Connection& c);
    static Result result(const Connection& c, std::vector<std::string> unresolved);
    static bool on_event(PumpState& p, const Event& event);
    // A message script's reply: an emit of its event ("message" without one) with its text as the arguments.
    static Outgoing script_message(std::optional<std::string> event, std::string text);
    static std::expected<void, ApiError> queue(LiveRegistry& reg, const std::string& id,
                                               std::optional<std::uint64_t> generation, Outgoing message);
    static std::optional<ConnectPlan> connect_steps(const workspace::Request& request);
    static std::expected<Outgoing, std::string> saved_outgoing(const workspace::SavedMessage& m,
                                                               const TextRenderer& renderer);
    static void start_periodic(boost::asio::any_io_executor ex, std::shared_ptr<session::Core> api, std::string conn_id,
                               std::uint64_t generation, workspace::SavedMessage message,
                               std::chrono::milliseconds every, CancelToken token);
};

}  // namespace tavrel::api::live
