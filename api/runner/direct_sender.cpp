#include "api/runner/direct_sender.hpp"

#include <fmt/format.h>

#include "api/send/auth_step.hpp"
#include "api/send/send.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/send.hpp"
#include "engine/http/utf8.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::runner {
namespace {

using workspace::RequestKind;

std::vector<NameValue> name_values(const engine::http::HeaderRows& rows) {
    std::vector<NameValue> out;
    out.reserve(rows.size());
    for (const auto& [n, v] : rows) out.push_back({engine::http::utf8::lossy(n), engine::http::utf8::lossy(v)});
    return out;
}

}  // namespace

std::pair<std::string, bool> cut_text(std::string_view bytes) {
    if (bytes.size() <= kept_body_bytes) return {engine::http::utf8::lossy(bytes), false};
    std::size_t n = kept_body_bytes;
    // Back to the start of a UTF-8 character when the cut falls inside one.
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
    return {engine::http::utf8::lossy(bytes.substr(0, n)), true};
}

struct DirectSender::Impl {
    DirectSenderOptions options;
    boost::asio::thread_pool& blocking;
    engine::http::TlsConfigCache tls_cache;
    std::shared_ptr<engine::http::CookieJar> jar;

    Impl(DirectSenderOptions o, boost::asio::thread_pool& b)
        : options(std::move(o)),
          blocking(b),
          jar(options.jar ? options.jar : std::make_shared<engine::http::CookieJar>()) {}
};

DirectSender::DirectSender(DirectSenderOptions options, boost::asio::thread_pool& blocking)
    : impl_(std::make_unique<Impl>(std::move(options), blocking)) {}
DirectSender::~DirectSender() = default;

core::Task<SendOutcome> DirectSender::send(SendCall call) {
    auto& o = impl_->options;
    SendOutcome out;
    const auto& req = call.request;

    workspace::render::RenderInputs inputs{o.workspace.meta, workspace::folder_chain(o.workspace, call.path),
                                           o.workspace.root, o.allow_outside_files};
    workspace::ResolveContext ctx;
    for (std::size_t i = 0; i < o.layers.size(); ++i) {
        if (i == o.data_after) {
            workspace::VariableLayer data{{}, true};
            for (const auto& [k, v] : *call.data) data.values[k] = cell_text(v);
            ctx.layers.push_back(std::move(data));
        }
        ctx.layers.push_back(o.layers[i]);
    }

    if (auto refused = send::script_refusal(o.workspace, req, call.path)) {
        out.error = std::move(refused->message);
        co_return out;
    }
    if (call.condition_test) {
        out.error = std::string(condition_unavailable);
        co_return out;
    }
    // An event stream would be read to its end, which may never come: only plain HTTP is sent.
    if (req.kind != RequestKind::http) {
        out.error = fmt::format("This build's runner sends HTTP requests only; '{}' requests are not sent",
                                enum_names(req.kind)[static_cast<std::size_t>(req.kind)]);
        co_return out;
    }
    auto rendered = workspace::render::render_request(req, inputs, ctx, send::sending_auth_step());
    if (!rendered) {
        out.error = rendered.error().message;
        co_return out;
    }
    if (rendered->graphql_subscription) {
        out.error = std::string("This build's runner does not open GraphQL subscriptions; the request is not sent");
        co_return out;
    }
    out.url = rendered->url;
    out.unresolved = rendered->unresolved;
    auto exchange = std::make_shared<RunExchange>();
    exchange->method = rendered->method;
    exchange->url = rendered->url;
    for (const auto& h : rendered->headers) exchange->request_headers.push_back({h.name, h.value});
    if (!rendered->body.empty()) exchange->request_body = engine::http::utf8::lossy(rendered->body);
    out.exchange = exchange;

    workspace::Unresolved names(rendered->unresolved.begin(), rendered->unresolved.end());
    if (auto e = workspace::unresolved_url_error(rendered->url, names)) {
        out.error = std::move(*e);
        co_return out;
    }
    if (rendered->oauth2) {
        out.error = "OAuth 2.0 tokens cannot be fetched in this build; send the token with Bearer auth instead";
        co_return out;
    }

    auto options = engine::http::effective_client_options(o.settings, req.settings);
    if (!options) {
        out.error = options.error().message;
        co_return out;
    }
    if (o.timeout) options->timeout = o.timeout->count() == 0 ? std::nullopt : std::optional(*o.timeout);
    if (o.insecure) options->tls_files.verify_tls = false;

    if (rendered->challenge) options->challenge_responder = send::challenge_responder(*rendered->challenge);
    auto er = send::engine_request(*rendered);

    auto sent = co_await engine::http::http_send(std::move(er), impl_->tls_cache, impl_->blocking, std::move(*options),
                                                 impl_->jar.get());
    if (!sent) {
        out.error = send::network_error(sent.error()).message;
        co_return out;
    }
    auto& resp = *sent;
    if (!resp.head.connection.request_headers.empty())
        exchange->request_headers = name_values(resp.head.connection.request_headers);
    out.status = resp.head.status;
    out.size = resp.body.size();
    RunResponse rr;
    rr.status = resp.head.status;
    rr.status_text = resp.head.status_text;
    rr.http_version = resp.head.http_version;
    rr.headers = name_values(resp.head.headers);
    std::tie(rr.body, rr.body_truncated) = cut_text(resp.body);
    rr.size = resp.body.size();
    const auto& t = resp.timing;
    rr.timing = {t.redirect_ms, t.dns_ms, t.connect_ms, t.tls_ms, t.ttfb_ms, t.download_ms, t.total_ms};
    exchange->response = std::move(rr);
    if (resp.decode_warning) out.console.push_back({LogLevel::warn, *resp.decode_warning});
    if (resp.truncated)
        out.console.push_back({LogLevel::warn, "The response was larger than the size limit and was cut."});
    co_return out;
}

}  // namespace tavrel::api::runner
