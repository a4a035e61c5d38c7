#include <algorithm>
#include <array>
#include <string_view>

#include "api/academy/academy_domain.hpp"
#include "api/api.hpp"
#include "api/dns/dns_domain.hpp"
#include "api/graphql/schema.hpp"
#include "api/grpc/grpc_domain.hpp"
#include "api/live/domains.hpp"
#include "api/live/file_stream_domain.hpp"
#include "api/load/load_runs.hpp"
#include "api/mcp/mcp_domain.hpp"
#include "api/methods/agent_methods.hpp"
#include "api/methods/app_routes.hpp"
#include "api/methods/environments.hpp"
#include "api/methods/route.hpp"
#include "api/server/mock_domain.hpp"
#include "api/server/server_domain.hpp"
#include "api/tools/dispatch.hpp"

namespace tavrel::api {
namespace {

// Domains served whole by a sub-dispatcher, which matches the verb itself. A domain joins this
// list when its subsystem is built; until then its names are unknown like any other.
constexpr std::array kDomains{
    Route{"tools", &tools::dispatch_tools},
    Route{"load", &load::dispatch_load},
    Route{"grpc", &grpc::dispatch_grpc},
    Route{"dns", &dns::dispatch_dns},
    Route{"mcp", &mcp::dispatch_mcp},
    Route{"graphql", &graphql::dispatch_graphql},
    Route{"ws", &live::dispatch_ws},
    Route{"socket", &live::dispatch_socket},
    Route{"server", &server::dispatch_server},
    Route{"mock", &server::dispatch_mock},
    // Front end only: it reads any path the user picked in a file dialog, so no agent tool may
    // reach it (live::file_stream_front_end_only).
    Route{"fileStream", &live::dispatch_file_stream},
    Route{"agent", &dispatch_agent},
    // Never observed for a running lab; needs no open workspace.
    Route{"academy", &academy::dispatch_academy},
};

const Route* find(std::span<const Route> table, std::string_view name) {
    for (const auto& r : table)
        if (r.name.size() == name.size() && r.name == name) return &r;
    return nullptr;
}

// Whole method names, from the method files.
const Route* find_method(std::string_view name) {
    for (auto table : {workspace_routes(), env_routes(), vars_routes(), app_routes(), send_routes(), runner_routes(),
                       import_routes(), catalog_routes(), scenario_routes(), export_routes(), tools::filter_routes()})
        if (const auto* r = find(table, name)) return r;
    return nullptr;
}

}  // namespace

core::Task<ApiResult> dispatch(std::shared_ptr<Api> api, std::string method, Json params) {
    if (const auto dot = method.find('.'); dot != std::string::npos) {
        if (const auto* d = find(kDomains, std::string_view(method).substr(0, dot)))
            co_return co_await d->handler(std::move(api), std::move(method), std::move(params));
    }
    if (const auto* m = find_method(method))
        co_return co_await m->handler(std::move(api), std::move(method), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api
