// The rpc methods of the API catalogue ("catalog.list", "catalog.preview", "catalog.import") and
// of the update of imported requests from a changed OpenAPI document ("import.update",
// "import.updatePreview").
#include <array>

#include "api/catalog/commands.hpp"
#include "api/catalog/shipped.hpp"
#include "api/methods/route_tables.hpp"
#include "api/params/imports.hpp"
#include "api/spec_update/spec_update.hpp"

namespace tavrel::api {
namespace {

core::Task<ApiResult> catalog_list(std::shared_ptr<Api>, std::string, Json) {
    Json out = Json::array();
    for (const auto& e : catalog::shipped_catalog()) out.push_back(rec::to_value(e));
    co_return out;
}

core::Task<ApiResult> catalog_preview(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<params::CatalogPreviewParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    auto preview = catalog::catalog_command(std::move(api), std::move(params->id));
    auto got = co_await std::move(preview);
    if (!got) co_return std::unexpected(got.error());
    co_return rec::to_value(*got);
}

core::Task<ApiResult> catalog_import(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<params::CatalogImportParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    auto import = catalog::catalog_import(std::move(api), std::move(*params));
    auto got = co_await std::move(import);
    if (!got) co_return std::unexpected(got.error());
    co_return rec::to_value(*got);
}

template <bool Apply>
core::Task<ApiResult> import_update(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<params::SpecUpdateParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    auto update = spec_update::spec_update(std::move(api), std::move(*params), Apply);
    auto got = co_await std::move(update);
    if (!got) co_return std::unexpected(got.error());
    co_return rec::to_value(*got);
}

constexpr std::array kRoutes{
    Route{"catalog.list", &catalog_list},
    Route{"catalog.preview", &catalog_preview},
    Route{"catalog.import", &catalog_import},
    Route{"import.update", &import_update<true>},
    Route{"import.updatePreview", &import_update<false>},
};

}  // namespace

std::span<const Route> catalog_routes() { return kRoutes; }

}  // namespace tavrel::api
