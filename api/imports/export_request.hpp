#pragma once
// Copying a request as text that runs outside the app ("export.curl", "export.snippet") and a
// curl command read as a request ("import.curl"). The request is rendered by the send road.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/send/export_render.hpp"
#include "core/task.hpp"
#include "workspace/model/request.hpp"
#include "workspace/render/rendered_request.hpp"

namespace tavrel::api::imports {

// The rendering of a request for export is the send road's (api/send/export_render.hpp).
using send::prepare_export;
using send::PreparedExport;
using send::token_note;
using send::token_placeholder;

core::Task<ApiResult> rpc_import_curl(std::shared_ptr<Api> api, std::string method, Json params);
core::Task<ApiResult> rpc_export_curl(std::shared_ptr<Api> api, std::string method, Json params);
core::Task<ApiResult> rpc_export_snippet(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::imports
