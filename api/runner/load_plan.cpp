#include "api/runner/load_plan.hpp"

#include "api/runner/data_file.hpp"
#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/resolve.hpp"
#include "api/session/blocking.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::runner {

namespace lrun = ::tavrel::load::run;

core::Task<std::expected<lrun::PlanInputs, ApiError>> load_plan_inputs(session::Core& core, workspace::Workspace ws,
                                                                       workspace::LoadTest test,
                                                                       workspace::Settings settings) {
    lrun::PlanInputs in;
    if (test.data_file && !text::is_blank(*test.data_file)) {
        // Up to 50 MB read and parsed: on a blocking worker, so the runtime goes on answering.
        auto reading = session::on_blocking(
            core, [path = std::string(text::trim(*test.data_file)), root = ws.root,
                   outside = settings.files_outside_workspace] { return load_data_file(path, root, outside); });
        auto data = co_await std::move(reading);
        if (!data) co_return std::unexpected(std::move(data.error()));
        if (!*data) co_return std::unexpected(ApiError::invalid_input(data->error()));
        in.data_columns = std::move((*data)->columns);
        in.data_rows = std::move((*data)->rows);
    }
    auto scope = send::send_scope(core, ws);
    in.ws = std::move(ws);
    in.ws.meta = scope.meta;
    in.environment = std::move(scope.environment);
    in.workspace_vars = std::move(scope.workspace);
    in.globals = std::move(scope.globals);
    in.auth_step = send::sending_auth_step();
    in.allow_outside_files = settings.files_outside_workspace;
    if (settings.request.timeout_ms) in.default_timeout = std::chrono::milliseconds(settings.request.timeout_ms);
    in.tls = send::tls_files(settings);
    co_return in;
}

}  // namespace tavrel::api::runner
