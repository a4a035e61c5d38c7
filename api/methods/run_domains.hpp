#pragma once
// The rpc domains "runner" and "scenario": collection runs (start, stop, a request's exchange,
// export, a data file's preview) and saved scenarios (their files and folders, a run, its
// questions and the values runs kept). Each sub-dispatcher matches the whole method name; any
// other name of its domain is "Unknown method '<name>'".
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api {

core::Task<ApiResult> dispatch_runner(std::shared_ptr<Api> api, std::string method, Json params);
core::Task<ApiResult> dispatch_scenario(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api
