#pragma once
// One operation of an OpenAPI 3.x or Swagger 2.0 description as one saved HTTP request: name,
// method, URL with path variables and required query parameters, optional query parameters
// switched off, header and cookie parameters, a body from examples or samples, the auth of its
// security, docs and the link back to the operation. Never fails.
#include <string_view>

#include "core/json/json.hpp"
#include "formats/openapi/context.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::formats::openapi {

workspace::Request operation_to_request(OpenApiImportContext& ctx, std::string_view path, std::string_view method,
                                        const Json& path_item, const Json& operation,
                                        const workspace::Auth& document_auth);

// The name of an operation: its summary, else its operationId, each with white space collapsed,
// else the label ("GET /pets/{petId}").
std::string operation_name(const Json& operation, std::string_view label);

}  // namespace tavrel::formats::openapi
