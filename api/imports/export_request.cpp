#include "api/imports/export_request.hpp"

#include "api/params/exports.hpp"
#include "api/params/read_params.hpp"
#include "api/results/imports.hpp"
#include "formats/curl/import.hpp"
#include "formats/export/curl.hpp"
#include "formats/export/snippet.hpp"

namespace tavrel::api::imports {

namespace {

// The parameter records (api/params/exports.hpp) under the names this file reads them by.
using params::ExportCurlParams;
using params::ExportSnippetParams;
using params::ImportCurlParams;

}  // namespace

core::Task<ApiResult> rpc_import_curl(std::shared_ptr<Api>, std::string, Json p) {
    auto params = read_params<ImportCurlParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    auto imported = formats::curl::curl_option_table(params->text);
    if (!imported) co_return std::unexpected(ApiError::make(ErrorCode::parse, std::move(imported.error())));
    co_return rec::to_value(results::CurlImportResult{std::move(imported->request), std::move(imported->warnings)});
}

core::Task<ApiResult> rpc_export_curl(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<ExportCurlParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    auto prepared = prepare_export(*api, params->request, params->path, params->resolve_variables);
    if (!prepared) co_return std::unexpected(prepared.error());
    const auto command = formats::exporters::export_curl(prepared->request, params->flavor);
    co_return Json(formats::exporters::prepend_export_notes(command, params->flavor, prepared->notes));
}

core::Task<ApiResult> rpc_export_snippet(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<ExportSnippetParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    auto prepared = prepare_export(*api, params->request, params->path, params->resolve_variables);
    if (!prepared) co_return std::unexpected(prepared.error());
    auto& r = prepared->request;
    formats::exporters::SnippetRequest request{
        std::move(r.method), std::move(r.url), std::move(r.headers), std::move(r.body), {}};
    const auto code = formats::exporters::generate_snippet(request, params->language);
    co_return Json(formats::exporters::prepend_snippet_notes(code, params->language, prepared->notes));
}

}  // namespace tavrel::api::imports
