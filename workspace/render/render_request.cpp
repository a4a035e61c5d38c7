#include "workspace/render/render_request.hpp"

#include <algorithm>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/url/percent.hpp"
#include "workspace/render/body.hpp"
#include "workspace/render/live_fields.hpp"

namespace tavrel::workspace::render {
namespace {

bool holds_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A name as shown in a message: its line breaks written as \r and \n.
std::string shown(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// CR or LF on the wire would end the request line or a header line, letting a variable's value
// add headers or a second request. Checked on the finished request, auth headers included.
WsResult<void> refuse_line_breaks(const RenderedRequest& r) {
    if (holds_line_break(r.method))
        return ws_error(
            WorkspaceError::invalid_input("The method contains a line break (CR or LF), which cannot be sent"));
    if (holds_line_break(r.url))
        return ws_error(
            WorkspaceError::invalid_input("The URL contains a line break (CR or LF), which cannot be sent"));
    for (const auto& h : r.headers) {
        if (holds_line_break(h.name))
            return ws_error(WorkspaceError::invalid_input("The header name '" + shown(h.name) +
                                                          "' contains a line break (CR or LF), which cannot be sent"));
        if (holds_line_break(h.value))
            return ws_error(WorkspaceError::invalid_input("The value of the header '" + h.name +
                                                          "' contains a line break (CR or LF), which cannot be sent"));
    }
    return {};
}

std::string substitute_path_segment(std::string_view segment, const std::vector<KeyValue>& params,
                                    const TextRenderer& render, std::vector<std::string>& missing) {
    if (!segment.starts_with(':')) return std::string(segment);
    const auto name = segment.substr(1);
    const auto row =
        std::find_if(params.begin(), params.end(), [&](const KeyValue& p) { return p.enabled && p.key == name; });
    if (row == params.end() || row->value.empty()) {
        missing.emplace_back(segment);
        return std::string(segment);
    }
    // Letters, digits and *-._ stay; a space is %20; "/", "?", "#", "+" and the rest are escaped,
    // so a value never adds a segment, a query or a fragment.
    return url::percent_encode(render(row->value), url::sets::form_urlencoded);
}

std::vector<std::string> unresolved_list(const Unresolved& names, std::vector<std::string> missing) {
    std::vector<std::string> out(names.begin(), names.end());
    out.insert(out.end(), std::make_move_iterator(missing.begin()), std::make_move_iterator(missing.end()));
    return out;
}

}  // namespace

bool has_header(const Headers& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return text::iequals(h.name, name); });
}

Auth resolve_auth(const Auth& request_auth, const std::vector<FolderMeta>& folders, const WorkspaceMeta& workspace) {
    const auto inherits = [](const Auth& a) { return std::holds_alternative<InheritAuth>(a); };
    if (!inherits(request_auth)) return request_auth;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (!inherits(it->auth)) return it->auth;
    if (!inherits(workspace.auth)) return workspace.auth;
    return NoAuth{};
}

std::string substitute_path_params(std::string_view url, const std::vector<KeyValue>& params,
                                   const TextRenderer& render, std::vector<std::string>& missing) {
    if (url.find("/:") == std::string_view::npos) return std::string(url);
    const auto rest_at = std::min(url.find('?'), url.find('#'));
    const auto base = url.substr(0, rest_at);
    const auto rest = rest_at == std::string_view::npos ? std::string_view{} : url.substr(rest_at);
    const auto authority = base.find("://");
    const auto path_at = base.find('/', authority == std::string_view::npos ? 0 : authority + 3);
    if (path_at == std::string_view::npos) return std::string(url);

    std::string out(base.substr(0, path_at));
    auto path = base.substr(path_at);
    while (true) {
        const auto slash = path.find('/');
        out += substitute_path_segment(path.substr(0, slash), params, render, missing);
        if (slash == std::string_view::npos) break;
        out += '/';
        path.remove_prefix(slash + 1);
    }
    out += rest;
    return out;
}

Headers render_header_rows(const std::vector<KeyValue>& rows, const TextRenderer& render) {
    Headers out;
    for (const auto& row : rows) {
        if (!row.enabled || text::is_blank(row.key)) continue;
        out.push_back({render.trimmed_after(row.key), render(row.value)});
    }
    return out;
}

void merge_header_layer(Headers& merged, Headers layer) {
    std::erase_if(merged, [&](const Header& h) {
        return std::any_of(layer.begin(), layer.end(), [&](const Header& l) { return text::iequals(h.name, l.name); });
    });
    merged.insert(merged.end(), std::make_move_iterator(layer.begin()), std::make_move_iterator(layer.end()));
}

std::vector<std::string> render_text_list(const std::vector<std::string>& texts, const TextRenderer& render) {
    std::vector<std::string> out;
    for (const auto& t : texts) {
        auto r = render.trimmed_after(t);
        if (!r.empty()) out.push_back(std::move(r));
    }
    return out;
}

WsResult<RenderedRequest> render_request(const Request& request, const RenderInputs& inputs,
                                         const ResolveContext& context, const AuthStep& auth_step) {
    Unresolved names;
    const TextRenderer render(context, names);
    std::vector<std::string> missing_segments;
    RenderedRequest out;
    out.method = std::string(text::trim(request.method));

    out.url = substitute_path_params(render.trimmed_first(request.url), request.path_params, render, missing_segments);

    merge_header_layer(out.headers, render_header_rows(inputs.workspace.headers, render));
    for (const auto& folder : inputs.folders)
        merge_header_layer(out.headers, render_header_rows(folder.headers, render));
    merge_header_layer(out.headers, render_header_rows(request.headers, render));

    if (request.kind == RequestKind::http) {
        auto body = render_body(request.body, inputs, render);
        if (!body) return ws_error(std::move(body.error()));
        out.body = std::move(body->bytes);
        if (body->content_type && !has_header(out.headers, "Content-Type"))
            out.headers.push_back({"Content-Type", std::move(*body->content_type)});
    }

    if (request.kind == RequestKind::websocket && !has_header(out.headers, "sec-websocket-protocol")) {
        const auto protocols = render_text_list(request.websocket.subprotocols, render);
        if (!protocols.empty()) {
            std::string joined;
            for (const auto& p : protocols) joined += (joined.empty() ? "" : ", ") + p;
            out.headers.push_back({"Sec-WebSocket-Protocol", std::move(joined)});
        }
    }

    out.auth = resolve_auth(request.auth, inputs.folders, inputs.workspace);
    SigningStep signing;
    if (auth_step) {
        auto step = auth_step(out, render);
        if (!step) return ws_error(std::move(step.error()));
        signing = std::move(*step);
    }

    if (auto live = render_live_fields(request, inputs, render, out); !live) return ws_error(std::move(live.error()));

    if (signing) {
        if (auto signed_ok = signing(out); !signed_ok) return ws_error(std::move(signed_ok.error()));
    }
    if (auto framing = refuse_line_breaks(out); !framing) return ws_error(std::move(framing.error()));
    out.unresolved = unresolved_list(names, std::move(missing_segments));
    return out;
}

}  // namespace tavrel::workspace::render
