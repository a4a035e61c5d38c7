// The workspace reading tools: what the open workspace holds, its saved requests, environments
// and the variables in effect. They ask nothing and change nothing; the caller redacts.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/api.hpp"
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

Json name_or_null(const std::vector<ListedEnvironment>& envs, const std::optional<std::string>& active) {
    if (!active) return nullptr;
    for (const auto& e : envs)
        if (e.id == *active) return e.environment.name;
    return nullptr;
}

// One scope's variables as the agent sees them: stored order, secrets masked, then the values a
// script set on this machine, in the store's order: over the variable of exactly that key, or
// appended. A local value is masked when a secret variable has its key, compared as the send does
// (trimmed): that value is what the secret resolves to.
Json variables_for_agent(const std::vector<Variable>& vars, const std::map<std::string, std::string>& local) {
    Json out = Json::array();
    std::set<std::string, std::less<>> secret_keys;
    for (const auto& v : vars)
        if (v.secret) secret_keys.insert(std::string(text::trim(v.key)));
    for (const auto& v : vars) {
        Json item = Json::object();
        item["key"] = v.key;
        item["value"] = v.secret ? std::string(session::bullets) : v.value;
        if (v.secret) item["secret"] = true;
        if (!v.enabled) item["enabled"] = false;
        out.push_back(std::move(item));
    }
    for (const auto& [key, value] : local) {
        const auto shown = secret_keys.contains(text::trim(key)) ? std::string(session::bullets) : value;
        auto listed = std::find_if(out.begin(), out.end(),
                                   [&](const Json& item) { return item["key"].get_ref<const std::string&>() == key; });
        if (listed != out.end()) {
            (*listed)["value"] = shown;
            (*listed)["setByScript"] = true;
            continue;
        }
        Json item = Json::object();
        item["key"] = key;
        item["value"] = shown;
        item["setByScript"] = true;
        out.push_back(std::move(item));
    }
    return out;
}

using ReadRequestArgs = args::ReadRequest;

workspace::WsResult<workspace::Request> read_saved_request(const workspace::Workspace& ws, std::string_view path) {
    auto file = workspace::resolve_request_file(ws, path);
    if (!file) return std::unexpected(std::move(file.error()));
    return workspace::read_request_file(*file);
}

}  // namespace

core::Task<ToolOutcome> get_workspace_tool(std::shared_ptr<Api> api, ToolCall call) {
    if (auto args = read_tool_args<NoToolArgs>(std::move(call.arguments), "get_workspace"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto snapshot = api->workspace_snapshot();
    if (!snapshot) {
        Json recent = Json::array();
        for (const auto& r : api->state_copy().recent) recent.push_back(Json{{"name", r.name}, {"path", r.path}});
        Json value = Json::object();
        value["open"] = false;
        value["recent"] = std::move(recent);
        value["hint"] = ToolError::from_api_error(ApiError::no_workspace()).message;
        co_return ToolOutput{"No workspace open", std::move(value), std::nullopt};
    }
    const auto& ws = *snapshot;
    auto tree = workspace::request_tree(ws);
    if (!tree) co_return tool_error_from_workspace_error(tree.error());
    std::uint64_t requests = 0, folders = 0;
    count_tree(*tree, requests, folders);
    const auto envs = workspace::list_environments(ws);
    const auto active = send::active_environment_id(*api, ws);

    Json names = Json::array();
    for (const auto& e : envs) names.push_back(e.environment.name);
    Json keys = Json::array();
    for (const auto& v : ws.meta.variables) keys.push_back(v.key);
    const auto scenarios = workspace::scenarios::list(ws);

    Json value = Json::object();
    value["open"] = true;
    value["name"] = ws.meta.name;
    value["path"] = ws.root.string();
    value["requests"] = requests;
    value["folders"] = folders;
    value["environments"] = std::move(names);
    value["activeEnvironment"] = name_or_null(envs, active);
    value["collectionVariables"] = std::move(keys);
    value["loadTests"] = workspace::list_load_tests(ws).size();
    value["scenarios"] = scenarios ? scenarios->size() : 0;
    value["servers"] = workspace::list_servers(ws).size();
    value["files"] = std::string(kFilesNote);
    co_return ToolOutput{fmt::format("{}: {}", ws.meta.name, plural(requests, "request")), std::move(value),
                         std::nullopt};
}

core::Task<ToolOutcome> read_request_tool(std::shared_ptr<Api> api, ToolCall call) {
    auto args = read_tool_args<ReadRequestArgs>(std::move(call.arguments), "read_request");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    if (args->path.has_value() == args->paths.has_value())
        co_return std::unexpected(ToolError::invalid("Give path, or paths for several requests"));
    if (args->path) {
        auto request = read_saved_request(*ws, *args->path);
        if (!request) co_return tool_error_from_workspace_error(request.error());
        Json value = Json::object();
        value["path"] = *args->path;
        value["request"] = rec::to_value(*request);
        co_return ToolOutput{*args->path, std::move(value), std::nullopt};
    }
    const auto& paths = *args->paths;
    if (paths.empty() || paths.size() > kMaxPaths)
        co_return std::unexpected(ToolError::invalid(fmt::format("paths: give 1 to {} request paths", kMaxPaths)));
    Json list = Json::array();
    for (const auto& path : paths) {
        Json item = Json::object();
        item["path"] = path;
        if (auto request = read_saved_request(*ws, path)) item["request"] = rec::to_value(*request);
        else item["error"] = request.error().message;
        list.push_back(std::move(item));
    }
    Json value = Json::object();
    value["requests"] = std::move(list);
    co_return ToolOutput{plural(paths.size(), "request"), std::move(value), std::nullopt};
}

core::Task<ToolOutcome> list_environments_tool(std::shared_ptr<Api> api, ToolCall call) {
    if (auto args = read_tool_args<NoToolArgs>(std::move(call.arguments), "list_environments"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    const auto envs = workspace::list_environments(*ws);
    const auto active = send::active_environment_id(*api, *ws);
    const auto prefix = ws->scope_prefix();

    Json list = Json::array();
    for (const auto& e : envs) {
        Json item = Json::object();
        item["name"] = e.environment.name;
        item["active"] = active && *active == e.id;
        item["variables"] = variables_for_agent(e.environment.variables,
                                                api->local_values().get(workspace::env_scope_key(prefix, e.id)));
        list.push_back(std::move(item));
    }
    Json value = Json::object();
    value["active"] = name_or_null(envs, active);
    value["environments"] = std::move(list);
    value["collectionVariables"] =
        variables_for_agent(ws->meta.variables, api->local_values().get(workspace::workspace_scope_key(prefix)));
    co_return ToolOutput{plural(envs.size(), "environment"), std::move(value), std::nullopt};
}

core::Task<ToolOutcome> get_variables_tool(std::shared_ptr<Api> api, ToolCall call) {
    if (auto args = read_tool_args<NoToolArgs>(std::move(call.arguments), "get_variables"); !args)
        co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    const auto active = send::active_environment_id(*api, *ws);
    const auto envs = workspace::list_environments(*ws);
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
                layers.push_back({"environment", e.environment.variables,
                                  api->local_values().get(workspace::env_scope_key(prefix, e.id))});
                break;
            }
    }
    layers.push_back(
        {"workspace", ws->meta.variables, api->local_values().get(workspace::workspace_scope_key(prefix))});
    layers.push_back({"globals", {}, api->local_values().get("globals")});

    Json list = Json::array();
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
            Json item = Json::object();
            item["key"] = v.key;
            item["value"] = v.secret ? std::string(session::bullets) : v.value;
            item["source"] = layer.source;
            if (v.secret) item["secret"] = true;
            if (by_script) item["setByScript"] = true;
            list.push_back(std::move(item));
        }
    }
    const auto count = list.size();
    Json value = Json::object();
    value["activeEnvironment"] = name_or_null(envs, active);
    value["variables"] = std::move(list);
    co_return ToolOutput{plural(count, "variable"), std::move(value), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
