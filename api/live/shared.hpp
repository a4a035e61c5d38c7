#pragma once
// What the WebSocket, socket and gRPC drivers share: rendering a live request before it connects and
// the logging of a connection's events in its message log (a connect attempt's console entry is
// `send::log_live_connect`, api/send/connect_log.hpp).
#include <chrono>
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/error.hpp"
#include "api/live/message_log.hpp"
#include "api/send/console.hpp"
#include "core/http/header.hpp"
#include "engine/grpc/call.hpp"
#include "engine/http/response.hpp"
#include "engine/live/session.hpp"
#include "engine/live/ws_session.hpp"
#include "workspace/model/request.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::live {

struct ResolvedLive {
    workspace::render::RenderedRequest rendered;  // unresolved names in `rendered.unresolved`
    send::Redactions redactions;                  // the workspace's secrets
    workspace::ResolveContext vars;               // the layers it was rendered with
};

// Renders a live request with the folder chain of `path` (`folders`, when the caller read it
// already; else read now), the workspace's variables (with this machine's local values) and the
// variables a pre-request script set, laid over them. A name left in the URL fails; names left
// elsewhere travel in `unresolved`. Work for an AI agent (`for_agent`) reads files only inside the
// workspace.
std::expected<ResolvedLive, ApiError> resolve_live_request(session::Core& api, const workspace::Workspace& ws,
                                                           const workspace::Request& request,
                                                           const std::optional<std::string>& path,
                                                           const std::optional<workspace::VariableLayer>& script_vars,
                                                           const std::vector<workspace::FolderMeta>* folders,
                                                           bool for_agent);

// A peer may echo what the request carried (a token, a cookie): a log that keeps secrets of its
// own hides the sensitive header values of the request as it goes out, authentication included.
void hide_sensitive_headers(MessageLog& log, const core::http::Headers& headers);

// The message log's part of a connection's events.
void log_ws_event(MessageLog& log, const engine::live::WsEvent& event);
void log_socket_event(MessageLog& log, const engine::live::SessionEvent& event);
// A gRPC call's item: a message is logged, the end sets the close reason ("The call ended (OK)",
// "The call ended ({name}: {message})" or "The call ended ({name})"); other items leave no trace.
void log_grpc_stream_item(MessageLog& log, const engine::grpc::GrpcCallEvent& item);
// "Closed" or "The server closed the connection", then " (code {} · {})", " (code {})" or ": {}".
std::string ws_close_reason(const engine::live::WsClosed& closed);

}  // namespace tavrel::api::live
