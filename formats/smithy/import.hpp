#pragma once
// The Smithy import: an AWS service model in Smithy's JSON form becomes a collection of requests,
// one folder per resource and one request per operation, shaped by the service's protocol
// (restJson1, restXml, awsJson1_0/1_1, awsQuery, ec2Query; rpcv2Cbor shows its input as JSON),
// with the service's auth, a base URL and the variables the requests use. Requests hold no
// credentials: secrets are "{{name}}" references to empty secret collection variables. Problems
// of single shapes or operations become warnings; the import fails only when the text is not a
// model with a service. Callers run it on a blocking worker thread.
#include <cstdint>
#include "core/expected.hpp"
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "workspace/store/import_writer.hpp"

namespace tavrel::formats::smithy {

// The cloud's endpoint domain that follows the region in pinned and fallback service URLs.
inline constexpr std::string_view default_endpoint_domain = "amazonaws.com";

struct SmithyImportOptions {
    std::string endpoint_domain{default_endpoint_domain};
    // The content bytes one import may produce (256 MiB); tests lower it to reach the end cheaply.
    std::uint64_t byte_allowance = 268'435'456;
};

// An object with a string "smithy" and an object "shapes"; the version is not examined.
bool is_smithy_model(const Json& value);

std::expected<workspace::ImportedCollection, std::string> import_smithy(std::string_view text,
                                                                        const SmithyImportOptions& options = {});

// The import of a Smithy JSON model as the import commands call it.
inline std::expected<workspace::ImportedCollection, std::string> import_smithy_model(std::string_view text) {
    return import_smithy(text);
}

}  // namespace tavrel::formats::smithy
