#pragma once
// The operations of a description reduced to what a mock route needs: method, route path, name,
// one success status, a content type and a body from the examples or a sample of the schema
// (response mode: writeOnly properties are left out).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "formats/openapi/context.hpp"
#include "workspace/model/mock_route.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::formats::openapi {

struct MockOperation {
    std::string method;
    std::string path;
    std::string name;
    std::string body;
    std::optional<std::string> content_type;
    std::uint16_t status = 200;
};

struct MockOperations {
    std::vector<MockOperation> operations;
    std::vector<std::string> warnings;
};

MockOperations openapi_mock_operations(OpenApiImportContext& ctx);

struct MockRoutes {
    std::vector<workspace::MockRoute> routes;
    std::vector<std::string> warnings;
};
// Parses the description, checks its version and builds one route per operation.
std::expected<MockRoutes, std::string> mock_routes_from_openapi(std::string_view text);
// One route per distinct method and path of the HTTP requests among `requests`.
std::vector<workspace::MockRoute> mock_routes_from_requests(const std::vector<workspace::Request>& requests);

}  // namespace tavrel::formats::openapi
