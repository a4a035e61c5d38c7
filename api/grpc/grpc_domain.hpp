#pragma once
// The "grpc" command domain: "grpc.describe" lists a request's services and methods (from its
// .proto files or server reflection), "grpc.invoke" makes one unary call and waits for its
// outcome, "grpc.start" opens a live call whose items arrive as "grpc" events, and "grpc.send",
// "grpc.end" and "grpc.cancel" drive that call by its session id.
#include <memory>
#include <string>

#include "api/api.hpp"
#include "api/params/grpc.hpp"
#include "api/results/grpc.hpp"

namespace tavrel::engine::grpc {
class GrpcCall;
}
namespace tavrel::engine::http {
class HostApproval;
}

namespace tavrel::api::grpc {

core::Task<ApiResult> dispatch_grpc(std::shared_ptr<Api> api, std::string method, Json params);

// "grpc.describe" and "grpc.invoke" for an AI agent: reflection and the call put every host to
// `host_hook` before contacting it, and a reflected schema is loaded anew rather than from the cache.
core::Task<ApiResult> agent_grpc(std::shared_ptr<Api> api, std::string method, Json params,
                                 std::shared_ptr<const engine::http::HostApproval> host_hook);
// "grpc.invoke" for an AI agent with its parameters and its answer as the records they are.
core::Task<std::expected<results::GrpcInvokeResult, ApiError>> agent_grpc_invoke(
    std::shared_ptr<Api> api, params::GrpcInvokeParams params,
    std::shared_ptr<const engine::http::HostApproval> host_hook);

// The live call opened by "grpc.start" under `session_id`, or none (file streams send on it).
std::shared_ptr<engine::grpc::GrpcCall> live_call(Api& api, const std::string& session_id);

}  // namespace tavrel::api::grpc
