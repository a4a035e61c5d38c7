// The workspace reading tools: what the open workspace holds, its saved requests, environments
// and the variables in effect. They ask nothing and change nothing; the caller redacts.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/agents/agent_file_path.hpp"
#include "api/agents/tools/arg_records.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/send/resolve.hpp"
#include "api/session/redaction.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/scenarios_store.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::agents::tools {

namespace {

constexpr std::size_t kMaxPaths = 50;
constexpr std::string_view kFilesNote =
    "Requests are YAML files under requests/ in the workspace folder (environments/, loadtests/, scenarios/, "
    "servers/ beside it).";

using workspace::ListedEnvironment;
using workspace::Variable;

void count_tree(const std::vector<workspace::TreeNode>& nodes, std::uint64_t& requests, std::uint64_t& folders) {
    for (const auto& n : nodes) {
        if (n.kind == workspace::TreeNodeKind::request) ++requests;
        else ++folders;
        count_tree(n.children, requests, folders);
    }
}

std::optional<std::string> name_or_null(const std::vector<ListedEnvironment>& envs,
                                        const std::optional<std::string>& active) {
    if (!active) return std::nullopt;
    for (const auto& e : envs)
        if (e.id == *active) return e.environment.name;
    return std::nullopt;
}

// ---- results

// A variable of one scope as list_environments shows it.
struct ScopeVariable {
    std::string key;
    std::string value;
    bool secret = false;
    bool enabled = true;
    bool set_by_script = false;

    static constexpr std::string_view record_name = "scope variable";
    static constexpr auto fields() {
        using R = ScopeVariable;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("key", &R::key), rec::field("value", &R::value),
                          rec::field("secret", &R::secret, o), rec::field("enabled", &R::enabled, o),
                          rec::field("setByScript", &R::set_by_script, o)};
    }
    bool operator==(const ScopeVariable&) const = default;
};

// A variable in effect as get_variables shows it, with the scope it comes from.
struct EffectiveVariable {
    std::string key;
    std::string value;
    std::string source;  // "environment", "workspace" or "globals"
    bool secret = false;
    bool set_by_script = false;

    static constexpr std::string_view record_name = "variable in effect";
    static constexpr auto fields() {
        using R = EffectiveVariable;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("key", &R::key), rec::field("value", &R::value), rec::field("source", &R::source),
                          rec::field("secret", &R::secret, o), rec::field("setByScript", &R::set_by_script, o)};
    }
    bool operator==(const EffectiveVariable&) const = default;
};

struct RecentEntry {
    std::string name;
    std::string path;

    static constexpr std::string_view record_name = "recent workspace";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &RecentEntry::name), rec::field("path", &RecentEntry::path)};
    }
    bool operator==(const RecentEntry&) const = default;
};

// What get_workspace answers while no workspace is open.
struct NoWorkspaceResult {
    bool open = false;
    std::vector<RecentEntry> recent;
    std::string hint;

    static constexpr std::string_view record_name = "get_workspace result";
    static constexpr auto fields() {
        using R = NoWorkspaceResult;
        return std::tuple{rec::field("open", &R::open), rec::field("recent", &R::recent), rec::field("hint", &R::hint)};
    }
    bool operator==(const NoWorkspaceResult&) const = default;
};

// What get_workspace answers about the open workspace.
struct WorkspaceResult {
    bool open = true;
    std::string name;
    std::string path;
    std::uint64_t requests = 0;
    std::uint64_t folders = 0;
    std::vector<std::string> environments;
    std::optional<std::string> active_environment;
    std::vector<std::string> collection_variables;
    std::uint64_t load_tests = 0;
    std::uint64_t scenarios = 0;
    std::uint64_t servers = 0;
    std::string files;

    static constexpr std::string_view record_name = "get_workspace result";
    static constexpr auto fields() {
        using R = WorkspaceResult;
        return std::tuple{rec::field("open", &R::open),
                          rec::field("name", &R::name),
                          rec::field("path", &R::path),
                          rec::field("requests", &R::requests),
                          rec::field("folders", &R::folders),
                          rec::field("environments", &R::environments),
                          rec::field("activeEnvironment", &R::active_environment),
                          rec::field("collectionVariables", &R::collection_variables),
                          rec::field("loadTests", &R::load_tests),
                          rec::field("scenarios", &R::scenarios),
                          rec::field("servers", &R::servers),
                          rec::field("files", &R::files)};
    }
    bool operator==(const WorkspaceResult&) const = default;
};

// A saved request as read_request gives it: the request, or why it does not read.
struct ReadRequestResult {
    std::string path;
    std::optional<workspace::Request> request;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "read_request result";
    static constexpr auto fields() {
        using R = ReadRequestResult;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("path", &R::path), rec::field("request", &R::request, o),
                          rec::field("error", &R::error, o)};
    }
    bool operator==(const ReadRequestResult&) const = default;
};

// What read_request answers for several paths.
struct ReadRequestsResult {
    std::vector<ReadRequestResult> requests;

    static constexpr std::string_view record_name = "read_request results";
    static constexpr auto fields() { return std::tuple{rec::field("requests", &ReadRequestsResult::requests)}; }
    bool operator==(const ReadRequestsResult&) const = default;
};

struct ListedEnvironmentEntry {
    std::string name;
    bool active = false;
    std::vector<ScopeVariable> variables;

    static constexpr std::string_view record_name = "listed environment";
    static constexpr auto fields() {
        using R = ListedEnvironmentEntry;
        return std::tuple{rec::field("name", &R::name), rec::field("active", &R::active),
                          rec::field("variables", &R::variables)};
    }
    bool operator==(const ListedEnvironmentEntry&) const = default;
};

// What list_environments answers.
struct ListEnvironmentsResult {
    std::optional<std::string> active;
    std::vector<ListedEnvironmentEntry> environments;
    std::vector<ScopeVariable> collection_variables;

    static constexpr std::string_view record_name = "list_environments result";
    static constexpr auto fields() {
        using R = ListEnvironmentsResult;
        return std::tuple{rec::field("active", &R::active), rec::field("environments", &R::environments),
                          rec::field("collectionVariables", &R::collection_variables)};
    }
    bool operator==(const ListEnvironmentsResult&) const = default;
};

// What get_variables answers.
struct GetVariablesResult {
    std::optional<std::string> active_environment;
    std::vector<EffectiveVariable> variables;

    static constexpr std::string_view record_name = "get_variables result";
    static constexpr auto fields() {
        return std::tuple{rec::field("activeEnvironment", &GetVariablesResult::active_environment),
                          rec::field("variables", &GetVariablesResult::variables)};
    }
    bool operator==(const GetVariablesResult&) const = default;
};

// One scope's variables as the agent sees them: stored order, secrets masked, then the values a
// script set on this machine, in the store's order: over the variable of exactly that key, or
// appended. A local value is masked when a secret variable has its key, compared as the send does
// (trimmed): that value is what the secret resolves to.
std::vector<ScopeVariable> variables_for_agent(const std::vector<Variable>& vars,
                                               const std::map<std::string, std::string>& local) {
    std::vector<ScopeVariable> out;
    std::set<std::string, std::less<>> secret_keys;
    for (const auto& v : vars)
        if (v.secret) secret_keys.insert(std::string(text::trim(v.key)));
    for (const auto& v : vars)
        out.push_back({v.key, v.secret ? std::string(session::bullets) : v.value, v.secret, v.enabled, false});
    for (const auto& [key, value] : local) {
        const auto shown = secret_keys.contains(text::trim(key)) ? std::string(session::bullets) : value;
        auto listed = std::find_if(out.begin(), out.end(), [&](const ScopeVariable& item) { return item.key == key; });
        if (listed != out.end()) {
            listed->value = shown;
            listed->set_by_script = true;
            continue;
        }
        out.push_back({key, shown, false, true, true});
    }
    return out;
}

using ReadRequestArgs = args::ReadRequest;

workspace::WsResult<workspace::Request> read_saved_request(const workspace::Workspace& ws, std::string_view path) {
    auto file = agent_request_file(ws, path);
    if (!file) return std::unexpected(std::move(file.error()));
    return workspace::read_request_file(*file);
}

}  // namespace

core::Task<ToolOutcome> get_workspace_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    if (auto args = read_no_tool_args(call.arguments, "get_workspace"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto snapshot = api->workspace_snapshot();
    if (!snapshot) {
        NoWorkspaceResult value;
        for (const auto& r : api->state_copy().recent) value.recent.push_back({r.name, r.path});
        value.hint = ToolError::from_api_error(ApiError::no_workspace()).message;
        co_return ToolOutput{"No workspace open", rec::to_value(value), std::nullopt};
    }
    const auto& ws = *snapshot;
    auto tree = ws.request_tree();
    if (!tree) co_return tool_error_from_workspace_error(tree.error());
    std::uint64_t requests = 0, folders = 0;
    count_tree(*tree, requests, folders);
    const auto envs = ws.list_environments();
    const auto active = send::active_environment_id(*api, ws);

    const auto scenarios = workspace::scenarios::list(ws);

    WorkspaceResult value;
    value.name = ws.meta.name;
    value.path = ws.root.string();
    value.requests = requests;
    value.folders = folders;
    for (const auto& e : envs) value.environments.push_back(e.environment.name);
    value.active_environment = name_or_null(envs, active);
    for (const auto& v : ws.meta.variables) value.collection_variables.push_back(v.key);
    value.load_tests = ws.list_load_tests().size();
    value.scenarios = scenarios ? scenarios->size() : 0;
    value.servers = ws.list_servers().size();
    value.files = std::string(kFilesNote);
    co_return ToolOutput{fmt::format("{}: {}", ws.meta.name, plural(requests, "request")), rec::to_value(value),
                         std::nullopt};
}

core::Task<ToolOutcome> read_request_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<ReadRequestArgs>(std::move(call.arguments), "read_request");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    if (args->path.has_value() == args->paths.has_value())
        co_return std::unexpected(ToolError::invalid("Give path, or paths for several requests"));
    if (args->path) {
        auto request = read_saved_request(*ws, *args->path);
        if (!request) co_return tool_error_from_workspace_error(request.error());
        const ReadRequestResult value{*args->path, std::move(*request), std::nullopt};
        co_return ToolOutput{*args->path, rec::to_value(value), std::nullopt};
    }
    const auto& paths = *args->paths;
    if (paths.empty() || paths.size() > kMaxPaths)
        co_return std::unexpected(ToolError::invalid(fmt::format("paths: give 1 to {} request paths", kMaxPaths)));
    ReadRequestsResult value;
    for (const auto& path : paths) {
        ReadRequestResult item{path, std::nullopt, std::nullopt};
        if (auto request = read_saved_request(*ws, path)) item.request = std::move(*request);
        else item.error = request.error().message;
        value.requests.push_back(std::move(item));
    }
    co_return ToolOutput{plural(paths.size(), "request"), rec::to_value(value), std::nullopt};
}

core::Task<ToolOutcome> list_environments_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    if (auto args = read_no_tool_args(call.arguments, "list_environments"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    const auto envs = ws->list_environments();
    const auto active = send::active_environment_id(*api, *ws);
    const auto prefix = ws->scope_prefix();

    ListEnvironmentsResult value;
    value.active = name_or_null(envs, active);
    for (const auto& e : envs)
        value.environments.push_back(
            {e.environment.name, active && *active == e.id,
             variables_for_agent(
                 e.environment.variables,
                 workspace::scoped_values_get(api->local_values(), workspace::env_scope_key(prefix, e.id)))});
    value.collection_variables = variables_for_agent(
        ws->meta.variables, workspace::scoped_values_get(api->local_values(), workspace::workspace_scope_key(prefix)));
    co_return ToolOutput{plural(envs.size(), "environment"), rec::to_value(value), std::nullopt};
}

core::Task<ToolOutcome> get_variables_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    if (auto args = read_no_tool_args(call.arguments, "get_variables"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    const auto active = send::active_environment_id(*api, *ws);
    const auto envs = ws->list_environments();
    const auto prefix = ws->scope_prefix();

    struct Layer {
        const char* source;
        std::vector<Variable> vars;
        std::map<std::string, std::string> local;
    };
    std::vector<Layer> layers;
    if (active) {
        for (const auto& e : envs)
            if (e.id == *active) {
                layers.push_back(
                    {"environment", e.environment.variables,
                     workspace::scoped_values_get(api->local_values(), workspace::env_scope_key(prefix, e.id))});
                break;
            }
    }
    layers.push_back({"workspace", ws->meta.variables,
                      workspace::scoped_values_get(api->local_values(), workspace::workspace_scope_key(prefix))});
    layers.push_back({"globals", {}, workspace::scoped_values_get(api->local_values(), "globals")});

    GetVariablesResult value;
    auto& list = value.variables;
    std::set<std::string> listed;
    for (const auto& layer : layers) {
        // Values a script set take the variable's place (and switch it on), or come after.
        std::vector<std::pair<Variable, bool>> effective;
        std::set<std::string> matched;
        for (const auto& v : layer.vars) {
            auto copy = v;
            const auto key = std::string(text::trim(v.key));
            const auto it = layer.local.find(key);
            if (it != layer.local.end()) {
                copy.value = it->second;
                copy.enabled = true;
                matched.insert(key);
            }
            effective.emplace_back(std::move(copy), it != layer.local.end());
        }
        for (const auto& [key, value] : layer.local)
            if (!matched.contains(key)) effective.emplace_back(Variable{key, value, true, false}, true);
        for (const auto& [v, by_script] : effective) {
            const auto key = std::string(text::trim(v.key));
            if (!v.enabled || key.empty() || !listed.insert(key).second) continue;
            list.push_back(
                {v.key, v.secret ? std::string(session::bullets) : v.value, layer.source, v.secret, by_script});
        }
    }
    value.active_environment = name_or_null(envs, active);
    co_return ToolOutput{plural(list.size(), "variable"), rec::to_value(value), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
