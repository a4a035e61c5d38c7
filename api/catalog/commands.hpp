#pragma once
// "catalog.preview" and "catalog.import": what an import of a catalogue entry would bring, and
// the import itself into the open workspace (a folder named after the entry, documented with
// where its description came from, its environment made the active one).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "api/catalog/document_cache.hpp"
#include "api/params/imports.hpp"
#include "api/results/catalog.hpp"
#include "api/results/imports.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "formats/detect/document.hpp"
#include "workspace/store/import_writer.hpp"

namespace tavrel::engine::http {
class HostApproval;
}

// `host_hook`: set for an AI agent's work; every host of the download goes to it first.
namespace tavrel::api::catalog {

core::Task<std::expected<results::CatalogPreview, ApiError>> catalog_command(
    std::shared_ptr<Api> api, std::string id, std::shared_ptr<const engine::http::HostApproval> host_hook = nullptr);
core::Task<std::expected<results::CatalogImportResult, ApiError>> catalog_import(
    std::shared_ptr<Api> api, params::CatalogImportParams params,
    std::shared_ptr<const engine::http::HostApproval> host_hook = nullptr);
// The two bodies for an entry already found (it must outlive the call).
core::Task<std::expected<results::CatalogPreview, ApiError>> catalog_command_for(
    std::shared_ptr<Api> api, const results::CatalogEntry& entry,
    std::shared_ptr<const engine::http::HostApproval> host_hook = nullptr);
core::Task<std::expected<results::CatalogImportResult, ApiError>> catalog_import_entry(
    std::shared_ptr<Api> api, const results::CatalogEntry& entry, params::CatalogImportParams params,
    std::shared_ptr<const engine::http::HostApproval> host_hook = nullptr);

std::expected<std::string_view, ApiError> starter_description(std::string_view file);
ApiError catalog_link_error(const results::CatalogEntry& entry, std::string_view reason);
std::vector<std::string> present_groups(const std::vector<std::string>& tags, const std::vector<std::string>& groups);
std::uint32_t count_operations(const Json& document, const std::vector<std::string>& paths);

// A downloaded Postman collection or Smithy model imported on the blocking pool ("parse" with
// the importer's message when it does not read).
core::Task<std::expected<workspace::ImportedCollection, ApiError>> import_downloaded_text(
    std::shared_ptr<Api> api, SharedText text, formats::detect::DocumentKind kind);

}  // namespace tavrel::api::catalog
