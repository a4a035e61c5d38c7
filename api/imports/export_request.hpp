#pragma once
// Copying a request as text that runs outside the app: the request of the open workspace is
// rendered (with its variables filled, or with every `{{name}}` left as written), what the
// authentication allows is filled in, and notes tell the reader what the text cannot do by itself.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "core/task.hpp"
#include "workspace/model/request.hpp"
#include "workspace/render/rendered_request.hpp"

namespace tavrel::api::imports {

inline constexpr std::string_view token_placeholder = "<access-token>";
inline constexpr std::string_view token_note = "<access-token> stands for an OAuth 2.0 access token: get one first.";

struct PreparedExport {
    workspace::render::RenderedRequest request;
    std::vector<std::string> notes;
};

// `resolve`: fill the variables (secrets included) and a stored OAuth 2.0 token. Without it the
// token is never inserted: the placeholder and its note stand in its place.
std::expected<PreparedExport, ApiError> prepare_export(Api& api, const workspace::Request& request,
                                                       const std::optional<std::string>& path, bool resolve);

core::Task<ApiResult> rpc_import_curl(std::shared_ptr<Api> api, std::string method, Json params);
core::Task<ApiResult> rpc_export_curl(std::shared_ptr<Api> api, std::string method, Json params);
core::Task<ApiResult> rpc_export_snippet(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::imports
