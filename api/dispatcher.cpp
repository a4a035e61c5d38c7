#include <span>
#include <string_view>

#include "api/api.hpp"
#include "api/methods/method_table.hpp"
#include "api/domain/route.hpp"

namespace tavrel::api {
namespace {

const Route* find(std::span<const Route> table, std::string_view name) {
    for (const auto& r : table)
        if (r.name.size() == name.size() && r.name == name) return &r;
    return nullptr;
}

}  // namespace

// The method table says what serves a name: a domain's sub-dispatcher (which matches the verb
// itself) or a method file's route table. A name the table lacks is unknown, whatever its domain.
core::Task<ApiResult> dispatch(std::shared_ptr<Api> api, std::string method, Json params) {
    const auto* entry = find_method_entry(method);
    if (!entry) co_return std::unexpected(ApiError::unknown_method(method));
    if (entry->server.domain)
        co_return co_await entry->server.domain(std::move(api), std::move(method), std::move(params));
    if (const auto* r = find(entry->server.routes(), method))
        co_return co_await r->handler(std::move(api), std::move(method), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api
