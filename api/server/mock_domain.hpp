#pragma once
// The "mock" domain: saved HTTP mocks made from an OpenAPI or Swagger description (text, file or
// URL) or from the HTTP requests of a folder, and a route added to a saved mock (and to its
// running instance, without a restart).
#include <memory>
#include <string>

#include "api/api.hpp"
#include "core/task.hpp"

namespace tavrel::engine::http {
class HostApproval;
}

namespace tavrel::api::server {

core::Task<ApiResult> dispatch_mock(std::shared_ptr<Api> api, std::string method, Json params);

// "mock.fromOpenApi" for an AI agent: a URL's hosts go to `host_hook` before they are contacted,
// and a path is the file the user approved, opened once without following links.
core::Task<ApiResult> agent_mock_from_openapi(std::shared_ptr<Api> api, Json params,
                                              std::shared_ptr<const engine::http::HostApproval> host_hook);

}  // namespace tavrel::api::server
