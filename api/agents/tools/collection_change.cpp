#include "api/agents/tools/collection_change.hpp"

#include <fmt/format.h>

#include "api/agents/approval.hpp"
#include "api/agents/policy.hpp"
#include "api/agents/redaction.hpp"
#include "api/agents/request_args.hpp"
#include "api/agents/session.hpp"
#include "api/api.hpp"
#include "api/events/event.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "workspace/model/auth.hpp"

namespace tavrel::api::agents::tools {

namespace {

constexpr std::size_t kMaxExampleBody = 1024 * 1024;

// Rows from an object of name: value (the value's text, or its compact JSON), or a list of rows.
std::expected<std::vector<workspace::KeyValue>, std::string> rows_from(Json value, std::string_view what) {
    auto rows = headers_from_arg(std::move(value));
    if (rows) return rows;
    auto message = std::move(rows.error());
    if (message.starts_with("headers")) message.replace(0, 7, what);
    return std::unexpected(std::move(message));
}

std::string unknown_fields_text(const std::vector<std::string>& keys) {
    std::string listed;
    for (const auto& k : keys) {
        if (!listed.empty()) listed += ", ";
        listed += fmt::format("`{}`", rec::shown_path(k));
    }
    return fmt::format("request: unknown field{} {}. Nothing was saved; the tool's input schema lists every field.",
                       keys.size() == 1 ? "" : "s", listed);
}

void append_query(workspace::Request& r, const std::vector<workspace::KeyValue>& rows) {
    for (const auto& row : rows) {
        if (!row.enabled) {
            r.disabled_params.push_back(row);
            continue;
        }
        r.url += r.url.find('?') == std::string::npos ? '?' : '&';
        r.url += row.key;
        if (!row.value.empty()) r.url += "=" + row.value;
    }
}

}  // namespace

core::Task<std::expected<void, ToolError>> confirm_collection_change(std::shared_ptr<Api> api, std::string title,
                                                                     std::vector<std::string> lines,
                                                                     const ToolCall& call, bool always) {
    if (!always) {
        if (agent_policy(api->settings_snapshot()).changes == workspace::AgentPermission::allow)
            co_return std::expected<void, ToolError>{};
        if (call.session && call.session->grants_copy().changes_allowed) co_return std::expected<void, ToolError>{};
    }
    ApprovalRequest q;
    q.kind = ConfirmKind::change;
    q.title = std::move(title);
    q.message = fmt::format("{} wants to change your collection:", call.session ? call.session->client : "An agent");
    q.items = always ? std::move(lines) : cap_items(std::move(lines));
    q.confirm_label = "Allow";
    q.session_option = !always;
    // The lines may quote what the agent wrote, secrets included: the question shows them redacted.
    auto shown = redacted_question(*api, std::move(q));
    if (!shown) co_return std::unexpected(std::move(shown.error()));
    auto answer = co_await ask_user_approval(api, std::move(*shown), call);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (*answer && call.session) {
        std::lock_guard lock(call.session->grants_mu);
        call.session->grants.changes_allowed = true;
    }
    co_return std::expected<void, ToolError>{};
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

std::expected<RequestObject, std::string> prepare_request_arg(Json value) {
    // Query parameters may come as an object of name: value, as headers may.
    if (value.is_object())
        if (auto it = value.find("query"); it != value.end() && it->is_object()) {
            auto rows = rows_from(std::move(*it), "query");
            if (!rows) return std::unexpected(std::move(rows.error()));
            *it = rec::to_value(*rows);
        }
    auto args = apply_request_args(std::move(value));
    if (!args) return std::unexpected(std::move(args.error()));
    RequestObject out{std::move(args->object), std::move(args->query)};
    if (!out.object.contains("name")) out.object["name"] = "";
    if (auto it = out.object.find("pathParams"); it != out.object.end() && it->is_object()) {
        auto rows = rows_from(std::move(*it), "pathParams");
        if (!rows) return std::unexpected(std::move(rows.error()));
        *it = rec::to_value(*rows);
    }
    return out;
}

std::expected<workspace::Request, std::string> request_from_object(RequestObject prepared) {
    rec::Warnings warnings;
    auto read = workspace::Request::from_value_tracked(std::move(prepared.object), rec::root_path, warnings);
    if (!read) return std::unexpected(read.error().message);
    if (!warnings.empty()) return std::unexpected(unknown_fields_text(warnings.entries()));
    if (prepared.query) append_query(*read, *prepared.query);
    for (const auto& e : read->examples)
        if (e.body.size() > kMaxExampleBody)
            return std::unexpected(fmt::format("example \"{}\": the body is larger than 1 MB", e.name));
    return std::move(*read);
}

std::expected<workspace::Request, std::string> merge_saved_request(bool replace, const workspace::Request& stored,
                                                                   workspace::Request given, RequestObject object,
                                                                   std::size_t index) {
    workspace::Request out;
    if (replace) {
        out = std::move(given);
        if (text::is_blank(out.name)) out.name = stored.name;
    } else {
        Json merged = stored.to_value();
        const bool name_given = object.object.contains("name") && object.object["name"].is_string() &&
                                !text::is_blank(object.object["name"].get_ref<const std::string&>());
        for (auto it = object.object.begin(); it != object.object.end(); ++it) {
            if (it.key() == "name" && !name_given) continue;
            merged[it.key()] = it.value();
        }
        RequestObject whole{std::move(merged), std::move(object.query)};
        auto read = request_from_object(std::move(whole));
        if (!read) return std::unexpected(fmt::format("requests[{}]: {}", index, read.error()));
        out = std::move(*read);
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
        if (!it->is_string() || it->get_ref<const std::string&>() != bullets) continue;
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
        if (h.value != bullets) continue;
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
        if (v.value == bullets) {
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

void emit_show(Api& api, OpenTarget target) {
    api.events().emit(
        events::to_value(events::ApiEvent{events::AgentEvent{AgentEventBody{ShowEvent{std::move(target), false}}}}));
}

void emit_workspace_changed(Api& api) {
    api.events().emit(events::to_value(events::ApiEvent{events::AgentEvent{AgentEventBody{WorkspaceChangedEvent{}}}}));
}

std::string strip_slashes(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

}  // namespace tavrel::api::agents::tools
