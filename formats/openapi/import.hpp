#pragma once
// The OpenAPI and Swagger import: a parsed description becomes a collection of tag folders and
// requests with the variables they use, the document's auth and warnings. It never fails once
// the document is parsed and its version known; callers run it on a blocking worker thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"
#include "formats/openapi/context.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/import_writer.hpp"

namespace tavrel::formats::openapi {

enum class OpenApiVersion : std::uint8_t { openapi3, swagger2 };

inline constexpr std::string_view not_openapi = "Not an OpenAPI/Swagger document";

// Reads JSON or YAML text into a value; the reader's message on failure.
std::expected<Json, std::string> parse_api_document(std::string_view text);
std::expected<OpenApiVersion, std::string> detect_openapi_version(const Json& document);

workspace::ImportedCollection build_openapi_import(OpenApiImportContext& ctx);
std::expected<workspace::ImportedCollection, std::string> import_openapi(const Json& document,
                                                                         const workspace::OperationFilter& filter);
// Parses, checks the version and imports: the body of an API document import.
std::expected<workspace::ImportedCollection, std::string> import_api_document(std::string_view text);

// Makes `scheme` the document's security (top level and operations) when the document defines it.
void openapi_security_auth(Json& document, std::string_view scheme);

struct TagCount {
    std::string name;  // empty: operations without a tag
    std::uint32_t operations = 0;
};
struct OpenApiTags {
    std::string title;
    std::vector<TagCount> tags;
    std::uint32_t total = 0;
};
OpenApiTags list_openapi_tags(const Json& document);

std::uint32_t count_catalog_requests(const std::vector<workspace::ImportedItem>& items);

// True for one of the eight method keys of a path item, in any ASCII case.
bool is_operation_key(std::string_view key);

}  // namespace tavrel::formats::openapi
