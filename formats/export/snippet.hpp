#pragma once
// Code snippets: a prepared request written as a short program or command line for one of the
// client tools of `SnippetTarget`. The shared part prepares the request for the target (headers the
// client sets itself or refuses, bodies it cannot send, text or Base64 bodies), groups and joins
// repeated headers, writes string literals in each language's style and puts notes ahead of the
// code as comment lines.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/header.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::formats::exporters {

using workspace::SnippetTarget;

struct SnippetRequest {
    std::string method;
    std::string url;
    core::http::Headers headers;
    std::string body;  // bytes; empty: no body
    std::vector<std::string> notes;
};

enum class SnippetBodyKind : std::uint8_t { none, text, binary };

struct PreparedSnippet {
    std::vector<const core::http::Header*> headers;  // kept, in request order
    std::vector<std::string> notes;                  // the target's own notes
    SnippetBodyKind body = SnippetBodyKind::none;
    std::string base64;  // of a binary body
};

struct HeaderGroup {
    std::string name;
    std::vector<std::string> values;
};

struct JoinedHeaders {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::optional<std::string> note;
};

using LiteralStyle = std::string (*)(std::string_view);

std::string generate_snippet(const SnippetRequest& request, SnippetTarget target);
std::string prepend_snippet_notes(std::string_view code, SnippetTarget target, const std::vector<std::string>& notes);

PreparedSnippet prepare_snippet(const SnippetRequest& request, SnippetTarget target);
std::vector<HeaderGroup> group_headers_by_name(const std::vector<const core::http::Header*>& headers);
std::string english_list(const std::vector<std::string>& items);
// The value of the next header from `at` named Content-Type (ASCII case ignored), moving `at`
// past it; none at the end. Called until none, it yields every Content-Type value in order.
std::optional<std::string_view> content_type_values(const std::vector<const core::http::Header*>& headers,
                                                    std::size_t& at);
// True unless the header is the content type (name compared ASCII-case-insensitively): the headers
// a target keeps once it has taken the content type into the body.
bool is_not_content_type(const core::http::Header* header);
JoinedHeaders join_repeated_headers(const std::vector<const core::http::Header*>& headers, std::string_view reason,
                                    LiteralStyle style);

std::string json_string_literal(std::string_view text);
std::string kotlin_string_literal(std::string_view text);
std::string swift_string_literal(std::string_view text);
std::string go_string_literal(std::string_view text);
std::string java_string_literal(std::string_view text);
std::string csharp_string_literal(std::string_view text);
std::string rust_string_literal(std::string_view text);
std::string php_string_literal(std::string_view text);
std::string c_string_literal(std::string_view text);
std::string ruby_string_literal(std::string_view text);
std::string dart_string_literal(std::string_view text);        // single-quoted
std::string powershell_string_literal(std::string_view text);  // single-quoted, or double-quoted with controls
// Byte by byte, for bodies that are not UTF-8: b"…" in Rust, "…" with octal escapes in C.
std::string rust_byte_string_literal(std::string_view bytes);
std::string c_bytes_literal(std::string_view bytes);
// One POSIX shell word for the text: "$'…'" when it holds a control character other than a line
// feed, else single quotes.
std::string posix_shell_quote(std::string_view text);

}  // namespace tavrel::formats::exporters
