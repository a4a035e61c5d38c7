#include "api/runner/load_plan.hpp"

#include "api/runner/data_file.hpp"
#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/resolve.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::runner {

namespace lrun = ::tavrel::load::run;

std::expected<lrun::PlanInputs, ApiError> load_plan_inputs(session::Core& core, const workspace::Workspace& ws,
                                                           const workspace::LoadTest& test,
                                                           const workspace::Settings& settings) {
    lrun::PlanInputs in;
    if (test.data_file && !text::is_blank(*test.data_file)) {
        auto data = load_data_file(text::trim(*test.data_file), ws.root, settings.files_outside_workspace);
        if (!data) return std::unexpected(ApiError::invalid_input(data.error()));
        in.data_columns = std::move(data->columns);
        in.data_rows = std::move(data->rows);
    }
    auto scope = send::send_scope(core, ws);
    in.ws = ws;
    in.ws.meta = scope.meta;
    in.environment = std::move(scope.environment);
    in.workspace_vars = std::move(scope.workspace);
    in.globals = std::move(scope.globals);
    in.auth_step = send::sending_auth_step();
    in.allow_outside_files = settings.files_outside_workspace;
    if (settings.request.timeout_ms) in.default_timeout = std::chrono::milliseconds(settings.request.timeout_ms);
    in.tls = send::tls_files(settings);
    return in;
}

std::vector<std::string> data_row_hosts(session::Core& core, const workspace::LoadTest& test) {
    auto ws = core.require_workspace();
    if (!ws) return {};
    auto in = load_plan_inputs(core, *ws, test, core.settings_snapshot());
    if (!in) return {};
    return lrun::data_row_hosts(*in, test);
}

}  // namespace tavrel::api::runner
