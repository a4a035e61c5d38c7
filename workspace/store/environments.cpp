#include "core/text/trim.hpp"
#include "workspace//store/environments.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "workspace/store/item_files.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/trash.hpp"

namespace tavrel::workspace {
namespace {

bool is_link(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool stat_ok(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

WorkspaceError not_found(std::string_view id) {
    return WorkspaceError::not_found("Environment '" + std::string(id) + "' not found");
}

std::string scope_of(const Workspace& ws, std::string_view id) { return env_scope_key(ws.scope_prefix(), id); }

}  // namespace

WsResult<void> save_variables(Secrets& secrets, const std::string& scope, std::vector<Variable> vars, bool existing,
                              const VariablesWriter& write) {
    if (existing) {
        const auto stored = secrets.scope_values(scope);
        for (auto& v : vars) {
            if (!v.secret || !v.value.empty()) continue;
            if (auto it = stored.find(v.key); it != stored.end()) v.value = it->second;
        }
    }
    auto blanked = secrets.store_variables(scope, std::move(vars));
    if (!blanked) return ws_error(std::move(blanked.error()));
    return write(std::move(*blanked));
}

WsResult<void> save_workspace_settings(Workspace& ws, Secrets& secrets, WorkspaceMeta meta, BlankSecrets blanks) {
    auto vars = std::move(meta.variables);
    return save_variables(secrets, workspace_scope_key(ws.scope_prefix()), std::move(vars),
                          blanks == BlankSecrets::keep_stored, [&](std::vector<Variable> blanked) {
                              meta.variables = std::move(blanked);
                              return ws.save_meta(std::move(meta));
                          });
}

WsResult<std::filesystem::path> Workspace::environment_path(std::string_view id) const {
    const Workspace& ws = *this;
    if (auto c = check_file_id("environment", id); !c) return ws_error(std::move(c.error()));
    const auto folder = ws.root / "environments";
    const auto path = folder / (std::string(id) + ".yaml");
    if (is_link(folder) || is_link(path))
        return ws_error(WorkspaceError::invalid_input("Environment '" + std::string(id) +
                                                      "' is a symbolic link, which is not followed"));
    return path;
}

std::vector<ListedEnvironment> Workspace::list_environments() const {
    const Workspace& ws = *this;
    std::vector<ListedEnvironment> out;
    const auto folder = ws.root / "environments";
    if (is_link(folder)) return out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = display_path(it->path().filename());
        if (!name.ends_with(".yaml") || name.starts_with('.')) continue;
        std::error_code sec;
        if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
        auto env = Environment::load_yaml(it->path());
        if (!env) continue;
        std::string id = name.substr(0, name.size() - 5);
        if (text::is_blank(env->name)) env->name = id;
        out.push_back({std::move(id), std::move(*env)});
    }
    std::vector<std::string> keys;
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        keys.push_back(lowercase(out[i].environment.name));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<ListedEnvironment> sorted;
    for (auto i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

WsResult<Environment> Workspace::read_environment(std::string_view id) const {
    auto path = environment_path(id);
    if (!path) return ws_error(std::move(path.error()));
    if (!stat_ok(*path)) return ws_error(not_found(id));
    return Environment::load_yaml(*path);
}

WsResult<std::string> Workspace::create_environment(Secrets& secrets, const Environment& env) const {
    const Workspace& ws = *this;
    if (auto v = validate_item_name(env.name); !v) return ws_error(std::move(v.error()));
    const auto folder = ws.root / "environments";
    if (is_link(folder))
        return ws_error(
            WorkspaceError::invalid_input(display_path(folder) + " is a symbolic link, which is not followed"));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ws_error(WorkspaceError::from_io("Could not create environments folder", ec.value()));
    auto name = free_file_name(folder, slugify_file_name(env.name), ".yaml");
    if (!name) return ws_error(std::move(name.error()));
    const auto path = folder / *name;
    std::string id = name->substr(0, name->size() - 5);
    // The file comes first, with its secret values blank: only a file that could not be written
    // is taken back. The values go to the secrets store after it; when that fails the environment
    // stays (as an import's folder does) and the error is the answer.
    std::vector<Variable> blanked = env.variables;
    bool has_secret_value = false;
    for (auto& v : blanked) {
        if (!v.secret) continue;
        has_secret_value = has_secret_value || !v.value.empty();
        v.value.clear();
    }
    if (auto w = Environment::save_yaml(path, Environment{env.name, std::move(blanked)}); !w) {
        std::filesystem::remove(path, ec);
        return ws_error(std::move(w.error()));
    }
    // A new file: no value of this scope is "unchanged", and whatever an earlier environment of
    // the same id left there is replaced. With no value to keep and none left there, the secrets
    // store is not written at all.
    const auto scope = scope_of(ws, id);
    if (has_secret_value || secrets.has_scope(scope))
        if (auto stored = secrets.store_variables(scope, env.variables); !stored)
            return ws_error(std::move(stored.error()));
    return id;
}

WsResult<std::string> Workspace::save_environment(Secrets& secrets, std::string_view id, const Environment& env,
                                                  LocalValues* local_values, BlankSecrets blanks) const {
    const Workspace& ws = *this;
    if (auto v = validate_item_name(env.name); !v) return ws_error(std::move(v.error()));
    auto path = environment_path(id);
    if (!path) return ws_error(std::move(path.error()));
    if (!stat_ok(*path)) return ws_error(not_found(id));
    const bool keep = blanks == BlankSecrets::keep_stored;
    auto saved = save_variables(secrets, scope_of(ws, id), env.variables, keep, [&](std::vector<Variable> blanked) {
        return Environment::save_yaml(*path, Environment{env.name, std::move(blanked)});
    });
    if (!saved) return ws_error(std::move(saved.error()));

    const std::string stem = slugify_file_name(env.name);
    if (lowercase(stem) == lowercase(id)) return std::string(id);
    const auto folder = path->parent_path();
    const auto name = unique_file_name(folder, stem, ".yaml", &*path);
    if (auto r = rename_path(*path, folder / name); !r) return ws_error(std::move(r.error()));
    std::string new_id = name.substr(0, name.size() - 5);
    if (auto m = scoped_values_set(secrets, scope_of(ws, id), scope_of(ws, new_id)); !m)
        return ws_error(std::move(m.error()));
    if (local_values)
        if (auto m = scoped_values_set(*local_values, scope_of(ws, id), scope_of(ws, new_id)); !m)
            return ws_error(std::move(m.error()));
    return new_id;
}

WsResult<void> Workspace::delete_environment(Secrets& secrets, std::string_view id) const {
    const Workspace& ws = *this;
    auto path = environment_path(id);
    if (!path) return ws_error(std::move(path.error()));
    if (!stat_ok(*path)) return ws_error(not_found(id));
    if (auto t = move_to_trash(*path); !t)
        return ws_error(WorkspaceError::io("Could not move environment to the trash: " + t.error()));
    return secrets.remove_scope(scope_of(ws, id));
}

}  // namespace tavrel::workspace
