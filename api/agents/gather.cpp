#include "api/agents/gather.hpp"

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/agents/saved_credentials.hpp"
#include "api/agents/saved_files.hpp"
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
#include "workspace/vars/render.hpp"

namespace tavrel::api::agents {

namespace {

inline constexpr std::size_t cookie_min_chars = 8;

std::string braces(std::string_view name) { return "{{" + std::string(text::trim(name)) + "}}"; }

// The secret variables of one scope, disabled ones too: the stored value, and the value a send
// uses when this machine keeps a local value for the variable.
void add_secret_variables(session::RedactionList& list, const std::vector<workspace::Variable>& vars,
                          const std::map<std::string, std::string>& local) {
    // The overlay keeps the variables in their order, so each stands where it stood.
    const auto sent = workspace::overlay_local_values(vars, local);
    for (std::size_t i = 0; i < vars.size(); ++i) {
        if (!vars[i].secret) continue;
        session::add_agent_redaction(list, vars[i].value, braces(vars[i].key));
        session::add_agent_redaction(list, sent[i].value, braces(vars[i].key));
        // A local value kept under the name with blanks around it (a script may set one so) is
        // laid on as a variable of its own, which a send takes for the trimmed name as well.
        const auto name = text::trim(vars[i].key);
        for (const auto& [key, value] : local)
            if (key != name && text::trim(key) == name) session::add_agent_redaction(list, value, braces(name));
    }
}

// The variables that name a value before any other scope: each secret one as a send sees it, with
// this machine's local values laid over the scope (a local value switches its variable on).
void add_naming_variables(session::RedactionList& list, const std::vector<workspace::Variable>& vars,
                          const std::map<std::string, std::string>& local) {
    for (const auto& v : workspace::overlay_local_values(vars, local)) {
        if (!v.secret || !v.enabled) continue;
        session::add_agent_redaction(list, v.value, braces(v.key));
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
    // One snapshot serves the whole gathering, and each file is read once: the active
    // environment read for the names it gives is the one listed again below. The files and
    // folders are read again only when they changed since an earlier gathering (saved_files.hpp).
    const auto ws = api.workspace_snapshot();
    std::optional<std::string> prefix, ws_scope, active_id;
    std::optional<workspace::Environment> active;
    std::vector<workspace::Variable> ws_vars;
    std::map<std::string, std::string> ws_local;
    // A value several variables hold is shown by the name the open workspace's active environment
    // gives it, then by the workspace's own; the scopes gathered below only add what they lack.
    if (ws) {
        prefix = ws->scope_prefix();
        if ((active_id = send::active_environment_id(api, *ws))) {
            // One that cannot be read is met again below, where it withholds the result.
            if (auto env = saved_environment(*ws, *active_id)) {
                const auto scope = workspace::env_scope_key(*prefix, *active_id);
                secrets.fill_variables(scope, env->variables);
                add_naming_variables(list, env->variables, workspace::scoped_values_get(api.local_values(), scope));
                active = std::move(*env);
            }
        }
        ws_scope = workspace::workspace_scope_key(*prefix);
        ws_vars = ws->meta.variables;
        secrets.fill_variables(*ws_scope, ws_vars);
        ws_local = workspace::scoped_values_get(api.local_values(), *ws_scope);
        add_naming_variables(list, ws_vars, ws_local);
    }
    // Every stored secret value, of every workspace and environment, named by its variable.
    for (const auto& [scope, values] : secrets.all_values())
        for (const auto& [key, value] : values) session::add_agent_redaction(list, value, braces(key));

    if (ws) {
        using Type = FolderEntry::Type;
        const auto folder = ws->root / "environments";
        // Opened at once rather than asked first whether it exists: a missing folder has no
        // environments, any other failure to open it is checked as before.
        auto entries = listed_folder(folder, true);
        if (!entries && entries.error() != ENOENT) {
            std::error_code sec;
            if (std::filesystem::exists(folder, sec)) return unreadable();
        }
        if (entries) {
            for (const auto& e : *entries) {
                const auto& name = e.name;
                if (!name.ends_with(".yaml") || name.starts_with('.')) continue;
                if (e.type != Type::regular) continue;
                const auto id = name.substr(0, name.size() - 5);
                const auto scope = workspace::env_scope_key(*prefix, id);
                if (active && id == *active_id) {
                    add_secret_variables(list, active->variables,
                                         workspace::scoped_values_get(api.local_values(), scope));
                    continue;
                }
                auto env = saved_environment(*ws, id);
                if (!env) {
                    // Another call's new environment, its name held by an empty file, or one
                    // deleted since the listing: nothing to hide in it.
                    if (holds_nothing_now(folder / name)) continue;
                    return unreadable();
                }
                secrets.fill_variables(scope, env->variables);
                add_secret_variables(list, env->variables, workspace::scoped_values_get(api.local_values(), scope));
            }
        }
        add_secret_variables(list, ws_vars, ws_local);

        // Credentials saved in requests, folders and the workspace's own settings.
        if (auto saved = add_saved_credentials(list, *ws); !saved) return std::unexpected(std::move(saved.error()));

        // Cookie values the workspace's jar holds.
        if (auto jar = api.send_state().cookie_jars.jar(*prefix))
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
