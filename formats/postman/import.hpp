#pragma once
// The Postman import: collections of format 1, 2.0 and 2.1 become a collection of folders and
// requests (URL, headers, every body mode, every auth kind, scripts, docs, variables); what has
// no place in a request becomes a warning. Credentials found in auth settings become secret
// collection variables: the request keeps `{{name}}` and the value goes to the secrets store with
// the collection's environment. Scripts are kept verbatim; one warning counts the requests and
// folders whose scripts run when they are sent. Environments and globals files are read into
// their entries.
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"
#include "workspace/store/import_writer.hpp"

namespace tavrel::formats::postman {

// Version 2 ("info" and "item") or version 1 ("requests" and "order").
bool is_postman_collection(const Json& v);
// An environment or globals file: "values" without "info" and "item".
bool is_postman_environment(const Json& v);

std::expected<workspace::ImportedCollection, std::string> import_postman_collection(std::string_view text);
// The same, on a parsed document.
std::expected<workspace::ImportedCollection, std::string> import_postman_document(const Json& document);

struct PostmanEnvironment {
    std::string name;
    std::vector<workspace::Variable> entries;  // in file order; secret values as read
};
std::expected<PostmanEnvironment, std::string> parse_postman_environment(std::string_view text);

// A format 1 collection in the shape of format 2.1 (folders nested by their orders, requests
// with their URL, headers, body, auth, scripts), so one reader serves both.
Json postman_v1_to_v2(const Json& v1, std::vector<std::string>& warnings);

}  // namespace tavrel::formats::postman
