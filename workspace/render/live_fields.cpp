#include "workspace/render/live_fields.hpp"

#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"
#include "workspace/render/body.hpp"
#include "workspace/render/graphql_operation.hpp"

namespace tavrel::workspace::render {
namespace {

WsResult<std::optional<GraphqlSubscription>> subscription(const Request& request, const TextRenderer& render,
                                                          const std::string& request_url) {
    const auto& g = request.body.graphql;
    if (request.kind != RequestKind::http || request.body.type != BodyType::graphql) return std::nullopt;
    const std::optional<std::string_view> op_name =
        g.operation_name ? std::optional<std::string_view>(*g.operation_name) : std::nullopt;
    if (graphql_operation_kind(g.query, op_name) != GraphqlOperationKind::subscription) return std::nullopt;
    GraphqlSubscription sub;
    sub.url = render.trimmed_first(g.subscription_url);
    if (sub.url.empty()) sub.url = request_url;
    sub.transport = g.transport;
    auto params = parse_json_argument("Connection params are", render(g.connection_params));
    if (!params) return ws_error(std::move(params.error()));
    sub.connection_params = std::move(*params);
    return sub;
}

WsResult<SocketIoCall> socketio_call(const SocketIoOptions& o, const TextRenderer& render) {
    SocketIoCall call;
    auto auth = parse_json_argument("The auth payload is", render(o.auth));
    if (!auth) return ws_error(std::move(auth.error()));
    call.auth = std::move(*auth);
    if (text::is_blank(o.auto_ack)) return call;
    auto ack = parse_json_argument("The acknowledgement arguments are", render(o.auto_ack));
    if (!ack) return ws_error(std::move(ack.error()));
    std::vector<Json> args;
    if (*ack && (*ack)->is_array()) {
        for (auto& v : **ack) args.push_back(std::move(v));
    } else if (*ack) {
        args.push_back(std::move(**ack));
    }
    call.ack_args = std::move(args);
    return call;
}

WsResult<McpCall> mcp_call(const McpOptions& o, const RenderInputs& inputs, const TextRenderer& render) {
    McpCall call;
    auto args = parse_json_argument("The arguments are", render(o.arguments));
    if (!args) return ws_error(std::move(args.error()));
    if (*args) {
        if (!(*args)->is_object())
            return ws_error(
                WorkspaceError::invalid_input(R"(The arguments must be a JSON object, like {"city": "Lisbon"})"));
        call.arguments = std::move(**args);
    }
    call.name = render.trimmed_first(o.name);
    call.env = render_env_rows(o.env, render);
    const auto cwd = render.trimmed_first(o.cwd);
    call.cwd = cwd.empty() ? inputs.root : inputs.root / fs::path(cwd);
    call.transport = o.transport;
    call.call = o.call;
    return call;
}

}  // namespace

WsResult<std::optional<Json>> parse_json_argument(std::string_view label, std::string_view rendered) {
    const auto t = text::trim(rendered);
    if (t.empty()) return std::nullopt;
    auto first = json::parse_json(t);
    if (first) return std::optional<Json>(std::move(*first));
    if (auto nulled = json::parse_json(replace_templates_with_null(t))) return std::optional<Json>(std::move(*nulled));
    return ws_error(WorkspaceError::invalid_input(std::string(label) + " not valid JSON: " + first.error().text()));
}

Headers render_env_rows(const std::vector<KeyValue>& rows, const TextRenderer& render) {
    Headers out;
    for (const auto& row : rows) {
        if (!row.enabled || text::is_blank(row.key)) continue;
        out.push_back({render.trimmed_first(row.key), render(row.value)});
    }
    return out;
}

WsResult<void> render_live_fields(const Request& request, const RenderInputs& inputs, const TextRenderer& render,
                                  RenderedRequest& out) {
    auto sub = subscription(request, render, out.url);
    if (!sub) return ws_error(std::move(sub.error()));
    out.graphql_subscription = std::move(*sub);
    if (request.kind == RequestKind::socketio) {
        auto call = socketio_call(request.socketio, render);
        if (!call) return ws_error(std::move(call.error()));
        out.socketio = std::move(*call);
    }
    if (request.kind == RequestKind::mcp) {
        auto call = mcp_call(request.mcp, inputs, render);
        if (!call) return ws_error(std::move(call.error()));
        out.mcp = std::move(*call);
    }
    return {};
}

}  // namespace tavrel::workspace::render
