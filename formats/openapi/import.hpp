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
// The version key ("openapi" or "swagger") as text: a string trimmed, a number as its JSON text
// (3.0 stays 3.0); empty when the document is not an object, lacks the key or holds another kind.
std::string openapi_version_field(const Json& document, std::string_view key);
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

// Calls `visit(path, path_item, method, operation)` for each operation in document order: path
// keys "x-..." are skipped, path items pass through $ref and must be objects, and only the eight
// method keys (any case) are operations.
template <class F>
void for_each_operation(OpenApiImportContext& ctx, F&& visit) {
    const Json* paths = ctx.document->is_object() ? &*ctx.document : nullptr;
    if (paths) {
        auto it = paths->find("paths");
        paths = it == paths->end() ? nullptr : &*it;
    }
    if (!paths || !paths->is_object()) return;
    for (const auto& [path, raw_item] : paths->items()) {
        if (path.size() > 1 && path.starts_with("x-")) continue;
        const Json* item = resolve_ref(ctx, raw_item);
        if (!item || !item->is_object()) continue;
        for (const auto& [method, op] : item->items())
            if (is_operation_key(method)) visit(path, *item, method, op);
    }
}

// The warnings of the context followed by the closing ones: no operations (through the budget),
// and, when the budget ran out, the size warning naming what was cut ("requests", "examples")
// and how many operations were skipped.
std::vector<std::string> closing_warnings(OpenApiImportContext& ctx, bool no_operations, std::string_view cut,
                                          std::uint64_t skipped);

}  // namespace tavrel::formats::openapi
