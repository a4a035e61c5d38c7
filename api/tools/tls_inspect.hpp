#pragma once
// "tools.tlsInspect": inspects a TLS server with the application's connection settings (proxy,
// extra CA file, connect time-out capped at 30 s). Awaited inline; with a "runId" it is entered
// in the tool runs so "tools.cancel" or a newer run under the same id stops it.
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api::tools {

core::Task<ApiResult> tls_inspect(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::tools
