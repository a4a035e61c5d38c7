#include "api/catalog/shipped.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/record/strict.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::api::catalog {

namespace embedded {
std::string_view catalog_yaml();
std::string_view starters_airtable_yaml();
std::string_view starters_anthropic_yaml();
std::string_view starters_openweathermap_yaml();
std::string_view starters_telegram_yaml();
}  // namespace embedded

std::string_view catalog_text() { return embedded::catalog_yaml(); }

json::ReadResult<std::vector<CatalogEntry>> read_catalog_text(std::string_view text) {
    using Entries = rec::ListCodec<CatalogEntry, rec::StrictCodec<CatalogEntry>>;
    return workspace::yaml::from_yaml_text<std::vector<CatalogEntry>, Entries>(text, "catalog/catalog.yaml");
}

const std::vector<CatalogEntry>& shipped_catalog() {
    // A function-local static: initialised once, and callers that arrive meanwhile wait for it.
    static const std::vector<CatalogEntry> entries = [] {
        auto read = read_catalog_text(catalog_text());
        if (!read) {
            std::fputs(fmt::format("catalog/catalog.yaml is valid (see the tests): {}\n", read.error().message).c_str(),
                       stderr);
            std::abort();
        }
        return std::move(*read);
    }();
    return entries;
}

std::span<const StarterDocument> starter_documents() {
    static const std::array<StarterDocument, 4> rows{{
        {"airtable.yaml", embedded::starters_airtable_yaml()},
        {"anthropic.yaml", embedded::starters_anthropic_yaml()},
        {"openweathermap.yaml", embedded::starters_openweathermap_yaml()},
        {"telegram.yaml", embedded::starters_telegram_yaml()},
    }};
    return rows;
}

}  // namespace tavrel::api::catalog
