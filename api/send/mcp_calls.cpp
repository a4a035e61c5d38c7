#include "api/send/mcp_calls.hpp"

#include <fmt/format.h>

#include "engine/socketio/packet.hpp"

namespace tavrel::api::send {

namespace {

std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : engine::socketio::compact_json(v); }

}  // namespace

std::string expand_resource_uri(std::string_view uri, const Json& arguments) {
    std::string out;
    std::size_t i = 0;
    while (i < uri.size()) {
        const auto open = uri.find('{', i);
        const auto close = open == std::string_view::npos ? open : uri.find('}', open + 1);
        if (close == std::string_view::npos) {
            out.append(uri.substr(i));
            break;
        }
        out.append(uri.substr(i, open - i));
        auto name = uri.substr(open + 1, close - open - 1);
        while (!name.empty() && std::string_view("+#/?&").find(name.front()) != std::string_view::npos)
            name.remove_prefix(1);
        const auto it = arguments.is_object() ? arguments.find(std::string(name)) : arguments.end();
        if (arguments.is_object() && it != arguments.end()) out += as_text(*it);
        else out.append(uri.substr(open, close - open + 1));
        i = close + 1;
    }
    return out;
}

std::expected<McpCallMessage, ApiError> build_mcp_call(const workspace::render::McpCall& call) {
    using Kind = workspace::McpCallKind;
    if (call.name.empty()) {
        const char* what = call.call == Kind::tool ? "tool" : call.call == Kind::resource ? "resource URI" : "prompt";
        return std::unexpected(ApiError::invalid_input(fmt::format("Choose the {} to call", what)));
    }
    const Json arguments = call.arguments.is_object() ? call.arguments : Json::object();
    switch (call.call) {
        case Kind::tool: return McpCallMessage{"tools/call", Json{{"name", call.name}, {"arguments", arguments}}};
        case Kind::prompt: {
            Json args = Json::object();
            for (const auto& [k, v] : arguments.items()) args[k] = as_text(v);
            return McpCallMessage{"prompts/get", Json{{"name", call.name}, {"arguments", std::move(args)}}};
        }
        case Kind::resource: break;
    }
    return McpCallMessage{"resources/read", Json{{"uri", expand_resource_uri(call.name, arguments)}}};
}

core::Task<std::expected<McpCallOutcome, ApiError>> run_mcp_call(engine::mcp::McpSession session,
                                                                 workspace::render::McpCall call,
                                                                 std::chrono::milliseconds timeout) {
    auto message = build_mcp_call(call);
    if (!message) co_return std::unexpected(message.error());
    const auto start = std::chrono::steady_clock::now();
    auto answer = co_await session.request(message->method, message->params, timeout);
    McpCallOutcome out;
    out.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    out.method = std::move(message->method);
    out.params = std::move(message->params);
    if (answer) {
        out.is_error = answer->is_object() && answer->value("isError", Json()) == Json(true);
        out.result = std::move(*answer);
        co_return out;
    }
    // The client's own failures (time-out, closed connection) fail the run; a server's error
    // answer is an outcome.
    if (answer.error().local) co_return std::unexpected(ApiError::make(ErrorCode::mcp, answer.error().message));
    out.error = std::move(answer.error());
    co_return out;
}

}  // namespace tavrel::api::send
