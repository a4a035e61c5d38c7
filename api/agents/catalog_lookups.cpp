#include "api/agents/catalog_lookups.hpp"

#include <fmt/format.h>

#include "api/agents/gate.hpp"
#include "api/session/context.hpp"

namespace tavrel::api::agents {

core::Task<std::expected<std::vector<results::CatalogEntry>, ToolError>> catalog_entries(
    std::shared_ptr<session::Core> api, const ToolCall& call) {
    auto listing = rpc(std::move(api), std::string("catalog.list"), Json::object(),
                       session::AgentContext::for_call(call.session, call.cancel, call.blocked));
    auto listed = co_await std::move(listing);
    if (!listed) co_return std::unexpected(ToolError::from_api_error(std::move(listed.error())));
    auto entries = rec::from_value<std::vector<results::CatalogEntry>>(std::move(*listed));
    if (!entries)
        co_return std::unexpected(ToolError::failed("The API catalog could not be read: " + entries.error().message));
    co_return std::move(*entries);
}

std::expected<const results::CatalogEntry*, ToolError> find_catalog_entry(
    const std::vector<results::CatalogEntry>& entries, std::string_view id) {
    for (const auto& e : entries)
        if (e.id == id) return &e;
    return std::unexpected(ToolError::invalid(fmt::format("No API \"{}\" in the catalog", id)));
}

}  // namespace tavrel::api::agents
