#include "api/send/connect_log.hpp"

#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "api/session/core.hpp"
#include "core/text/trim.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api::send {

namespace {

using workspace::RequestKind;

// The saved address rendered with the open workspace's variables as they stand; without an open
// workspace, as it stands.
std::string rendered_url(session::Core& api, const std::string& url) {
    auto ws = api.workspace_snapshot();
    if (!ws) return url;
    const auto context = resolve_context(api, *ws);
    workspace::Unresolved unresolved;
    return workspace::render_template(context, url, unresolved);
}

}  // namespace

Console log_live_connect(session::Core& api, const workspace::Request& request, const std::optional<std::string>& url,
                         std::chrono::steady_clock::time_point start, const LiveConnectOutcome& outcome,
                         Redactions redactions, ConsoleSource source, const engine::http::EngineRequest* sent) {
    auto& st = api.send_state();
    auto console = Console{st.console, redactions, source, std::nullopt}.with_label(request.name);
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() < 0) elapsed = {};
    const double ms = elapsed_ms(elapsed);
    const auto protocol = protocol_label(request);

    if (const auto* f = std::get_if<ConnectFailed>(&outcome)) {
        if (f->error.network_kind == NetworkKind::cancelled) return console;
        if (sent) {
            // A failure of the request as it was handed to the client.
            auto r = failure_record(*sent, cut_text(f->error.message), elapsed);
            r.item.protocol = protocol;
            if (url) r.item.url = *url;
            console.exchange(std::move(r.item), std::move(r.details));
            return console;
        }
    }
    if (const auto* x = std::get_if<ConnectExchange>(&outcome); x && sent) {
        // The opening exchange: the request as sent and the response head.
        auto r = head_record(*sent, x->head, elapsed);
        r.item.protocol = protocol;
        if (url) r.item.url = *url;
        console.exchange(std::move(r.item), std::move(r.details));
        return console;
    }

    ExchangeItem item;
    item.protocol = protocol;
    // A request that was not sent keeps the method of the kinds that have one on the wire (an
    // event stream's trimmed as it would go out); a gRPC call is named by its method.
    if (request.kind == RequestKind::grpc) item.method = request.method;
    else if (request.kind == RequestKind::sse && std::holds_alternative<ConnectFailed>(outcome))
        item.method = std::string(core::text::trim(request.method));
    item.url = url ? *url : rendered_url(api, request.url);
    item.duration_ms = ms;
    struct V {
        ExchangeItem& item;
        void operator()(const ConnectFailed& f) const { item.error = cut_text(f.error.message); }
        void operator()(const ConnectExchange& x) const {
            item.status = x.head.status;
            item.status_text = x.head.status_text;
        }
        void operator()(const ConnectOpened& o) const {
            if (!o.protocol.empty()) item.protocol = o.protocol;
            item.status_text = "Connected";
        }
        void operator()(const ConnectDone& d) const { item.status_text = d.status; }
        void operator()(const ConnectFailedText& f) const { item.error = cut_text(f.error); }
    };
    std::visit(V{item}, outcome);
    console.exchange(std::move(item), nullptr);
    return console;
}

}  // namespace tavrel::api::send
