#include "api/live/live_scripts.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "api/session/core.hpp"
#include "api/script/host.hpp"
#include "api/script/kept_values.hpp"
#include "api/script/request_stages.hpp"
#include "api/send/resolve.hpp"
#include "api/send/app_road.hpp"
#include "api/send/state.hpp"
#include "core/log/log.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::live {

namespace {

std::string test_line(const results::TestResult& t) {
    const std::string_view mark = t.skipped ? "skipped" : t.passed ? "✓" : "✗";
    return fmt::format("Pre-request script: {} {}{}", mark, t.name, t.error ? ": " + *t.error : std::string());
}

}  // namespace

std::vector<results::SetVariable> keep_script_changes(session::Core& api, const workspace::Workspace& ws,
                                                      const script::ScriptState& state) {
    if (state.changes.empty()) return {};
    auto warning = script::apply_script_changes(api, ws, state);
    if (!warning) return script::kept_variables(state);
    log::warn("script", *warning);
    return {};
}

core::Task<std::expected<LiveScripts, ApiError>> prepare_live_scripts(
    std::shared_ptr<session::Core> api, workspace::Workspace ws, workspace::Request* request,
    std::optional<std::string> path, bool use_cookie_jar, NoteHook note,
    std::shared_ptr<const session::AgentContext> agent) {
    using workspace::RequestKind;
    auto scope = send::send_scope(*api, ws);
    LiveScripts out;
    out.state = script::script_state(scope, send::active_environment_id(*api, ws));
    if (request->kind != RequestKind::websocket && request->kind != RequestKind::socketio) co_return out;

    auto& st = api->send_state();
    auto road = send::app_send_road(*api, std::move(ws), scope, request->name);
    if (use_cookie_jar) road.jar = st.cookie_jars.jar(send::workspace_key(road.ws));
    send::give_to_agent(road, std::move(agent));
    out.folders = std::make_shared<const std::vector<workspace::FolderMeta>>(
        path ? road.ws.folder_chain(*path) : std::vector<workspace::FolderMeta>{});
    const auto& folders = *out.folders;
    const auto info = script::script_run_info(request->name, path, folders, 0, 1);
    sc::ScriptLimits limits;
    limits.memory_limit = sc::default_memory_limit;
    limits.time_limit = script::script_time_limit(road.settings.script_timeout_ms);

    workspace::Unresolved left;
    const auto url = workspace::render_template(script::script_values(out.state), text::trim(request->url), left);
    auto executor = co_await boost::asio::this_coro::executor;
    auto host = script::ApiScriptHost::create(road, url, road.console, executor, std::nullopt);
    if (!host) co_return std::unexpected(std::move(host.error()));

    auto scripts = script::collect_stage_scripts(road.ws.meta, folders, *request, script::ScriptStage::pre_request);
    if (!scripts.empty()) {
        auto stage_task =
            script::run_pre_request_stage(*request, std::move(scripts), info, out.state, limits, *host, url);
        auto stage = co_await std::move(stage_task);
        if (!stage) co_return std::unexpected(std::move(stage.error()));
        if (note) {
            for (const auto& line : stage->results.console)
                note("Pre-request script: " + line.message, line.level == results::LogLevel::error);
            for (const auto& t : stage->results.tests) note(test_line(t), !t.passed && !t.skipped);
        }
        out.set_variables = keep_script_changes(*api, road.ws, out.state);
        out.state.changes.clear();
        if (stage->stop) co_return std::unexpected(std::move(*stage->stop));
    }
    out.context = MessageScriptContext::build(*request, path, info, out.state, limits, *host);
    co_return out;
}

}  // namespace tavrel::api::live
