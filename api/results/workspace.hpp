#pragma once
// The results that describe the open workspace and its variables: the workspace view
// ("workspace.open", "workspace.create", "workspace.reload", "workspace.current"), the recent
// workspaces, the environment list ("env.list"), the resolved variables ("vars.list") and this
// machine's local values ("vars.local"). The request tree is written through the store's
// `TreeNode` record.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/app_state.hpp"
#include "workspace/model/environment.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::results {

struct EnvironmentEntry {
    std::string id;
    workspace::Environment environment;

    static constexpr std::string_view record_name = "EnvironmentEntry";
    static constexpr auto fields() {
        return std::tuple{rec::field("id", &EnvironmentEntry::id),
                          rec::field("environment", &EnvironmentEntry::environment)};
    }
    bool operator==(const EnvironmentEntry&) const = default;
};

// "env.list": the environments in the store's order, secret values filled in.
using EnvListResult = std::vector<EnvironmentEntry>;

// "workspace.tree": the top level of the request tree.
using WorkspaceTreeResult = std::vector<workspace::TreeNode>;

struct WorkspaceView {
    std::string path;
    workspace::WorkspaceMeta meta;
    std::vector<workspace::TreeNode> tree;
    std::vector<EnvironmentEntry> environments;
    std::optional<std::string> active_environment;

    static constexpr std::string_view record_name = "WorkspaceView";
    static constexpr auto fields() {
        using W = WorkspaceView;
        return std::tuple{rec::field("path", &W::path), rec::field("meta", &W::meta), rec::field("tree", &W::tree),
                          rec::field("environments", &W::environments),
                          rec::field("activeEnvironment", &W::active_environment)};
    }
    bool operator==(const WorkspaceView&) const = default;
};

// "workspace.recent" answers the remembered list itself: `workspace::RecentWorkspace`
// (path, name, openedAt), most recent first.
using workspace::RecentWorkspace;

// The layer a resolved variable comes from.
enum class VariableSource : std::uint8_t { environment, workspace, globals };
constexpr std::array<std::string_view, 3> enum_names(VariableSource) { return {"environment", "workspace", "globals"}; }

// One variable as "vars.list" shows it; a secret one shows six "•" in place of its value.
struct VariableInfo {
    std::string key;
    std::string value;
    VariableSource source = VariableSource::environment;
    bool secret = false;
    bool local = false;  // this machine holds a local value for the name in that layer

    static constexpr std::string_view record_name = "VariableInfo";
    static constexpr auto fields() {
        using V = VariableInfo;
        return std::tuple{rec::field("key", &V::key), rec::field("value", &V::value), rec::field("source", &V::source),
                          rec::field("secret", &V::secret), rec::field("local", &V::local)};
    }
    bool operator==(const VariableInfo&) const = default;
};

// "vars.list": every variable a reference can reach, first occurrence in precedence order.
using VarsListResult = std::vector<VariableInfo>;

// The scope a local value is stored under.
enum class LocalScope : std::uint8_t { workspace, environment, globals };
constexpr std::array<std::string_view, 3> enum_names(LocalScope) { return {"workspace", "environment", "globals"}; }

// One local value; "environmentId" is null except for scope "environment".
struct LocalValueEntry {
    LocalScope scope = LocalScope::globals;
    std::optional<std::string> environment_id;
    std::string key;
    std::string value;

    static constexpr std::string_view record_name = "LocalValueEntry";
    static constexpr auto fields() {
        using L = LocalValueEntry;
        return std::tuple{rec::field("scope", &L::scope), rec::field("environmentId", &L::environment_id),
                          rec::field("key", &L::key), rec::field("value", &L::value)};
    }
    bool operator==(const LocalValueEntry&) const = default;
};

// "vars.local": the local values that concern the open workspace: its own scope, each of its
// environments' scopes, then the globals.
using VarsLocalResult = std::vector<LocalValueEntry>;

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::EnvironmentEntry)
TAVREL_RECORD_EXTERN(tavrel::api::results::WorkspaceView)
TAVREL_RECORD_EXTERN(tavrel::api::results::VariableInfo)
TAVREL_RECORD_EXTERN(tavrel::api::results::LocalValueEntry)
