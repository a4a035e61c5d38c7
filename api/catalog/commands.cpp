#include "api/catalog/commands.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "api/catalog/collection.hpp"
#include "api/catalog/download.hpp"
#include "api/imports/document_import.hpp"
#include "api/session/environments.hpp"
#include "api/session/blocking.hpp"
#include "api/imports/tree_lookup.hpp"
#include "core/text/case.hpp"
#include "formats/openapi/import.hpp"
#include "formats/postman/import.hpp"
#include "formats/smithy/import.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::catalog {

using formats::detect::DocumentKind;
using results::CatalogPreview;
using workspace::ImportedCollection;

namespace {

ApiError parse_error(std::string message) { return ApiError::make(ErrorCode::parse, std::move(message)); }

std::vector<std::string> tag_names(const formats::openapi::OpenApiTags& listing) {
    std::vector<std::string> out;
    for (const auto& t : listing.tags) out.push_back(t.name);
    return out;
}

CatalogPreview preview_of_listing(const formats::openapi::OpenApiTags& listing,
                                  const std::vector<std::string>& groups) {
    CatalogPreview p;
    p.operations = listing.total;
    for (const auto& t : listing.tags) p.groups.push_back({t.name, t.operations});
    p.selected = present_groups(tag_names(listing), groups);
    return p;
}

// The starter's text parsed and checked ("parse" with the failing step's message).
std::expected<Json, ApiError> starter_document(std::string_view text) {
    auto doc = formats::openapi::parse_api_document(text);
    if (!doc) return std::unexpected(parse_error(doc.error()));
    if (auto v = formats::openapi::detect_openapi_version(*doc); !v) return std::unexpected(parse_error(v.error()));
    return std::move(*doc);
}

}  // namespace

std::expected<std::string_view, ApiError> starter_description(std::string_view file) {
    for (const auto& row : starter_documents())
        if (row.file == file) return row.text;
    return std::unexpected(ApiError::not_found(fmt::format("No starter \"{}\" in the catalog", file)));
}

ApiError catalog_link_error(const results::CatalogEntry& entry, std::string_view reason) {
    return ApiError::make(ErrorCode::catalog_link,
                          fmt::format("{} Read about the {} API at {}.", reason, entry.name, entry.website));
}

std::vector<std::string> present_groups(const std::vector<std::string>& tags, const std::vector<std::string>& groups) {
    std::vector<std::string> out;
    for (const auto& g : groups)
        if (std::find(tags.begin(), tags.end(), g) != tags.end()) out.push_back(g);
    return out;
}

std::uint32_t count_operations(const Json& document, const std::vector<std::string>& paths) {
    if (paths.empty()) return formats::openapi::list_openapi_tags(document).total;
    if (!document.is_object()) return 0;
    auto all = document.find("paths");
    if (all == document.end() || !all->is_object()) return 0;
    std::uint32_t n = 0;
    for (const auto& p : paths) {
        auto item = all->find(p);
        if (item == all->end() || !item->is_object()) continue;
        for (const auto& [key, _] : item->items())
            if (formats::openapi::is_operation_key(key)) ++n;
    }
    return n;
}

core::Task<std::expected<ImportedCollection, ApiError>> import_downloaded_text(std::shared_ptr<Api> api,
                                                                               SharedText text, DocumentKind kind) {
    auto work = [text, kind]() mutable {
        auto r = kind == DocumentKind::smithy_model ? formats::smithy::import_smithy_model(*text)
                                                    : formats::postman::import_postman_collection(*text);
        text.reset();
        return r;
    };
    auto task = on_blocking(*api, std::move(work));
    auto done = co_await std::move(task);
    if (!done) co_return std::unexpected(done.error());
    if (!*done) co_return std::unexpected(parse_error(done->error()));
    co_return std::move(**done);
}

core::Task<std::expected<CatalogPreview, ApiError>> catalog_command(
    std::shared_ptr<Api> api, std::string id, std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto found = find_catalog_entry(id);
    if (!found) co_return std::unexpected(found.error());
    auto preview = catalog_command_for(std::move(api), **found, std::move(host_hook));
    co_return co_await std::move(preview);
}

core::Task<std::expected<CatalogPreview, ApiError>> catalog_command_for(
    std::shared_ptr<Api> api, const results::CatalogEntry& entry,
    std::shared_ptr<const engine::http::HostApproval> host_hook) {
    if (const auto* d = std::get_if<results::CatalogDownload>(&entry.source)) {
        auto download = download_description(api, entry, host_hook);
        auto got = co_await std::move(download);
        if (!got) co_return std::unexpected(got.error());
        if (got->document) {
            auto doc = std::make_shared<Json>(std::move(*got->document));
            auto groups = d->groups;
            auto list = on_blocking(
                *api, [doc, groups] { return preview_of_listing(formats::openapi::list_openapi_tags(*doc), groups); });
            auto preview = co_await std::move(list);
            if (!preview) co_return std::unexpected(preview.error());
            co_return std::move(*preview);
        }
        auto import = import_downloaded_text(api, got->text, got->kind);
        auto collection = co_await std::move(import);
        if (!collection) co_return std::unexpected(collection.error());
        CatalogPreview p;
        p.operations = formats::openapi::count_catalog_requests(collection->items);
        co_return p;
    }
    if (const auto* c = std::get_if<results::CatalogCompatible>(&entry.source)) {
        auto download = download_description(api, entry, host_hook);
        auto got = co_await std::move(download);
        if (!got) co_return std::unexpected(got.error());
        CatalogPreview p;
        if (got->document) {
            auto doc = std::make_shared<Json>(std::move(*got->document));
            auto paths = c->paths;
            auto count = on_blocking(*api, [doc, paths] { return count_operations(*doc, paths); });
            auto n = co_await std::move(count);
            if (!n) co_return std::unexpected(n.error());
            p.operations = *n;
        }
        co_return p;
    }
    if (const auto* s = std::get_if<results::CatalogStarter>(&entry.source)) {
        auto text = starter_description(s->file);
        if (!text) co_return std::unexpected(text.error());
        auto doc = starter_document(*text);
        if (!doc) co_return std::unexpected(doc.error());
        CatalogPreview p;
        p.operations = count_operations(*doc, {});
        co_return p;
    }
    if (std::holds_alternative<results::CatalogGraphql>(entry.source)) {
        CatalogPreview p;
        p.operations = 1;
        co_return p;
    }
    co_return std::unexpected(catalog_link_error(entry, std::get<results::CatalogLink>(entry.source).reason));
}

namespace {

struct OpenApiJob {
    Json document;
    std::optional<std::string> scheme;
    std::optional<std::vector<std::string>> chosen;  // the params' groups
    std::vector<std::string> suggested;              // the entry's groups
    workspace::OperationFilter filter;
};

std::expected<ImportedCollection, std::string> import_with_groups(OpenApiJob& job) {
    if (job.scheme) formats::openapi::openapi_security_auth(job.document, *job.scheme);
    if (job.chosen) job.filter.tags = *job.chosen;
    else if (!job.suggested.empty())
        job.filter.tags = present_groups(tag_names(formats::openapi::list_openapi_tags(job.document)), job.suggested);
    return formats::openapi::import_openapi(job.document, job.filter);
}

}  // namespace

core::Task<std::expected<results::CatalogImportResult, ApiError>> catalog_import(
    std::shared_ptr<Api> api, params::CatalogImportParams params,
    std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto found = find_catalog_entry(params.id);
    if (!found) co_return std::unexpected(found.error());
    auto import = catalog_import_entry(std::move(api), **found, std::move(params), std::move(host_hook));
    co_return co_await std::move(import);
}

core::Task<std::expected<results::CatalogImportResult, ApiError>> catalog_import_entry(
    std::shared_ptr<Api> api, const results::CatalogEntry& entry, params::CatalogImportParams params,
    std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto ws = api->workspace_snapshot();
    if (!ws) co_return std::unexpected(ApiError::no_workspace());

    ImportedCollection collection;
    std::optional<imports::KeptDocument> kept;

    if (const auto* d = std::get_if<results::CatalogDownload>(&entry.source)) {
        auto download = download_description(api, entry, host_hook);
        auto got = co_await std::move(download);
        if (!got) co_return std::unexpected(got.error());
        if (got->document) {
            auto job = std::make_shared<OpenApiJob>();
            job->document = std::move(*got->document);
            job->scheme = d->scheme;
            job->chosen = params.groups;
            job->suggested = d->groups;
            auto import = on_blocking(*api, [job] { return import_with_groups(*job); });
            auto imported = co_await std::move(import);
            if (!imported) co_return std::unexpected(imported.error());
            if (!*imported) co_return std::unexpected(parse_error(imported->error()));
            collection = std::move(**imported);
            std::string text = api->document_cache().take(d->url, std::move(got->text));
            kept = imports::KeptDocument{std::move(text), d->url, true, job->filter, d->scheme.value_or("")};
        } else {
            auto import = import_downloaded_text(api, got->text, got->kind);
            auto imported = co_await std::move(import);
            if (!imported) co_return std::unexpected(imported.error());
            api->document_cache().forget(d->url);
            collection = std::move(*imported);
        }
        if (d->base_url) {
            set_base_url_variable(collection, *d->base_url);
        } else if (kept) {
            if (auto ok = imports::apply_base_url(collection, imports::url_origin(d->url)); !ok)
                co_return std::unexpected(ok.error());
        }
        merge_catalog_variables(collection, d->secrets, d->variables);
        if (d->auth) {
            collection.auth = *d->auth;
            catalog_auth_header(collection.items, *d->auth);
        }
    } else if (const auto* c = std::get_if<results::CatalogCompatible>(&entry.source)) {
        auto download = download_description(api, entry, host_hook);
        auto got = co_await std::move(download);
        if (!got) co_return std::unexpected(got.error());
        auto supply = download_entry(entry);
        if (!supply) co_return std::unexpected(supply.error());
        if (!got->document)
            co_return std::unexpected(ApiError::invalid_input(fmt::format("{} isn't OpenAPI", entry.name)));
        auto job = std::make_shared<OpenApiJob>();
        job->document = std::move(*got->document);
        job->filter.paths = c->paths;
        auto import = on_blocking(*api, [job] { return formats::openapi::import_openapi(job->document, job->filter); });
        auto imported = co_await std::move(import);
        if (!imported) co_return std::unexpected(imported.error());
        if (!*imported) co_return std::unexpected(parse_error(imported->error()));
        collection = std::move(**imported);
        set_base_url_variable(collection, c->base_url);
        std::string text = api->document_cache().take(supply->url, std::move(got->text));
        kept = imports::KeptDocument{std::move(text), supply->url, true, job->filter, ""};
    } else if (const auto* s = std::get_if<results::CatalogStarter>(&entry.source)) {
        auto text = starter_description(s->file);
        if (!text) co_return std::unexpected(text.error());
        auto doc = starter_document(*text);
        if (!doc) co_return std::unexpected(doc.error());
        auto imported = formats::openapi::import_openapi(*doc, {});
        if (!imported) co_return std::unexpected(parse_error(imported.error()));
        collection = std::move(*imported);
        merge_catalog_variables(collection, s->secrets, {});
        kept = imports::KeptDocument{std::string(*text), "", true, {}, ""};
    } else if (const auto* g = std::get_if<results::CatalogGraphql>(&entry.source)) {
        collection = graphql_collection(entry, *g);
    } else {
        co_return std::unexpected(catalog_link_error(entry, std::get<results::CatalogLink>(entry.source).reason));
    }

    collection.name = entry.name;
    if (formats::openapi::count_catalog_requests(collection.items) == 0)
        co_return std::unexpected(ApiError::invalid_input(
            fmt::format("Nothing to import: no requests in the chosen part of {}", entry.name)));
    // Scripts in a downloaded collection are the publisher's code; they run when requests are sent.
    const bool scripts = carries_scripts(collection);

    imports::ImportPlan plan{*ws, params.parent, std::move(collection), std::move(kept)};
    auto apply = imports::apply_import(api, std::move(plan));
    auto summary = co_await std::move(apply);
    if (!summary) co_return std::unexpected(summary.error());
    if (scripts) summary->warnings.emplace_back(scripts_warning);

    if (summary->folder_path) {
        auto meta = ws->read_folder(*summary->folder_path);
        if (!meta) co_return std::unexpected(ApiError::from_workspace_error(meta.error()));
        meta->docs = catalog_folder_docs(entry, meta->docs);
        if (auto saved = ws->save_folder_meta(*summary->folder_path, std::move(*meta)); !saved)
            co_return std::unexpected(ApiError::from_workspace_error(saved.error()));
    }
    if (summary->environment_id) set_active_environment(*api, *ws, *summary->environment_id);

    results::CatalogImportResult out;
    if (entry.first && summary->folder_path) {
        auto wsp = std::make_shared<workspace::Workspace>(*ws);
        auto folder = *summary->folder_path;
        auto key = *entry.first;
        auto find =
            on_blocking(*api, [wsp, folder, key] { return imports::find_request_in_folder(*wsp, folder, key); });
        auto open = co_await std::move(find);
        if (!open) co_return std::unexpected(open.error());
        out.open = std::move(*open);
    }
    out.summary = std::move(*summary);
    co_return out;
}

}  // namespace tavrel::api::catalog
