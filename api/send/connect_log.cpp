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

ConsoleContext log_live_connect(session::Core& api, const workspace::Request& request,
                                const std::optional<std::string>& url, std::chrono::steady_clock::time_point start,
                                const LiveConnectOutcome& outcome, Redactions redactions, ConsoleSource source) {
    auto& st = api.send_state();
    auto console = ConsoleContext{st.console, redactions, source, std::nullopt}.with_label(request.name);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double ms = elapsed.count() < 0 ? 0.0 : std::chrono::duration<double, std::milli>(elapsed).count();

    ExchangeItem item;
    item.protocol = protocol_label(request);
    // An event stream is an HTTP request sent with the request's method (trimmed as it was sent),
    // a gRPC call is named by its method; the other kinds have none on the wire.
    if (request.kind == RequestKind::grpc) item.method = request.method;
    else if (request.kind == RequestKind::sse) item.method = std::string(core::text::trim(request.method));
    item.url = url ? *url : rendered_url(api, request.url);
    item.duration_ms = ms;
    struct V {
        ExchangeItem& item;
        bool operator()(const ConnectFailed& f) const {
            if (f.error.network_kind == NetworkKind::cancelled) return false;
            item.error = cut_text(f.error.message);
            return true;
        }
        bool operator()(const ConnectExchange& x) const {
            item.status = x.head.status;
            item.status_text = x.head.status_text;
            return true;
        }
        bool operator()(const ConnectOpened& o) const {
            if (!o.protocol.empty()) item.protocol = o.protocol;
            item.status_text = "Connected";
            return true;
        }
        bool operator()(const ConnectDone& d) const {
            item.status_text = d.status;
            return true;
        }
        bool operator()(const ConnectFailedText& f) const {
            item.error = cut_text(f.error);
            return true;
        }
    };
    if (std::visit(V{item}, outcome)) console.exchange(std::move(item), nullptr);
    return console;
}

}  // namespace tavrel::api::send
