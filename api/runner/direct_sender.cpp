#include "api/runner/direct_sender.hpp"

#include <fmt/format.h>

#include "engine/http/cookie_jar.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::api::runner {
namespace {

using workspace::RequestKind;

std::vector<NameValue> name_values(const engine::http::Headers& rows, const std::vector<send::Redaction>& masks) {
    std::vector<NameValue> out;
    out.reserve(rows.size());
    for (const auto& [n, v] : rows)
        out.push_back({engine::http::utf8::lossy(n), send::redact(engine::http::utf8::lossy(v), masks)});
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

    explicit Impl(DirectSenderOptions o) : options(std::move(o)) {
        if (!options.road.jar) options.road.jar = std::make_shared<engine::http::CookieJar>();
        if (!options.road.redactions) options.road.redactions = std::make_shared<const std::vector<send::Redaction>>();
        options.road.refuse_subscriptions = true;
    }
};

DirectSender::DirectSender(DirectSenderOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
DirectSender::~DirectSender() = default;

core::Task<SendOutcome> DirectSender::send(SendCall call) {
    auto& o = impl_->options;
    SendOutcome out;
    const auto& req = call.request;

    if (call.condition_test) {
        if (auto refused = send::script_refusal(o.road.ws, req, call.path)) out.error = std::move(refused->message);
        else out.error = std::string(condition_unavailable);
        co_return out;
    }
    // HTTP and event-stream requests go the way "http.send" sends them; other protocols are not sent.
    if (req.kind != RequestKind::http && req.kind != RequestKind::sse) {
        out.error = fmt::format("This build's runner sends HTTP and Server-Sent Events requests only; '{}' requests "
                                "are not sent",
                                enum_names(req.kind)[static_cast<std::size_t>(req.kind)]);
        co_return out;
    }

    send::SendCall road_call;
    road_call.request = req;
    road_call.path = call.path;
    if (call.layers) road_call.vars.layers = *call.layers;
    else for (std::size_t i = 0; i < o.layers.size(); ++i) {
        if (i == o.data_after) {
            workspace::VariableLayer data{{}, true};
            for (const auto& [k, v] : *call.data) data.values[k] = cell_text(v);
            road_call.vars.layers.push_back(std::move(data));
        }
        road_call.vars.layers.push_back(o.layers[i]);
    }
    if (!call.layers && o.data_after >= o.layers.size()) {
        workspace::VariableLayer data{{}, true};
        for (const auto& [k, v] : *call.data) data.values[k] = cell_text(v);
        road_call.vars.layers.push_back(std::move(data));
    }

    auto sent = co_await send::send_request(&o.road, std::move(road_call));
    const auto& masks = *sent.redactions;
    out.url = sent.url;
    out.unresolved = sent.unresolved;
    if (sent.request) {
        auto exchange = std::make_shared<RunExchange>();
        exchange->method = sent.request->method;
        exchange->url = sent.request->url;
        exchange->request_headers = name_values(sent.request->headers, masks);
        if (!sent.request->body_view().empty()) exchange->request_body = engine::http::utf8::lossy(sent.request->body_view());
        out.exchange = exchange;
    }
    if (!sent.outcome) {
        out.error = std::move(sent.outcome.error().message);
        co_return out;
    }
    auto& resp = *sent.outcome;
    auto& exchange = *out.exchange;
    if (!resp.head.connection.request_headers.empty())
        exchange.request_headers = name_values(resp.head.connection.request_headers, masks);
    out.status = resp.head.status;
    out.size = resp.body.size();
    out.body = std::make_shared<const std::string>(resp.body);
    RunResponse rr;
    rr.status = resp.head.status;
    rr.status_text = resp.head.status_text;
    rr.http_version = resp.head.http_version;
    rr.headers = name_values(resp.head.headers, {});
    std::tie(rr.body, rr.body_truncated) = cut_text(resp.body);
    rr.size = resp.body.size();
    rr.timing = resp.timing;
    exchange.response = std::move(rr);
    if (resp.decode_warning) out.console.push_back({LogLevel::warn, *resp.decode_warning});
    if (resp.truncated)
        out.console.push_back({LogLevel::warn, "The response was larger than the size limit and was cut."});
    co_return out;
}

}  // namespace tavrel::api::runner
