#include "api/server/mock_domain.hpp"

#include <fmt/format.h>

#include <set>

#include "api/imports/approved_file.hpp"
#include "api/imports/fetch.hpp"
#include "api/session/blocking.hpp"
#include "api/params/mock.hpp"
#include "api/params/read_params.hpp"
#include "api/runner/selection.hpp"
#include "api/server/launch.hpp"
#include "api/server/trusted.hpp"
#include "core/text/trim.hpp"
#include "formats/detect/document.hpp"
#include "formats/openapi/mock.hpp"
#include "servers/records/results.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::server {

namespace {

namespace records = servers::records;

// The parameter records (api/params/mock.hpp) under the names this file reads them by.
using FromOpenApiParams = params::MockFromOpenApiParams;
using FromFolderParams = params::MockFromFolderParams;
using AddRouteParams = params::MockAddRouteParams;

std::unexpected<ApiError> store_error(const workspace::WorkspaceError& e) {
    return std::unexpected(ApiError::from_workspace_error(e));
}

// Saves a new HTTP mock on the first port from 3000 that no saved server uses.
std::expected<records::MockImportResult, ApiError> create_mock_server(const workspace::Workspace& ws,
                                                                      std::string_view name,
                                                                      std::vector<workspace::MockRoute> routes,
                                                                      std::vector<std::string> warnings) {
    std::string trimmed(text::trim(name));
    if (trimmed.empty()) trimmed = "Mock API";
    std::set<std::uint16_t> used;
    for (const auto& node : ws.list_servers()) used.insert(node.port);
    std::uint32_t port = 3000;
    while (port <= 65535 && used.contains(static_cast<std::uint16_t>(port))) ++port;
    if (port > 65535) port = 3000;
    workspace::Server def;
    def.name = std::move(trimmed);
    def.kind = workspace::ServerKind::http;
    def.port = static_cast<std::uint16_t>(port);
    const auto count = routes.size();
    def.http.routes = std::move(routes);
    auto id = ws.create_server(std::move(def));
    if (!id) return store_error(id.error());
    return records::MockImportResult{std::move(*id), static_cast<std::uint32_t>(count), std::move(warnings)};
}

core::Task<ApiResult> from_openapi_with(std::shared_ptr<Api> api, Json params,
                                        std::shared_ptr<const engine::http::HostApproval> host_hook,
                                        bool approved_file) {
    auto p = read_params<FromOpenApiParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    p->host_hook = std::move(host_hook);
    p->approved_file = approved_file;
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto text = std::make_shared<std::string>();
    if (p->text) {
        *text = std::move(*p->text);
    } else if (p->path) {
        auto path = std::make_shared<std::string>(*p->path);
        const bool approved = p->approved_file;
        auto work = [path, approved]() -> std::expected<std::string, ApiError> {
            if (!approved) return imports::read_document_file(*path);
            auto bytes = imports::read_approved_file(*path);
            if (!bytes) return std::unexpected(bytes.error());
            return formats::detect::decode_document_text(*bytes);
        };
        auto read = co_await on_blocking(*api, std::move(work));
        if (!read) co_return std::unexpected(read.error());
        if (!*read) co_return std::unexpected(read->error());
        *text = std::move(**read);
    } else if (p->url) {
        auto fetch = imports::fetch_document(api, *p->url, p->host_hook);
        auto fetched = co_await std::move(fetch);
        if (!fetched) co_return std::unexpected(fetched.error());
        *text = std::move(*fetched);
    } else {
        co_return std::unexpected(ApiError::invalid_input("Choose an OpenAPI file, a URL or paste the document"));
    }
    auto convert = [text] { return formats::openapi::mock_routes_from_openapi(*text); };
    auto converted = co_await on_blocking(*api, std::move(convert));
    if (!converted) co_return std::unexpected(converted.error());
    if (!*converted) co_return std::unexpected(ApiError::make(ErrorCode::parse, std::move(converted->error())));
    if ((*converted)->routes.empty())
        co_return std::unexpected(ApiError::invalid_input("The document has no operations to mock"));
    auto made = create_mock_server(*ws, p->name, std::move((*converted)->routes), std::move((*converted)->warnings));
    if (!made) co_return std::unexpected(made.error());
    co_return rec::to_value(*made);
}

core::Task<ApiResult> from_openapi(std::shared_ptr<Api> api, Json params) {
    co_return co_await from_openapi_with(std::move(api), std::move(params), nullptr, false);
}

core::Task<ApiResult> from_folder(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<FromFolderParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    auto job = std::make_shared<std::pair<workspace::Workspace, std::string>>(*ws, p->folder.value_or(""));
    auto collect = [job]() -> std::expected<std::vector<workspace::Request>, ApiError> {
        auto tree = job->first.request_tree();
        if (!tree) return std::unexpected(ApiError::from_workspace_error(tree.error()));
        if (!job->second.empty() && !runner::find_folder_node(*tree, job->second))
            return std::unexpected(ApiError::not_found(fmt::format("Folder '{}' not found", job->second)));
        auto selection = runner::select_run_entries(job->first, job->second, std::nullopt);
        if (!selection) return std::unexpected(ApiError::make(ErrorCode::io, std::move(selection.error())));
        std::vector<workspace::Request> out;
        for (auto& e : selection->entries)
            if (auto* r = std::get_if<workspace::Request>(&e.request)) out.push_back(std::move(*r));
        return out;
    };
    auto collected = co_await on_blocking(*api, std::move(collect));
    if (!collected) co_return std::unexpected(collected.error());
    if (!*collected) co_return std::unexpected(collected->error());
    auto routes = formats::openapi::mock_routes_from_requests(**collected);
    if (routes.empty()) co_return std::unexpected(ApiError::invalid_input("There are no HTTP requests here to mock"));
    auto made = create_mock_server(*ws, p->name, std::move(routes), {});
    if (!made) co_return std::unexpected(made.error());
    co_return rec::to_value(*made);
}

ApiResult add_route(Api& api, Json params) {
    auto p = read_params<AddRouteParams>(std::move(params));
    if (!p) return std::unexpected(p.error());
    auto ws = api.require_workspace();
    if (!ws) return std::unexpected(ws.error());
    auto def = ws->read_server(p->server_id);
    if (!def) return store_error(def.error());
    if (def->kind != workspace::ServerKind::http)
        return std::unexpected(ApiError::invalid_input(fmt::format("\"{}\" is not a mock API", def->name)));
    const bool trusted = is_server_trusted(api, *ws, p->server_id, *def);
    def->http.routes.push_back(std::move(p->route));
    auto id = ws->save_server(p->server_id, *def);
    if (!id) return store_error(id.error());
    if (trusted) trust_server(api, *ws, *id, *def);
    // The first running instance of this server serves the new route at once when it can take the
    // definition without a restart; whether it did is not reported.
    auto& registry = api.server_registry();
    const auto folder = workspace_folder_text(*ws);
    for (const auto& run : registry.list())
        if (run.workspace_path == folder && run.server_id == p->server_id) {
            registry.update(run.run_id, *def, server_variables(api, *ws));
            break;
        }
    return *id;
}

}  // namespace

core::Task<ApiResult> agent_mock_from_openapi(std::shared_ptr<Api> api, Json params,
                                              std::shared_ptr<const engine::http::HostApproval> host_hook) {
    co_return co_await from_openapi_with(std::move(api), std::move(params), std::move(host_hook), true);
}

core::Task<ApiResult> dispatch_mock(std::shared_ptr<Api> api, std::string method, Json params) {
    if (method == "mock.fromOpenApi") co_return co_await from_openapi(std::move(api), std::move(params));
    if (method == "mock.fromFolder") co_return co_await from_folder(std::move(api), std::move(params));
    if (method == "mock.addRoute") co_return add_route(*api, std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api::server
