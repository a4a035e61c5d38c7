#include "workspace/model/mock_mcp.hpp"

#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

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

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpToolMock)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpResourceMock)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpPromptArgument)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpPromptMessage)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpPromptMock)
