#pragma once
// "tools.certDecode": pasted text, or a file of at most 1 MiB, decoded into certificates,
// requests and keys with the checks' warnings; the work runs on the blocking pool.
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api::tools {

core::Task<ApiResult> cert_decode(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::tools
