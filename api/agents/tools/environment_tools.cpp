// The tools that change environments and the workspace an agent works in: save_environment,
// set_active_environment and open_workspace. Each asks the user first and goes through the same
// rpc methods as the window; secret values reach the core, never the question or the agent.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/approval.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/collection_change.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/params/environment.hpp"
#include "api/params/workspace.hpp"
#include "api/session/environments.hpp"
#include "api/session/agents.hpp"
#include "api/session/context.hpp"
#include "api/session/redaction.hpp"
#include "core/json/describe.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::agents::tools {

namespace {

using SaveEnvironmentArgs = args::SaveEnvironment;

using ActiveEnvironmentArgs = args::ActiveEnvironment;

using OpenWorkspaceArgs = args::OpenWorkspace;

std::string client_of(const ToolCall& call) { return call.session ? call.session->client : std::string(); }

// The name of a new workspace in `folder` when none is given: its parent folder's name.
std::string default_workspace_name(const std::filesystem::path& folder) {
    // "/repo/.tavrel/", "/repo/.tavrel/." and "/repo/./.tavrel" are all the folder /repo/.tavrel:
    // separators and "." parts name no folder of their own. A ".." part is no name either, nor is
    // the part before a ".." at the end: "/repo/.tavrel/inner/.." is /repo/.tavrel, not held by inner.
    std::vector<std::string> parts;
    for (const auto& part : folder.relative_path())
        if (!part.empty() && part != ".") parts.push_back(part.string());
    if (parts.size() < 2 || parts.back() == ".." || parts[parts.size() - 2] == "..") return "Workspace";
    return parts[parts.size() - 2];
}

// What save_environment answers: the name saved and whether it is the active environment now.
struct SaveEnvironmentResult {
    std::string saved;
    bool active = false;

    static constexpr std::string_view record_name = "save_environment result";
    static constexpr auto fields() {
        return std::tuple{rec::field("saved", &SaveEnvironmentResult::saved),
                          rec::field("active", &SaveEnvironmentResult::active)};
    }
    bool operator==(const SaveEnvironmentResult&) const = default;
};

// What set_active_environment answers: the environment as the agent named it, or null for none.
struct ActiveEnvironmentResult {
    std::optional<std::string> active;

    static constexpr std::string_view record_name = "set_active_environment result";
    static constexpr auto fields() { return std::tuple{rec::field("active", &ActiveEnvironmentResult::active)}; }
    bool operator==(const ActiveEnvironmentResult&) const = default;
};

struct OpenWorkspaceResult {
    std::string opened;
    std::string name;

    static constexpr std::string_view record_name = "open_workspace result";
    static constexpr auto fields() {
        return std::tuple{rec::field("opened", &OpenWorkspaceResult::opened),
                          rec::field("name", &OpenWorkspaceResult::name)};
    }
    bool operator==(const OpenWorkspaceResult&) const = default;
};

}  // namespace

core::Task<ToolOutcome> save_environment_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    // A value of the wrong type, null included (each argument is required or has a default of its
    // own), is refused naming its key.
    if (call.arguments.is_object()) {
        const std::pair<const char*, const char*> expected[] = {
            {"name", "a string"}, {"variables", "a list"}, {"replace", "a boolean"}, {"activate", "a boolean"}};
        for (const auto& [key, type] : expected) {
            const auto it = call.arguments.find(key);
            if (it == call.arguments.end()) continue;
            const bool fits = std::string_view(key) == "name"        ? it->is_string()
                              : std::string_view(key) == "variables" ? it->is_array()
                                                                     : it->is_boolean();
            if (!fits)
                co_return std::unexpected(ToolError::invalid(
                    fmt::format("Invalid arguments: `{}` must be {}, not {}", key, type, json::describe(*it))));
        }
    }
    auto args = read_tool_args<SaveEnvironmentArgs>(std::move(call.arguments), "save_environment");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    const auto stored = environments_with_secrets(*api, *ws);
    const auto wanted = text::trim(args->name);
    const results::EnvironmentEntry* match = nullptr;
    for (const auto& e : stored)
        if (text::iequals(text::trim(e.environment.name), wanted)) {
            match = &e;
            break;
        }
    const std::string verb = match ? "Update" : "Create";

    std::vector<std::string> lines;
    for (const auto& v : args->variables)
        lines.push_back(fmt::format("{} = {}", v.key, v.secret ? std::string(session::bullets) : v.value));
    auto title = fmt::format("{} environment \u201c{}\u201d?", verb, args->name);
    auto approved = co_await confirm_collection_change(api, std::move(title), std::move(lines), call);
    if (!approved) co_return std::unexpected(std::move(approved.error()));

    workspace::Environment env;
    std::optional<std::string> saved_id;
    if (match) {
        // The stored variables as they are after the answer: an edit the user made while the
        // question was open is merged into, not written over. One deleted meanwhile is saved as it
        // was read before, under its id, and the save tells what became of it.
        const auto after = environments_with_secrets(*api, *ws);
        const auto again = std::find_if(after.begin(), after.end(),
                                        [&](const results::EnvironmentEntry& e) { return e.id == match->id; });
        const auto& current = again == after.end() ? *match : *again;
        env.name = current.environment.name;
        env.variables = merge_variables(current.environment.variables, args->variables, args->replace);
        saved_id = match->id;
    } else {
        env.name = std::string(wanted);
        env.variables = merge_variables({}, args->variables, true);
    }
    const std::string method = saved_id ? "env.save" : "env.create";
    Json params = saved_id ? rec::to_value(params::EnvSaveParams{*saved_id, std::move(env)})
                           : rec::to_value(params::EnvCreateParams{std::move(env)});
    const auto context = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    auto saved = co_await rpc(api, method, std::move(params), context);
    if (!saved) co_return std::unexpected(ToolError::from_api_error(std::move(saved.error())));
    if (!saved->is_string()) co_return std::unexpected(ToolError::failed("invalid type: expected a string id"));
    const auto id = saved->get<std::string>();
    if (args->activate) {
        const params::EnvSetActiveParams p{id};
        auto active = co_await rpc(api, "env.setActive", rec::to_value(p), context);
        if (!active) co_return std::unexpected(ToolError::from_api_error(std::move(active.error())));
        emit_workspace_changed(*api);
    }
    emit_show(*api, session::TargetEnvironments{});
    const auto now = active_environment_id(*api, *ws);
    const SaveEnvironmentResult value{args->name, now && *now == id};
    co_return ToolOutput{fmt::format("{}d {}", verb, args->name), rec::to_value(value),
                         session::OpenTarget{session::TargetEnvironments{}}};
}

core::Task<ToolOutcome> set_active_environment_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<ActiveEnvironmentArgs>(std::move(call.arguments), "set_active_environment");
    if (!args) co_return std::unexpected(std::move(args.error()));
    const bool some = args->name && !text::is_blank(*args->name);
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    params::EnvSetActiveParams params;
    auto& id = params.id;
    if (some) {
        const auto wanted = text::trim(*args->name);
        for (const auto& e : environments_with_secrets(*api, *ws))
            if (text::iequals(e.environment.name, wanted) || e.id == *args->name) {
                id = e.id;
                break;
            }
        if (!id) co_return std::unexpected(ToolError::invalid(fmt::format("Environment '{}' not found", *args->name)));
    }
    const auto shown = some ? *args->name : std::string("no environment");
    auto approved = co_await confirm_collection_change(api, fmt::format("Switch to {}?", shown), {}, call);
    if (!approved) co_return std::unexpected(std::move(approved.error()));
    auto done = co_await rpc(api, "env.setActive", rec::to_value(params),
                             session::AgentContext::for_call(call.session, call.cancel, call.blocked));
    if (!done) co_return std::unexpected(ToolError::from_api_error(std::move(done.error())));
    emit_workspace_changed(*api);
    const ActiveEnvironmentResult value{some ? args->name : std::nullopt};
    co_return ToolOutput{shown, rec::to_value(value), std::nullopt};
}

core::Task<ToolOutcome> open_workspace_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<OpenWorkspaceArgs>(std::move(call.arguments), "open_workspace");
    if (!args) co_return std::unexpected(std::move(args.error()));
    const std::string path(text::trim(args->path));
    if (path.empty() || path.front() != '/')
        co_return std::unexpected(ToolError::invalid("path must be an absolute folder path"));
    std::error_code ec;
    const bool is_workspace = std::filesystem::is_regular_file(std::filesystem::path(path) / "tavrel.yaml", ec);
    if (!is_workspace && !args->create)
        co_return std::unexpected(ToolError::invalid(
            fmt::format("{} is not a Tavrel workspace; call again with create: true to make one there", path)));
    const auto name =
        args->name && !text::is_blank(*args->name) ? *args->name : default_workspace_name(std::filesystem::path(path));

    ApprovalRequest q;
    q.kind = session::ConfirmKind::workspace;
    q.title = is_workspace ? "Open another workspace?" : "Create a workspace?";
    q.message = fmt::format("{} wants to {} this folder in Tavrel:", client_of(call),
                            is_workspace ? "open" : "create a workspace in");
    q.items = {path};
    q.confirm_label = is_workspace ? "Open" : "Create";
    auto answer = co_await ask_user_approval(api, std::move(q), call);
    if (!answer) co_return std::unexpected(std::move(answer.error()));

    Json params = is_workspace ? rec::to_value(params::PathParam{path})
                               : rec::to_value(params::WorkspaceCreateParams{path, name});
    auto done = co_await rpc(api, is_workspace ? "workspace.open" : "workspace.create", std::move(params),
                             session::AgentContext::for_call(call.session, call.cancel, call.blocked));
    if (!done) co_return std::unexpected(ToolError::from_api_error(std::move(done.error())));
    emit_workspace_changed(*api);
    std::string opened_name;
    if (done->is_object())
        if (auto m = done->find("meta"); m != done->end() && m->is_object())
            if (auto n = m->find("name"); n != m->end() && n->is_string()) opened_name = n->get<std::string>();
    const OpenWorkspaceResult value{path, opened_name};
    co_return ToolOutput{"Opened " + opened_name, rec::to_value(value), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
