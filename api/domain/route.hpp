#pragma once
// One entry of a route table of whole method names, and the helpers every method domain shares:
// reading a parameter record (`read_params`) and turning store errors into rpc errors.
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

}  // namespace tavrel::api
