#include "api/send/road.hpp"

#include <fmt/format.h>

#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/oauth2_token.hpp"
#include "api/send/prepare.hpp"
#include "api/send/resolve.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/http/request.hpp"
#include "engine/http/send.hpp"
#include "engine/oauth2/token_request.hpp"
#include "workspace/auth/simple.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::send {

namespace {

namespace http = engine::http;
using Clock = std::chrono::steady_clock;

}  // namespace

std::expected<workspace::render::RenderedRequest, ApiError> render_send_call(const SendRoad& road,
                                                                             const SendCall& call) {
    if (call.standalone) return render_standalone_request(road.ws, call.request);
    return render_saved_request(road.ws, road.allow_outside_files, call.vars, call.request, call.path);
}

ApiError network_error(const http::EngineError& e) {
    ApiError out = ApiError::make("network", url::mask_password(e.message));
    out.network_kind = to_network_kind(e.kind);
    return out;
}

ApiError cancelled_error() { return network_error(http::cancelled_error()); }

Redactions with_basic_pairs(const Redactions& redactions, const http::Headers& headers) {
    if (!redactions || redactions->empty()) return redactions;
    std::shared_ptr<std::vector<Redaction>> more;
    for (const auto& [name, value] : headers) {
        if (!http::iequals(name, "Authorization") && !http::iequals(name, "Proxy-Authorization")) continue;
        const auto v = text::trim(value);
        if (v.size() < 6 || !http::iequals(v.substr(0, 6), "Basic ")) continue;
        auto pair = text::base64_decode(text::trim(v.substr(6)));
        if (!pair) continue;
        const auto colon = pair->find(':');
        if (colon == std::string::npos) continue;
        if (!more) more = std::make_shared<std::vector<Redaction>>(*redactions);
        workspace::add_basic_pair(*more, std::string_view(*pair).substr(0, colon),
                                  std::string_view(*pair).substr(colon + 1));
    }
    if (!more) return redactions;
    return more;
}

core::Task<SentExchange> send_request(const SendRoad* road, SendCall call) {
    const auto start = Clock::now();
    SentExchange out;
    out.redactions = road->redactions;
    const auto& request = call.request;
    auto rendered = render_send_call(*road, call);
    if (!rendered) {
        out.outcome = std::unexpected(std::move(rendered.error()));
        co_return out;
    }
    out.url = rendered->url;
    if (!call.standalone) out.unresolved = rendered->unresolved;
    if (road->refuse_subscriptions && rendered->graphql_subscription) {
        out.outcome = std::unexpected(
            ApiError::invalid_input("GraphQL subscriptions cannot be sent yet: this build has no client that keeps "
                                    "one open; the request is not sent"));
        co_return out;
    }
    auto options = client_options(road->settings, request.settings);
    if (!options) {
        out.outcome = std::unexpected(std::move(options.error()));
        co_return out;
    }
    if (road->timeout) options->timeout = road->timeout->count() == 0 ? std::nullopt : std::optional(*road->timeout);
    if (road->insecure) options->tls_files.verify_tls = false;
    if (road->agent) options->host_approval = road->agent->host_hook;
    auto failed = co_await add_oauth2_token(token_step(*road), &*rendered, request.name, *options);
    if (failed) {
        out.outcome = std::unexpected(std::move(*failed));
        co_return out;
    }
    if (rendered->challenge) options->challenge_responder = challenge_responder(*rendered->challenge);

    auto request_out = engine_request(*rendered);
    out.request = request_out;  // kept for the console and the caller; the body bytes are shared
    out.redactions = with_basic_pairs(road->redactions, request_out.headers);
    http::Result<http::HttpResponse> sent = std::unexpected(http::cancelled_error());
    if (call.exchange) sent = co_await call.exchange(*rendered, std::move(request_out), std::move(*options));
    else
        sent = co_await http::http_send(std::move(request_out), *road->tls, *road->blocking, std::move(*options),
                                        road->jar.get());
    // A cancelled send was abandoned: its console line is the "Cancelled" one, not the aborted
    // exchange the client reports while it unwinds.
    if (call.token && call.token->cancelled()) {
        out.outcome = std::unexpected(cancelled_error());
        co_return out;
    }
    if (road->console) {
        auto console = *road->console;
        console.redactions = out.redactions;
        auto entry = exchange_record(*out.request, sent, Clock::now() - start);
        console.exchange(std::move(entry.item), std::move(entry.details));
    }
    if (!sent) {
        out.outcome = std::unexpected(network_error(sent.error()));
        co_return out;
    }
    out.outcome = std::move(*sent);
    co_return out;
}

}  // namespace tavrel::api::send
