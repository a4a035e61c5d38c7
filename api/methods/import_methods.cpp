// The rpc methods that bring descriptions into the workspace: "import.url" and "import.file".
#include <array>

#include "api/imports/document_import.hpp"
#include "api/methods/route_tables.hpp"
#include "api/params/imports.hpp"

namespace tavrel::api {
namespace {

core::Task<ApiResult> import_url(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<params::ImportUrlParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    co_return co_await imports::rpc_import_url(std::move(api), std::move(*params));
}

core::Task<ApiResult> import_file(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<params::ImportFileParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    co_return co_await imports::rpc_import_file(std::move(api), std::move(*params));
}

constexpr std::array kRoutes{
    Route{"import.url", &import_url},
    Route{"import.file", &import_file},
};

}  // namespace

std::span<const Route> import_routes() { return kRoutes; }

}  // namespace tavrel::api
