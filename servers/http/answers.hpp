#pragma once
// Small whole answers that the endpoints on the HTTP listener share: a JSON value, a plain text,
// the JSON form of a failed tool call, the resource listings of an MCP mock, and the Engine.IO
// text and error answers.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "servers/http/message.hpp"
#include "workspace/model/server_sections.hpp"

namespace tavrel::servers::http {

// "content-type: application/json", the value as compact JSON.
ServerResponse json_value_response(std::uint16_t status, const Json& value);
// "content-type: text/plain; charset=utf-8"; an empty text gives an empty body.
ServerResponse plain_text_response(std::uint16_t status, std::string text);
// {"content":[{"type":"text","text":…}],"isError":true}
Json tool_error_result(std::string text);
// The descriptors of an MCP mock's enabled resources in definition order: the URI templates (a
// "{" in the uri) with `templates`, else the fixed resources.
Json resource_descriptors(const workspace::McpServerConfig& config, bool templates);
// 200 with "content-type: text/plain; charset=UTF-8".
ServerResponse text_response(std::string text);
// {"code": code, "message": message} with "content-type: application/json".
ServerResponse json_response(std::uint16_t status, std::uint8_t code, std::string_view message);

}  // namespace tavrel::servers::http
