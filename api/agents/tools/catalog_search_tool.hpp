#pragma once
// One entry of the API catalog as search_catalog lists it.
#include "api/results/catalog.hpp"
#include "core/json/json.hpp"

namespace tavrel::api::agents::tools {

// "id", "name", "category", "description", "auth", "format", "docs", "importable", then
// "license" when the entry has one and "why" for every entry that only links (its reason, empty
// when it gives none).
Json catalog_entry_for_agent(const results::CatalogEntry& entry);

}  // namespace tavrel::api::agents::tools
