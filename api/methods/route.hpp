#pragma once
// One entry of the dispatcher's table of whole method names, and the helpers the method files
// share: reading a parameter record (`read_params`) and turning store errors into rpc errors.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "api/params/read_params.hpp"
#include "core/record/record.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::api {

using Handler = core::Task<ApiResult> (*)(std::shared_ptr<Api>, std::string, Json);

struct Route {
    std::string_view name;
    Handler handler;
};

inline std::unexpected<ApiError> fail(const workspace::WorkspaceError& e) {
    return std::unexpected(ApiError::from_workspace_error(e));
}

// The parameter record, then the open workspace: a call with wrong parameters answers the
// parameter error even when no workspace is open.
template <class P>
std::expected<std::pair<P, workspace::Workspace>, ApiError> params_and_workspace(Api& api, Json p) {
    auto params = read_params<P>(std::move(p));
    if (!params) return std::unexpected(params.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    return std::pair<P, workspace::Workspace>{std::move(*params), std::move(*ws)};
}

// A method whose work does not wait on anything: runs it and completes.
template <ApiResult (*F)(Api&, Json)>
core::Task<ApiResult> sync_method(std::shared_ptr<Api> api, std::string, Json params) {
    co_return F(*api, std::move(params));
}

// The tables of the method files, consulted in this order.
std::span<const Route> workspace_routes();
std::span<const Route> send_routes();
std::span<const Route> runner_routes();
std::span<const Route> vars_routes();
std::span<const Route> import_routes();
std::span<const Route> export_routes();
std::span<const Route> scenario_routes();
std::span<const Route> catalog_routes();

}  // namespace tavrel::api
