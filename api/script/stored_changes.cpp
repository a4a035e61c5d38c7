#include "api/script/stored_changes.hpp"

#include <map>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::script {

namespace {

struct Group {
    std::vector<workspace::LocalValueChange> local;
    std::map<std::string, std::string> secret;  // the last value set per name
};

}  // namespace

std::optional<std::string> store_script_changes(workspace::LocalValues& local, workspace::Secrets* secrets,
                                                const ChangeTarget& target, const std::vector<StoredChange>& changes) {
    std::map<std::string, Group> groups;  // ascending scope keys
    for (const auto& c : changes) {
        std::string key;
        const std::set<std::string, std::less<>>* secret_names = nullptr;
        switch (c.scope) {
            case ChangeScope::local: continue;
            case ChangeScope::environment:
                if (!target.environment_id) continue;
                key = workspace::env_scope_key(target.workspace_key, *target.environment_id);
                secret_names = &target.secret_environment;
                break;
            case ChangeScope::collection:
                key = workspace::workspace_scope_key(target.workspace_key);
                secret_names = &target.secret_collection;
                break;
            case ChangeScope::globals: key = "globals"; break;
        }
        auto& g = groups[key];
        if (secret_names && c.value && secret_names->contains(c.key)) {
            // The secret itself goes to the secrets store; a stale local value must not shadow it.
            if (secrets) g.secret[c.key] = *c.value;
            g.local.push_back({c.key, std::nullopt});
            continue;
        }
        if (secret_names && secret_names->contains(c.key)) g.secret.erase(c.key);
        g.local.push_back({c.key, c.value});
    }

    std::optional<std::string> warning;
    auto failed = [&](const std::string& message) {
        log::warn("script", "could not keep script values: " + message);
        if (!warning) warning = "Values set by scripts were not kept: " + message;
    };
    for (const auto& [key, g] : groups) {
        if (!g.secret.empty())
            if (auto r = secrets->set_values(key, g.secret); !r) failed(r.error().message);
        if (g.local.empty()) continue;
        if (auto r = local.apply_script_changes(key, g.local); !r) failed(r.error().message);
    }
    return warning;
}

}  // namespace tavrel::api::script
