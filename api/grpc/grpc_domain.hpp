#pragma once
// The "grpc" command domain: "grpc.describe" lists a request's services and methods (from its
// .proto files or server reflection), "grpc.invoke" makes one unary call and waits for its
// outcome, "grpc.start" opens a live call whose items arrive as "grpc" events, and "grpc.send",
// "grpc.end" and "grpc.cancel" drive that call by its session id.
#include <memory>
#include <string>

#include "api/api.hpp"

namespace tavrel::api::grpc {

core::Task<ApiResult> dispatch_grpc(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api::grpc
