#include "workspace/model/mock_mcp.hpp"

#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"
#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t McpToolMock::match_field(std::string_view key) { return match_record_field<McpToolMock>(key); }
std::size_t McpResourceMock::match_field(std::string_view key) { return match_record_field<McpResourceMock>(key); }
std::size_t McpPromptMock::match_field(std::string_view key) { return match_record_field<McpPromptMock>(key); }

namespace {

// A schema text as a JSON object; anything else is the schema of any object.
Json parse_schema_text(std::string_view text) {
    auto v = json::parse_json(text);
    if (v && v->is_object()) return std::move(*v);
    return Json{{"type", "object"}};
}

}  // namespace

Json McpToolMock::descriptor() const {
    Json d = Json::object();
    d["name"] = name;
    d["inputSchema"] = parse_schema_text(input_schema);
    if (!title.empty()) d["title"] = title;
    if (!description.empty()) d["description"] = description;
    if (!core::text::is_blank(output_schema)) d["outputSchema"] = parse_schema_text(output_schema);
    return d;
}

Json McpResourceMock::descriptor() const {
    Json d = Json::object();
    d["name"] = name.empty() ? uri : name;
    d[uri.find('{') != std::string::npos ? "uriTemplate" : "uri"] = uri;
    if (!title.empty()) d["title"] = title;
    if (!description.empty()) d["description"] = description;
    d["mimeType"] = mime_type.empty() ? std::string("text/plain") : mime_type;
    return d;
}

Json McpPromptMock::descriptor() const {
    Json d = Json::object();
    d["name"] = name;
    if (!title.empty()) d["title"] = title;
    if (!description.empty()) d["description"] = description;
    if (!arguments.empty()) {
        Json args = Json::array();
        for (const auto& a : arguments) {
            Json one = Json::object();
            one["name"] = a.name;
            one["required"] = a.required;
            if (!a.description.empty()) one["description"] = a.description;
            args.push_back(std::move(one));
        }
        d["arguments"] = std::move(args);
    }
    return d;
}

json::ReadResult<std::vector<McpToolMock>> McpToolMock::list_from_value(Json v) {
    return rec::from_value<std::vector<McpToolMock>>(std::move(v));
}
json::ReadResult<std::vector<McpResourceMock>> McpResourceMock::list_from_value(Json v) {
    return rec::from_value<std::vector<McpResourceMock>>(std::move(v));
}
json::ReadResult<std::vector<McpPromptArgument>> McpPromptArgument::list_from_value(Json v) {
    return rec::from_value<std::vector<McpPromptArgument>>(std::move(v));
}
json::ReadResult<std::vector<McpPromptMessage>> McpPromptMessage::list_from_value(Json v) {
    return rec::from_value<std::vector<McpPromptMessage>>(std::move(v));
}
json::ReadResult<std::vector<McpPromptMock>> McpPromptMock::list_from_value(Json v) {
    return rec::from_value<std::vector<McpPromptMock>>(std::move(v));
}

json::ReadResult<std::vector<McpToolMock>> McpToolMock::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<McpToolMock>>(std::move(v), at, warnings);
}
json::ReadResult<std::vector<McpResourceMock>> McpResourceMock::list_from_value_tracked(Json v,
                                                                                        const rec::ValuePath& at,
                                                                                        rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<McpResourceMock>>(std::move(v), at, warnings);
}
json::ReadResult<std::vector<McpPromptArgument>> McpPromptArgument::list_from_value_tracked(Json v,
                                                                                            const rec::ValuePath& at,
                                                                                            rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<McpPromptArgument>>(std::move(v), at, warnings);
}
json::ReadResult<std::vector<McpPromptMessage>> McpPromptMessage::list_from_value_tracked(Json v,
                                                                                          const rec::ValuePath& at,
                                                                                          rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<McpPromptMessage>>(std::move(v), at, warnings);
}
json::ReadResult<std::vector<McpPromptMock>> McpPromptMock::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                    rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<McpPromptMock>>(std::move(v), at, warnings);
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpToolMock)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpResourceMock)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpPromptArgument)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpPromptMessage)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpPromptMock)
