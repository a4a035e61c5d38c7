#include "api/agents/gather.hpp"

#include <filesystem>

#include "api/agents/saved_credentials.hpp"
#include "api/agents/tool.hpp"
#include "api/session/core.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"
#include "api/session/redaction.hpp"
#include "core/text/trim.hpp"
#include "engine/http/cookie_jar.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::agents {

namespace {

inline constexpr std::size_t cookie_min_chars = 8;

std::string braces(std::string_view name) { return "{{" + std::string(text::trim(name)) + "}}"; }

// The secret variables of one scope, disabled ones too, with the values kept on this machine.
void add_secret_variables(session::RedactionList& list, const std::vector<workspace::Variable>& vars,
                          const std::map<std::string, std::string>& local) {
    for (const auto& v : vars) {
        if (!v.secret) continue;
        session::add_agent_redaction(list, v.value, braces(v.key));
        if (auto it = local.find(v.key); it != local.end())
            session::add_agent_redaction(list, it->second, braces(v.key));
    }
}

// The variables that name a value before any other scope: each secret and enabled one, with this
// machine's value in place of the stored one when it keeps one.
void add_naming_variables(session::RedactionList& list, const std::vector<workspace::Variable>& vars,
                          const std::map<std::string, std::string>& local) {
    for (const auto& v : vars) {
        if (!v.secret || !v.enabled) continue;
        const auto it = local.find(v.key);
        session::add_agent_redaction(list, it != local.end() ? it->second : v.value, braces(v.key));
    }
}

std::unexpected<ToolError> unreadable() {
    return std::unexpected(ToolError::failed(std::string(session::unreadable_message)));
}

}  // namespace

std::expected<session::RedactionList, ToolError> gather_agent_redactions(session::Core& api) {
    session::RedactionList list;
    auto& secrets = api.secrets();
    if (secrets.has_unreadable()) return unreadable();
    // A value several variables hold is shown by the name the open workspace's active environment
    // gives it, then by the workspace's own; the scopes gathered below only add what they lack.
    if (auto ws = api.workspace_snapshot()) {
        const auto prefix = ws->scope_prefix();
        if (const auto id = send::active_environment_id(api, *ws)) {
            // One that cannot be read is met again below, where it withholds the result.
            if (auto env = workspace::read_environment(*ws, *id)) {
                const auto scope = workspace::env_scope_key(prefix, *id);
                secrets.fill_variables(scope, env->variables);
                add_naming_variables(list, env->variables, api.local_values().get(scope));
            }
        }
        const auto ws_scope = workspace::workspace_scope_key(prefix);
        auto vars = ws->meta.variables;
        secrets.fill_variables(ws_scope, vars);
        add_naming_variables(list, vars, api.local_values().get(ws_scope));
    }
    // Every stored secret value, of every workspace and environment, named by its variable.
    for (const auto& [scope, values] : secrets.all_values())
        for (const auto& [key, value] : values) session::add_agent_redaction(list, value, braces(key));

    if (auto ws = api.workspace_snapshot()) {
        const auto prefix = ws->scope_prefix();
        const auto folder = ws->root / "environments";
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec);
        // Opened at once rather than asked first whether it exists: a missing folder has no
        // environments, any other failure to open it is checked as before.
        const bool listed = !ec;
        if (ec && ec != std::errc::no_such_file_or_directory) {
            std::error_code sec;
            if (std::filesystem::exists(folder, sec)) return unreadable();
        }
        if (listed) {
            for (std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
                const auto name = it->path().filename().string();
                if (!name.ends_with(".yaml") || name.starts_with('.')) continue;
                std::error_code sec;
                if (it->is_symlink(sec) || !it->is_regular_file(sec)) continue;
                const auto id = name.substr(0, name.size() - 5);
                auto env = workspace::read_environment(*ws, id);
                if (!env) {
                    // Another call's new environment, its name held by an empty file, or one
                    // deleted since the listing: nothing to hide in it.
                    if (holds_nothing_now(it->path())) continue;
                    return unreadable();
                }
                const auto scope = workspace::env_scope_key(prefix, id);
                secrets.fill_variables(scope, env->variables);
                add_secret_variables(list, env->variables, api.local_values().get(scope));
            }
            if (ec) return unreadable();
        }
        const auto ws_scope = workspace::workspace_scope_key(prefix);
        auto vars = ws->meta.variables;
        secrets.fill_variables(ws_scope, vars);
        add_secret_variables(list, vars, api.local_values().get(ws_scope));

        // Credentials saved in requests, folders and the workspace's own settings.
        if (auto saved = add_saved_credentials(list, *ws); !saved) return std::unexpected(std::move(saved.error()));

        // Cookie values the workspace's jar holds.
        if (auto jar = api.send_state().cookie_jars.jar(prefix))
            for (const auto& c : jar->list())
                session::add_agent_redaction(list, c.value, session::bullets, cookie_min_chars);
    }
    if (const auto& tokens = api.send_state().oauth_tokens) {
        for (const auto& t : tokens->all()) {
            session::add_agent_redaction(list, t.access_token, session::bullets);
            if (t.refresh_token) session::add_agent_redaction(list, *t.refresh_token, session::bullets);
        }
    }
    return list;
}

}  // namespace tavrel::api::agents
