#include "api/catalog/collection.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "api/catalog/download.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::catalog {

using workspace::ImportedCollection;
using workspace::ImportedItem;

ImportedCollection graphql_collection(const results::CatalogEntry& entry, const results::CatalogGraphql& source) {
    ImportedCollection c;
    c.name = entry.name;
    c.variables = source.variables;
    c.auth = source.auth;
    workspace::Request r;
    r.name = fmt::format("{} query", entry.name);
    r.method = "POST";
    r.url = source.url;
    r.headers = source.headers;
    r.body.type = workspace::BodyType::graphql;
    r.body.graphql.query = source.query;
    c.items.push_back(ImportedItem::make_request(std::move(r)));
    return c;
}

void set_base_url_variable(ImportedCollection& collection, std::string_view base_url) {
    auto it = std::find_if(collection.variables.begin(), collection.variables.end(),
                           [](const workspace::Variable& v) { return v.key == "baseUrl"; });
    if (it != collection.variables.end()) {
        it->value = std::string(base_url);
    } else {
        workspace::Variable v;
        v.key = "baseUrl";
        v.value = std::string(base_url);
        collection.variables.insert(collection.variables.begin(), std::move(v));
    }
    std::erase_if(collection.warnings, [](const std::string& w) { return w.find("baseUrl") != std::string::npos; });
}

void merge_catalog_variables(ImportedCollection& collection, const std::vector<std::string>& secrets,
                             const std::vector<workspace::Variable>& variables) {
    for (auto& v : collection.variables)
        if (std::find(secrets.begin(), secrets.end(), v.key) != secrets.end()) v.secret = true;
    for (const auto& cv : variables) {
        auto it = std::find_if(collection.variables.begin(), collection.variables.end(),
                               [&](const workspace::Variable& v) { return v.key == cv.key; });
        if (it != collection.variables.end()) {
            it->value = cv.value;
            it->secret = it->secret || cv.secret;
        } else {
            collection.variables.push_back(cv);
        }
    }
}

namespace {

std::optional<std::string> auth_header_name(const workspace::Auth& auth) {
    if (std::holds_alternative<workspace::InheritAuth>(auth) || std::holds_alternative<workspace::NoAuth>(auth))
        return std::nullopt;
    if (const auto* k = std::get_if<workspace::ApiKeyAuth>(&auth)) {
        if (k->location != workspace::AuthLocation::header) return std::nullopt;
        return k->key;
    }
    return std::string("Authorization");
}

void strip_blank(std::vector<ImportedItem>& items, std::string_view name) {
    for (auto& item : items) {
        if (item.kind == ImportedItem::Kind::folder) {
            strip_blank(item.children, name);
            continue;
        }
        std::erase_if(item.request.headers, [&](const workspace::KeyValue& h) {
            return text::iequals(h.key, name) && text::trim(h.value).empty();
        });
    }
}

bool items_carry_scripts(const std::vector<ImportedItem>& items) {
    for (const auto& item : items) {
        if (item.kind == ImportedItem::Kind::folder) {
            if (!item.folder.scripts.empty() || items_carry_scripts(item.children)) return true;
        } else if (!item.request.scripts.empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

void catalog_auth_header(std::vector<ImportedItem>& items, const workspace::Auth& auth) {
    if (auto name = auth_header_name(auth)) strip_blank(items, *name);
}

bool carries_scripts(const ImportedCollection& c) {
    return !text::trim(c.pre_request).empty() || !text::trim(c.post_response).empty() || items_carry_scripts(c.items);
}

std::string catalog_folder_docs(const results::CatalogEntry& entry, std::string_view former_docs) {
    std::string out = fmt::format("{}\n\nAPI docs: {}\n", entry.description, entry.website);
    if (auto supply = download_entry(entry)) {
        out += fmt::format("\nImported from the API catalog: {}", supply->url);
        if (const auto& lic = supply->entry->license) {
            if (!lic->url.empty()) out += fmt::format(" (license: [{}]({}))", lic->name, lic->url);
            else out += fmt::format(" (license: {})", lic->name);
        }
        out += "\n";
    }
    if (!text::trim(former_docs).empty()) {
        out += "\n";
        out += former_docs;
    }
    return out;
}

}  // namespace tavrel::api::catalog
