#pragma once
// Google API Discovery documents read as OpenAPI 3: the OpenAPI import (and everything that reads
// an API document) takes the converted document. The server is rootUrl + servicePath; each method
// becomes one operation under "/" + its flatPath (else its path), tagged with its dotted resource
// path ("projects.locations"); "{+name}" expansions become "{name}"; schemas move under
// components with their references; the security schemes are "oauth2" (with the document's scopes)
// and "apiKey" (the query parameter "key").
#include "core/json/json.hpp"

namespace tavrel::formats::discovery {

// A JSON object with "discoveryVersion" and neither "openapi" nor "swagger".
bool is_discovery_document(const Json& document);

Json discovery_to_openapi(const Json& document);

}  // namespace tavrel::formats::discovery
