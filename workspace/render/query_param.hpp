#pragma once
// Adding one query parameter to a rendered URL, as the API-key and JWT query forms of the auth
// step do. Name and value are written with the URL layer's application/x-www-form-urlencoded
// serializer, whose output is already in the form the URL parser serializes, so the URL keeps
// the exact text that the HTTP client sends and a signing scheme signs.
#include <string>
#include <string_view>

namespace tavrel::workspace::render {

// The pair goes before the fragment. Separator: "?" when the URL has no "?" before its "#";
// none when that part already ends in "?" or "&"; "&" otherwise.
std::string url_with_query_param(std::string_view url, std::string_view name, std::string_view value);

}  // namespace tavrel::workspace::render
