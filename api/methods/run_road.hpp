#pragma once
// The send road of a run started in the application (collection or scenario): the workspace
// with its secrets filled, the settings, the TLS cache, the blocking pool, the token store, the
// redactions and, when the settings keep cookies, the workspace's cookie jar; the variables the
// scripts start from, and the storing of what they set after each request, as "http.send" stores it.
#include "api/api.hpp"
#include "api/send/mcp_programs.hpp"
#include "api/runner/direct_sender.hpp"
#include "api/script/script_state.hpp"
#include "api/send/cookie_jars.hpp"
#include "api/send/resolve.hpp"
#include "api/send/state.hpp"

namespace tavrel::api {

inline runner::DirectSenderOptions app_run_road(Api& api, const workspace::Workspace& ws,
                                                const workspace::Settings& settings, workspace::SendScope& scope) {
    runner::DirectSenderOptions send;
    auto& st = api.send_state();
    auto& road = send.road;
    road.ws = ws;
    road.ws.meta = std::move(scope.meta);
    road.settings = settings;
    road.allow_outside_files = settings.files_outside_workspace;
    road.tls = &st.tls();
    road.blocking = &st.blocking();
    road.tokens = st.oauth_tokens.get();
    road.redactions = scope.redactions;
    // What a run sends is listed in the request console as the runner's, each entry under the
    // name of its request.
    road.console = send::Console{st.console, scope.redactions, send::ConsoleSource::runner, std::nullopt};
    if (settings.cookie_jar) road.jar = st.cookie_jars.jar(send::workspace_key(ws));
    road.program_gate = send::trusted_program_gate(api.trusted_programs(), send::workspace_key(ws));
    send.scripts = script::script_state(scope, send::active_environment_id(api, ws));
    send.keep_changes = [weak = api.weak_from_this(), ws](const script::ScriptState& state) {
        auto a = weak.lock();
        return a ? script::apply_script_changes(*a, ws, state) : std::nullopt;
    };
    return send;
}

}  // namespace tavrel::api
