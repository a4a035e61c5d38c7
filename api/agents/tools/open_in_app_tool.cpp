// open_in_app: one place of the open workspace brought into view for the user. The first key
// present with its type decides (request, runner, loadTest, scenario, server, environments); the
// place is checked to exist before the "show" event goes out. Nothing is asked or changed.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/show.hpp"
#include "api/agents/scenario_lookups.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/scenarios_store.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::agents::tools {

namespace {

// Each key counts only with its own type: read as JSON and checked here, so that a "request" of
// another type falls through to the next key as the tool promises.
using OpenArgs = args::OpenInApp;

const std::string* text_of(const std::optional<Json>& v) {
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

ToolError nothing_named() {
    return ToolError::invalid("Say what to open: request, runner, loadTest, scenario, server or environments");
}

std::expected<session::OpenTarget, ToolError> resolve_place(const workspace::Workspace& ws, const OpenArgs& a) {
    if (const auto* path = text_of(a.request)) {
        auto file = workspace::resolve_request_file(ws, *path);
        if (!file) return tool_error_from_workspace_error(file.error());
        if (auto read = workspace::read_request_file(*file); !read)
            return tool_error_from_workspace_error(read.error());
        return session::OpenTarget{session::TargetRequest{*path}};
    }
    if (const auto* runner = text_of(a.runner)) {
        std::string_view folder = *runner;
        folder = text::trim_slashes(folder);
        if (folder.empty()) return session::OpenTarget{session::TargetRunner{"", ws.meta.name}};
        auto meta = ws.read_folder(folder);
        if (!meta) return tool_error_from_workspace_error(meta.error());
        auto title = text::is_blank(meta->name) ? std::string(folder.substr(folder.rfind('/') + 1)) : meta->name;
        return session::OpenTarget{session::TargetRunner{std::string(folder), std::move(title)}};
    }
    if (const auto* name = text_of(a.load_test)) {
        auto found = find_load_test(ws, *name);
        if (!found) return std::unexpected(std::move(found.error()));
        return session::OpenTarget{session::TargetLoadTest{found->id}};
    }
    if (const auto* name = text_of(a.scenario)) {
        auto found = find_scenario(ws, *name);
        if (!found) return std::unexpected(std::move(found.error()));
        return session::OpenTarget{session::TargetScenario{std::move(found->id)}};
    }
    if (const auto* name = text_of(a.server)) {
        for (const auto& s : ws.list_servers())
            if (text::iequals(s.name, *name) || s.id == *name) return session::OpenTarget{session::TargetServer{s.id}};
        return std::unexpected(ToolError::invalid(fmt::format("Server '{}' not found", *name)));
    }
    if (a.environments && a.environments->is_boolean() && a.environments->get<bool>())
        return session::OpenTarget{session::TargetEnvironments{}};
    return std::unexpected(nothing_named());
}

// What open_in_app answers once the window shows the place.
struct Shown {
    bool shown = true;

    static constexpr std::string_view record_name = "open_in_app result";
    static constexpr auto fields() { return std::tuple{rec::field("shown", &Shown::shown)}; }
    bool operator==(const Shown&) const = default;
};

}  // namespace

core::Task<ToolOutcome> open_in_app_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    // Arguments that are not an object name nothing to open.
    if (!call.arguments.is_object()) co_return std::unexpected(nothing_named());
    auto args = read_tool_args<OpenArgs>(std::move(call.arguments), "open_in_app");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto place = resolve_place(*ws, *args);
    if (!place) co_return std::unexpected(std::move(place.error()));
    show_in_app(*api, *place, true);
    co_return ToolOutput{"Shown", rec::to_value(Shown{}), std::move(*place)};
}

}  // namespace tavrel::api::agents::tools
