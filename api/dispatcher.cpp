#include <algorithm>
#include <array>
#include <string_view>

#include "api/api.hpp"
#include "api/load/load_runs.hpp"
#include "api/grpc/grpc_domain.hpp"
#include "api/methods/app_routes.hpp"
#include "api/methods/environments.hpp"
#include "api/methods/route.hpp"
#include "api/tools/dispatch.hpp"

namespace tavrel::api {
namespace {

// Domains served whole by a sub-dispatcher, which matches the verb itself. A domain joins this
// list when its subsystem is built; until then its names are unknown like any other.
constexpr std::array kDomains{
    Route{"tools", &tools::dispatch_tools},
    Route{"load", &load::dispatch_load},
    Route{"grpc", &grpc::dispatch_grpc},
};

const Route* find(std::span<const Route> table, std::string_view name) {
    for (const auto& r : table)
        if (r.name.size() == name.size() && r.name == name) return &r;
    return nullptr;
}

// Whole method names, from the method files.
const Route* find_method(std::string_view name) {
    for (auto table : {workspace_routes(), env_routes(), vars_routes(), app_routes(), send_routes(), runner_routes(),
                       import_routes(), scenario_routes(), export_routes(), tools::filter_routes()})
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
