#include "api/live/shared.hpp"

#include <fmt/format.h>

#include "api/session/core.hpp"
#include "api/live/registry.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "api/session/redaction.hpp"
#include "core/text/trim.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api::live {

namespace http = engine::http;
namespace el = engine::live;
using workspace::RequestKind;

std::expected<ResolvedLive, ApiError> resolve_live_request(session::Core& api, const workspace::Workspace& ws_in,
                                                           const workspace::Request& request,
                                                           const std::optional<std::string>& path,
                                                           const std::optional<workspace::VariableLayer>& script_vars,
                                                           const std::vector<workspace::FolderMeta>* folders,
                                                           bool for_agent) {
    auto ws = ws_in;
    auto scope = send::send_scope(api, ws);
    ws.meta = std::move(scope.meta);
    auto ctx = std::move(scope.context);
    if (script_vars) ctx.layers.insert(ctx.layers.begin(), *script_vars);
    const auto settings = api.settings_snapshot(for_agent);
    auto rendered = send::render_saved_request(ws, settings.files_outside_workspace, ctx, request, path, folders);
    if (!rendered) return std::unexpected(rendered.error());
    return ResolvedLive{std::move(*rendered), scope.redactions, std::move(ctx)};
}

std::string ws_close_reason(const el::WsClosed& c) {
    std::string out = c.by_client ? "Closed" : "The server closed the connection";
    if (c.code) {
        if (!c.reason.empty()) out += fmt::format(" (code {} \u00b7 {})", *c.code, c.reason);
        else out += fmt::format(" (code {})", *c.code);
    } else if (!c.reason.empty()) {
        out += ": " + c.reason;
    }
    return out;
}

void hide_sensitive_headers(MessageLog& log, const core::http::Headers& headers) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.reserve(headers.size());
    for (const auto& h : headers) rows.emplace_back(h.name, h.value);
    session::RedactionList sensitive;
    session::add_header_redactions(sensitive, rows);
    if (!sensitive.empty()) log.add_redactions(sensitive);
}

void log_ws_event(MessageLog& log, const el::WsEvent& event) {
    if (const auto* m = std::get_if<http::WsMessage>(&event)) {
        if (m->kind != http::WsMessageKind::text && m->kind != http::WsMessageKind::binary) return;
        LiveMessage lm;
        lm.text = m->text;
        lm.base64 = m->base64;
        lm.size = m->size;
        lm.timestamp = m->timestamp;
        lm.direction = m->incoming ? direction_received : direction_sent;
        log.append(std::move(lm));
    } else if (const auto* c = std::get_if<el::WsClosed>(&event)) {
        log.set_close_reason(ws_close_reason(*c));
    }
}

void log_socket_event(MessageLog& log, const el::SessionEvent& event) {
    if (const auto* m = std::get_if<el::SessionMessage>(&event)) {
        LiveMessage lm;
        lm.text = m->text;
        lm.base64 = m->base64;
        lm.event = m->topic;
        lm.detail = m->detail;
        lm.size = m->size;
        lm.timestamp = m->timestamp;
        lm.direction = m->incoming ? direction_received : direction_sent;
        log.append(std::move(lm));
    } else if (const auto* c = std::get_if<el::SessionClosed>(&event)) {
        std::string base = c->by_client ? "Closed" : "The connection closed";
        log.set_close_reason(c->reason.empty() ? base : fmt::format("{}: {}", base, c->reason));
    }
}

void log_grpc_stream_item(MessageLog& log, const engine::grpc::GrpcCallEvent& item) {
    namespace eg = engine::grpc;
    if (const auto* m = std::get_if<eg::GrpcMessageEvent>(&item)) {
        LiveMessage lm;
        lm.text = m->json;
        lm.size = m->size;
        lm.timestamp = m->at;
        lm.direction = m->received ? direction_received : direction_sent;
        log.append(std::move(lm));
    } else if (const auto* f = std::get_if<eg::GrpcFinishedEvent>(&item)) {
        const auto& st = f->status;
        if (st.code == 0) log.set_close_reason("The call ended (OK)");
        else if (st.message.empty()) log.set_close_reason(fmt::format("The call ended ({})", st.code_name));
        else log.set_close_reason(fmt::format("The call ended ({}: {})", st.code_name, st.message));
    }
}

}  // namespace tavrel::api::live
