#pragma once
// The shipped API catalogue as an agent's tools see it: the list "catalog.list" answers through
// the gate, and an entry found in it by id.
#include "core/expected.hpp"
#include <memory>
#include <string_view>
#include <vector>

#include "api/agents/tool.hpp"
#include "api/results/catalog.hpp"
#include "core/task.hpp"

namespace tavrel::api::session {
class Core;
}

namespace tavrel::api::agents {

// Every entry in catalogue order.
core::Task<std::expected<std::vector<results::CatalogEntry>, ToolError>> catalog_entries(
    std::shared_ptr<session::Core> api, const ToolCall& call);

// The entry of that id; "No API "<id>" in the catalog" when there is none.
std::expected<const results::CatalogEntry*, ToolError> find_catalog_entry(
    const std::vector<results::CatalogEntry>& entries, std::string_view id);

}  // namespace tavrel::api::agents
