#include "api/agents/show.hpp"
#include "api/agents/tools/collection_change.hpp"

#include <fmt/format.h>

#include "api/agents/approval.hpp"
#include "api/agents/collection_change.hpp"
#include "api/agents/policy.hpp"
#include "api/agents/request_args.hpp"
#include "api/session/core.hpp"
#include "api/events/event.hpp"
#include "api/session/agents.hpp"
#include "api/session/redaction.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "workspace/model/auth.hpp"

namespace tavrel::api::agents::tools {

core::Task<std::expected<void, ToolError>> confirm_collection_change(std::shared_ptr<session::Core> api,
                                                                     std::string title, std::vector<std::string> lines,
                                                                     const ToolCall& call, bool always) {
    auto asking = agents::confirm_change(std::move(api), call, std::move(title), std::move(lines), always);
    co_return co_await std::move(asking);
}

bool has_scripts(const workspace::Scripts& scripts) {
    return !text::is_blank(scripts.pre_request) || !text::is_blank(scripts.post_response);
}

void append_script_lines(std::vector<std::string>& lines, std::string_view label, const workspace::Scripts& scripts) {
    if (!text::is_blank(scripts.pre_request)) {
        lines.push_back(fmt::format("{} pre-request script:", label));
        lines.push_back(scripts.pre_request);
    }
    if (!text::is_blank(scripts.post_response)) {
        lines.push_back(fmt::format("{} post-response script:", label));
        lines.push_back(scripts.post_response);
    }
}

void append_request_script_lines(std::vector<std::string>& lines, std::string_view label, const workspace::Request& r,
                                 const Json& given) {
    if (given.contains("scripts")) append_script_lines(lines, label, r.scripts);
    auto messages = [&](const std::vector<workspace::MessageScript>& scripts) {
        for (const auto& m : scripts) {
            if (text::is_blank(m.script)) continue;
            lines.push_back(m.name.empty() ? fmt::format("{} message script:", label)
                                           : fmt::format("{} message script {}:", label, m.name));
            lines.push_back(m.script);
        }
    };
    if (given.contains("websocket")) messages(r.websocket.on_message);
    if (given.contains("socketio")) messages(r.socketio.on_message);
}

std::expected<workspace::Request, std::string> merge_saved_request(bool replace, const workspace::Request& stored,
                                                                   workspace::Request given, Json entry,
                                                                   std::size_t index) {
    workspace::Request out;
    if (replace) {
        out = std::move(given);
        if (text::is_blank(out.name)) out.name = stored.name;
    } else {
        // The same merge as every request tool's `path` + `request`.
        auto merged = merge_request_tool_args(stored, std::move(entry));
        if (!merged) return std::unexpected(fmt::format("requests[{}]: {}", index, merged.error()));
        out = std::move(*merged);
    }
    keep_masked_credentials(stored.auth, out.auth);
    keep_masked_headers(stored.headers, out.headers);
    return out;
}

void keep_masked_credentials(const workspace::Auth& stored_auth, workspace::Auth& auth) {
    Json now = auth.to_value();
    const Json before = stored_auth.to_value();
    if (!now.is_object() || !before.is_object() || now.value("type", Json()) != before.value("type", Json())) return;
    bool changed = false;
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (!it->is_string() || it->get_ref<const std::string&>() != session::bullets) continue;
        auto old = before.find(it.key());
        if (old == before.end() || !old->is_string()) continue;
        *it = *old;
        changed = true;
    }
    if (!changed) return;
    if (auto back = workspace::Auth::from_value(std::move(now))) auth = std::move(*back);
}

void keep_masked_headers(const std::vector<workspace::KeyValue>& stored, std::vector<workspace::KeyValue>& headers) {
    for (auto& h : headers) {
        if (h.value != session::bullets) continue;
        for (const auto& s : stored)
            if (text::iequals(s.key, h.key)) {
                h.value = s.value;
                break;
            }
    }
}

std::vector<workspace::Variable> merge_variables(const std::vector<workspace::Variable>& stored,
                                                 const std::vector<workspace::Variable>& given, bool replace) {
    std::vector<workspace::Variable> out;
    if (!replace) out = stored;
    for (auto v : given) {
        if (v.value == session::bullets) {
            for (const auto& s : stored)
                if (s.key == v.key) {
                    v.value = s.value;
                    v.secret = v.secret || s.secret;
                    break;
                }
        }
        auto at = std::find_if(out.begin(), out.end(), [&](const workspace::Variable& o) { return o.key == v.key; });
        if (at != out.end()) *at = std::move(v);
        else out.push_back(std::move(v));
    }
    return out;
}

void emit_show(session::Core& api, session::OpenTarget target) { show_in_app(api, std::move(target), false); }

void emit_workspace_changed(session::Core& api) {
    api.events().emit(events::ApiEvent{events::AgentEvent{session::AgentEventBody{session::WorkspaceChangedEvent{}}}});
}

std::string strip_slashes(std::string_view path) { return std::string(text::trim_slashes(path)); }

}  // namespace tavrel::api::agents::tools
