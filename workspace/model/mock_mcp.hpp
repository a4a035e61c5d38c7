#pragma once
// The tools, resources and prompts of a mock MCP server. Every field has a default, so an empty
// object or a short positional array is a valid element. Texts are kept as given: the schemas and
// results are JSON text that the separate checks of an MCP mock look into, never the reader.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::workspace {

struct McpToolMock {
    std::string name;
    std::string title;
    std::string description;
    std::string input_schema;   // JSON Schema as text; empty: any object
    std::string output_schema;  // JSON Schema of a structured result, as text
    std::string result;         // may use {{args}} and {{args.name}}
    bool is_error = false;      // answer as a failed call
    std::uint64_t delay_ms = 0;
    bool enabled = true;

    static constexpr std::string_view record_name = "McpToolMock";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("name", &McpToolMock::name),
                          rec::field("title", &McpToolMock::title, Omit::when_default),
                          rec::field("description", &McpToolMock::description, Omit::when_default),
                          rec::field("inputSchema", &McpToolMock::input_schema, Omit::when_default),
                          rec::field("outputSchema", &McpToolMock::output_schema, Omit::when_default),
                          rec::field("result", &McpToolMock::result, Omit::when_default),
                          rec::field("isError", &McpToolMock::is_error, Omit::when_default),
                          rec::field("delayMs", &McpToolMock::delay_ms, Omit::when_default),
                          rec::field("enabled", &McpToolMock::enabled, Omit::when_default)};
    }
    bool operator==(const McpToolMock&) const = default;
    // The field index of `key` (0 to 8), or 9 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    // The tool as "tools/list" shows it: "name", "inputSchema", then "title" and "description"
    // when not empty, and "outputSchema" when that is not blank. A schema text that is not a JSON
    // object stands for {"type": "object"}.
    Json descriptor() const;

    static json::ReadResult<std::vector<McpToolMock>> list_from_value(Json v);
    static json::ReadResult<std::vector<McpToolMock>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                              rec::Warnings& warnings);
};

struct McpResourceMock {
    std::string uri;  // a part in braces such as {id} makes it a URI template
    std::string name;
    std::string title;
    std::string description;
    std::string mime_type;  // empty: text/plain
    std::string text;
    bool enabled = true;

    static constexpr std::string_view record_name = "McpResourceMock";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("uri", &McpResourceMock::uri),
                          rec::field("name", &McpResourceMock::name),
                          rec::field("title", &McpResourceMock::title, Omit::when_default),
                          rec::field("description", &McpResourceMock::description, Omit::when_default),
                          rec::field("mimeType", &McpResourceMock::mime_type, Omit::when_default),
                          rec::field("text", &McpResourceMock::text, Omit::when_default),
                          rec::field("enabled", &McpResourceMock::enabled, Omit::when_default)};
    }
    bool operator==(const McpResourceMock&) const = default;
    // The field index of `key` (0 to 6), or 7 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    // The resource as its listing shows it: "name" (the uri when the name is empty), "uri", or
    // "uriTemplate" for a template, then "title" and "description" when not empty, and "mimeType".
    Json descriptor() const;

    static json::ReadResult<std::vector<McpResourceMock>> list_from_value(Json v);
    static json::ReadResult<std::vector<McpResourceMock>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                  rec::Warnings& warnings);
};

struct McpPromptArgument {
    std::string name;
    std::string description;
    bool required = false;

    static constexpr std::string_view record_name = "McpPromptArgument";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("name", &McpPromptArgument::name),
                          rec::field("description", &McpPromptArgument::description, Omit::when_default),
                          rec::field("required", &McpPromptArgument::required, Omit::when_default)};
    }
    bool operator==(const McpPromptArgument&) const = default;

    static json::ReadResult<std::vector<McpPromptArgument>> list_from_value(Json v);
    static json::ReadResult<std::vector<McpPromptArgument>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                    rec::Warnings& warnings);
};

struct McpPromptMessage {
    std::string role;  // free text: no list of roles is enforced
    std::string text;  // may use {{args.name}}

    static constexpr std::string_view record_name = "McpPromptMessage";
    static constexpr auto fields() {
        return std::tuple{rec::field("role", &McpPromptMessage::role, rec::Omit::when_default),
                          rec::field("text", &McpPromptMessage::text)};
    }
    bool operator==(const McpPromptMessage&) const = default;

    static json::ReadResult<std::vector<McpPromptMessage>> list_from_value(Json v);
    static json::ReadResult<std::vector<McpPromptMessage>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                   rec::Warnings& warnings);
};

struct McpPromptMock {
    std::string name;
    std::string title;
    std::string description;
    std::vector<McpPromptArgument> arguments;
    std::vector<McpPromptMessage> messages;  // returned in order
    bool enabled = true;

    static constexpr std::string_view record_name = "McpPromptMock";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("name", &McpPromptMock::name),
                          rec::field("title", &McpPromptMock::title, Omit::when_default),
                          rec::field("description", &McpPromptMock::description, Omit::when_default),
                          rec::field("arguments", &McpPromptMock::arguments, Omit::when_default),
                          rec::field("messages", &McpPromptMock::messages, Omit::when_default),
                          rec::field("enabled", &McpPromptMock::enabled, Omit::when_default)};
    }
    bool operator==(const McpPromptMock&) const = default;
    // The field index of `key` (0 to 5), or 6 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    // The prompt as "prompts/list" shows it: "name", then "title" and "description" when not
    // empty, and "arguments" (each "name", "required" and a non-empty "description") when it has any.
    Json descriptor() const;

    static json::ReadResult<std::vector<McpPromptMock>> list_from_value(Json v);
    static json::ReadResult<std::vector<McpPromptMock>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                rec::Warnings& warnings);
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::McpToolMock)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::McpResourceMock)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::McpPromptArgument)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::McpPromptMessage)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::McpPromptMock)
