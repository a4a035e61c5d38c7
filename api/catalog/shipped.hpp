#pragma once
// The API catalogue held in the program: catalog/catalog.yaml, read once on first use into a
// list that lives until the program ends and is never changed, and the four starter OpenAPI
// descriptions written for publishers that offer none.
#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "api/results/catalog.hpp"
#include "core/json/error.hpp"

namespace tavrel::api::catalog {

using results::CatalogEntry;

// The shipped list in file order. The first call parses the text (concurrent first callers wait
// for that one parse); a text that does not read is a build fault and aborts the program.
const std::vector<CatalogEntry>& shipped_catalog();

// Reads a catalogue text by the rules of catalog/catalog.yaml: one YAML document, a sequence of
// entries; an entry or licence key that is not a field is refused, a source ignores keys its
// variant does not have.
json::ReadResult<std::vector<CatalogEntry>> read_catalog_text(std::string_view text);

struct StarterDocument {
    std::string_view file;  // "telegram.yaml"
    std::string_view text;
};
// The four rows, in the order airtable, anthropic, openweathermap, telegram.
std::span<const StarterDocument> starter_documents();

// The embedded text of catalog/catalog.yaml.
std::string_view catalog_text();

}  // namespace tavrel::api::catalog
