#pragma once
// A WebSocket, Socket.IO or gRPC request sent as one step of a request run ("http.send", the
// collection runner): the connection opens, the request's message scripts work on its traffic, and
// once the traffic has settled it closes. The answer is the handshake's response head with the
// messages exchanged as its body (a JSON array), the on-connect steps' and message scripts' tests
// and their lines.
//
// A gRPC request makes its call once: its services come from its .proto files (compiled on the
// blocking pool) or from server reflection, the body goes out as the request message (a method
// that takes one message then closes its side), then the on-connect steps run, and the replies
// are read until the call ends. Reading stops after `max_log_messages` messages, `max_log_bytes`
// of them, or the request's time-out (60 s when it has none); a call that sent nothing back by
// then fails with "No answer within {}". A wait step still waiting when the call ends fails with
// how it ended ("The call ended (OK)", "The call ended (NOT_FOUND: gone)"). The answer maps
// the gRPC status to an HTTP one, lists the metadata, trailers and "grpc-status" as headers, and
// carries the reply (a unary call) or the replies as a JSON array (a streaming one) as its body.
//
// The waits are fixed: at most 5 s for the scripts to handle what reached them, the close (a close
// frame with code 1000, or the Socket.IO connection let go), at most 2 s for the connection to
// end, and at most 5 s more for the scripts to finish, after which they are stopped.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/live/message_log.hpp"
#include "api/live/message_script.hpp"
#include "api/results/rows.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "engine/grpc/schema.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "engine/http/tls.hpp"
#include "engine/live/session.hpp"
#include "engine/live/ws_session.hpp"
#include "workspace/model/request.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/vars/render.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::api::live {

inline constexpr std::chrono::seconds scripts_idle_wait{5};
inline constexpr std::chrono::seconds connection_end_wait{2};
inline constexpr std::chrono::seconds scripts_final_wait{5};
inline constexpr std::chrono::seconds grpc_default_read_limit{60};

// What the send gathered beside its response.
struct LiveSendOutcome {
    std::vector<results::TestResult> tests;
    std::vector<std::string> lines;  // the exchange's own lines, then the message scripts' texts
    std::size_t own_lines = 0;       // how many of `lines` are the exchange's own
};

struct LiveSend {
    workspace::RequestKind kind = workspace::RequestKind::websocket;
    engine::http::EngineRequest request;  // rendered: URL and headers
    std::optional<workspace::render::SocketIoCall> socketio;
    workspace::SocketIoOptions socketio_options;
    workspace::WebSocketOptions websocket_options;  // saved messages and on-connect steps
    workspace::ResolveContext values;               // what saved messages are rendered with
    engine::http::ClientOptions options;
    engine::http::TlsConfigCache* tls = nullptr;    // outlives the send
    engine::http::CookieJar* jar = nullptr;         // may be null; outlives the send
    std::shared_ptr<MessageScriptContext> scripts;  // none: no message scripts
    std::shared_ptr<LiveSendOutcome> outcome;       // never null
    // gRPC: the method as typed ("package.Service/Method"), the request's options, the .proto files
    // to compile (none: server reflection) and the pool they compile on.
    std::string grpc_method;
    std::string grpc_body;  // the request message as saved; rendered with `values`
    workspace::GrpcOptions grpc_options;
    std::optional<engine::grpc::ProtoLoad> protos;
    boost::asio::thread_pool* blocking = nullptr;
};

// The messages as the response body lists them, oldest first: direction, size, timestamp (null
// when not finite), the Socket.IO "event", then "text" or "base64", as a JSON array written with
// two-space indentation.
std::string message_log_json(const std::vector<LiveMessage>& messages);

// "Message scripts were still running when the request ended".
inline constexpr std::string_view scripts_still_running = "Message scripts were still running when the request ended";

// The pumps of a connection a send opened: each event goes to the log, then a message to the
// message scripts (when there are any); they stop after the close or when the events end, and the
// log then gets the close reason "The connection closed" unless it holds one already.
core::Task<void> ws_quiet_pump(engine::live::WsEventReceiver& events, MessageLog& log,
                               const MessageScriptHandle* scripts);
core::Task<void> socket_quiet_pump(engine::live::EventReceiver& events, MessageLog& log,
                                   const MessageScriptHandle* scripts);

// Fails like the HTTP client (its error kinds); "The Socket.IO handshake gave no answer" when a
// Socket.IO connection produced no handshake response; for gRPC, the schema, method lookup and
// call failures with their own texts.
core::Task<engine::http::Result<engine::http::HttpResponse>> send_live_request(LiveSend send);

}  // namespace tavrel::api::live
