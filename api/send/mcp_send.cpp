#include "api/send/mcp_send.hpp"

#include "api/send/mcp_calls.hpp"

#include <fmt/format.h>

#include "api/send/mcp_programs.hpp"
#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/prepare.hpp"
#include "api/send/resolve.hpp"
#include "core/text/trim.hpp"
#include "workspace/render/render_request.hpp"

namespace tavrel::api::send {

namespace {

namespace em = engine::mcp;
namespace http = engine::http;
using Clock = std::chrono::steady_clock;

constexpr std::string_view closed_reason = "the request ended";

std::string_view transport_name(workspace::McpTransport t) {
    switch (t) {
        case workspace::McpTransport::auto_: return "Auto";
        case workspace::McpTransport::streamable_http: return "StreamableHttp";
        case workspace::McpTransport::sse: return "Sse";
        case workspace::McpTransport::stdio: return "Stdio";
    }
    return "Auto";
}

// The call's console entry: the request as it went out with the call's response (its details,
// its timing, and the timing's total as its time), or with the error and the time since the send
// began.
void log_call(const SendRoad& road, const Redactions& redactions, const http::EngineRequest& request,
              const std::string& method, Clock::time_point start,
              const std::expected<http::HttpResponse, ApiError>& out) {
    if (!road.console) return;
    auto console = *road.console;
    console.redactions = redactions;
    auto entry = out ? exchange_record(request, *out, Clock::now() - start)
                     : failure_record(request, out.error().message, Clock::now() - start);
    entry.item.protocol = "MCP";
    entry.item.method = method;
    console.exchange(std::move(entry.item), std::move(entry.details));
}

struct Connected {
    em::McpSession session;
    em::McpServerInfo info;
    bool owned = true;  // opened for this send alone: closed when it ends
};

// Closes a session this send opened however the send ends, a cancelled one included (a started
// program is stopped).
struct CloseOwned {
    std::optional<Connected>* connected;
    ~CloseOwned() {
        if (*connected && (*connected)->owned) (*connected)->session.close(closed_reason);
    }
};

core::Task<std::expected<Connected, ApiError>> open_session(const SendRoad* road,
                                                            const workspace::render::RenderedRequest* rendered,
                                                            http::ClientOptions options) {
    auto launching = launch_stdio_mcp(rendered, true);
    auto request = connect_request(co_await std::move(launching));
    request.options = std::move(options);
    request.tls_cache = road->tls;
    request.jar = road->jar.get();
    auto connected = co_await em::McpClient::connect(std::move(request));
    if (!connected) co_return std::unexpected(ApiError::network(connected.error()));
    co_return Connected{connected->session, connected->info, true};
}

}  // namespace

std::string mcp_server_key(workspace::McpTransport transport, std::string_view target) {
    return fmt::format("{}\n{}", transport_name(transport), text::trim(target));
}

std::chrono::milliseconds mcp_send_timeout(const std::optional<std::chrono::milliseconds>& client_timeout) {
    if (!client_timeout) return std::chrono::seconds(60);
    return std::max<std::chrono::milliseconds>(*client_timeout, std::chrono::seconds(5));
}

http::HttpResponse mcp_call_response(std::string_view url, const em::McpServerInfo& info,
                                     const McpCallOutcome& outcome) {
    http::HttpResponse out;
    auto& head = out.head;
    if (outcome.error) {
        head.status = 500;
        head.status_text = "MCP error";
        Json error = Json::object();
        error["code"] = outcome.error->code;
        error["message"] = outcome.error->message;
        error["data"] = outcome.error->data.value_or(Json());
        out.body = Json{{"error", std::move(error)}}.dump(2);
    } else {
        head.status = 200;
        head.status_text = "OK";
        if (outcome.result) out.body = outcome.result->dump(2);
    }
    head.headers.push_back({"Content-Type", "application/json"});
    head.http_version = fmt::format("MCP {}", info.protocol_version);
    head.url = std::string(url);
    head.connection.method = outcome.method;
    head.connection.protocol = fmt::format("MCP {} ({})", info.protocol_version, info.transport);
    head.connection.request_body_size = outcome.params.dump().size();
    // The call's own time; the session's connect time is only in the total.
    out.timing.ttfb_ms = outcome.elapsed_ms;
    out.timing.total_ms = info.connect_ms + outcome.elapsed_ms;
    out.wire_size = out.body.size();
    return out;
}

core::Task<SentExchange> send_mcp_request(const SendRoad* road, const SendCall& call) {
    const auto start = Clock::now();
    SentExchange out;
    out.redactions = road->redactions;
    auto rendered = render_send_call(*road, call);
    if (!rendered) {
        out.outcome = std::unexpected(std::move(rendered.error()));
        co_return out;
    }
    out.url = rendered->url;
    if (!call.standalone) out.unresolved = rendered->unresolved;
    if (!rendered->mcp) {
        out.outcome = std::unexpected(ApiError::invalid_input("This is not an MCP request"));
        co_return out;
    }
    auto options = effective_client_options(road->settings, call.request->settings);
    if (!options) {
        out.outcome = std::unexpected(std::move(options.error()));
        co_return out;
    }
    if (road->timeout) options->timeout = road->timeout->count() == 0 ? std::nullopt : std::optional(*road->timeout);
    if (road->insecure) options->tls_files.verify_tls = false;
    const auto timeout = mcp_send_timeout(options->timeout);

    // OAuth 2.0: the token goes in as the Authorization header, unless the request sets one.
    auto failed = co_await add_oauth2_token(token_step(*road), &*rendered, call.request->name, *options);
    if (failed) {
        out.outcome = std::unexpected(std::move(*failed));
        co_return out;
    }
    out.request = engine_request(*rendered);
    out.redactions = with_basic_pairs(road->redactions, out.request->headers);
    // An agent's tool hides these values wherever the server echoes them.
    if (road->agent && road->agent->sent_headers) road->agent->sent_headers->note(out.request->headers);

    const auto key = mcp_server_key(rendered->mcp->transport, rendered->url);
    std::optional<Connected> connected;
    const CloseOwned close_owned{&connected};
    if (road->mcp_connection && road->mcp_connection->key == key)
        connected = Connected{road->mcp_connection->session, road->mcp_connection->info, false};
    if (!connected) {
        const auto target = text::trim(rendered->url);
        if (starts_program(rendered->mcp->transport, target)) {
            const auto options_seen = program_options(call.request->mcp, &*rendered->mcp);
            std::optional<ApiError> refused;
            if (road->program_gate) refused = road->program_gate(target, options_seen);
            else refused = check_program_allowed(DenyPolicy{}, target, options_seen);
            if (refused) {
                out.outcome = std::unexpected(std::move(*refused));
                co_return out;
            }
        }
        auto opening = open_session(road, &*rendered, *options);
        auto opened = co_await std::move(opening);
        if (!opened) {
            out.outcome = std::unexpected(std::move(opened.error()));
            log_call(*road, out.redactions, *out.request, "", start, out.outcome);
            co_return out;
        }
        connected = std::move(*opened);
    }

    auto calling = run_mcp_call(connected->session, *rendered->mcp, timeout);
    auto called = co_await std::move(calling);
    if (!called) {
        out.outcome = std::unexpected(std::move(called.error()));
    } else {
        out.request->method = called->method;
        out.outcome = mcp_call_response(out.url, connected->info, *called);
    }
    log_call(*road, out.redactions, *out.request, called ? called->method : std::string(), start, out.outcome);
    co_return out;
}

}  // namespace tavrel::api::send
