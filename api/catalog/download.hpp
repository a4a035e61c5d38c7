#pragma once
// Fetching a catalogue entry's description from its publisher: the entry by id, the entry that
// supplies the description (a compatible entry borrows another's), the download with its checks
// (status, https all the way, size, web pages instead of the file) through the document cache,
// and the parse. Every problem of the download itself is worded so that the user can fetch the
// file by hand ("... You can download the X API description from <website> yourself ...").
#include <optional>
#include <string>
#include <string_view>

#include "api/api.hpp"
#include "api/catalog/document_cache.hpp"
#include "api/catalog/shipped.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "formats/detect/document.hpp"

namespace tavrel::engine::http {
class HostApproval;
}

namespace tavrel::api::catalog {

std::expected<const CatalogEntry*, ApiError> find_catalog_entry(std::string_view id);

struct DownloadSource {
    const CatalogEntry* entry = nullptr;  // the entry whose description is fetched
    std::string url;
};
// The entry itself for a download entry; the `of` entry for a compatible one.
std::expected<DownloadSource, ApiError> download_entry(const CatalogEntry& entry);

ApiError catalog_unavailable(const CatalogEntry& source, std::string_view message);
std::string download_host(std::string_view url);
bool looks_like_web_page(const std::optional<std::string>& content_type, std::string_view text);

struct DownloadedDescription {
    SharedText text;
    formats::detect::DocumentKind kind = formats::detect::DocumentKind::api_document;
    std::optional<Json> document;  // present exactly for an OpenAPI (or Discovery) description
};

core::Task<std::expected<DownloadedDescription, ApiError>> download_description(
    std::shared_ptr<Api> api, const CatalogEntry& entry,
    std::shared_ptr<const engine::http::HostApproval> host_hook = nullptr);

}  // namespace tavrel::api::catalog
