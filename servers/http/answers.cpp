#include "servers/http/answers.hpp"

namespace tavrel::servers::http {

namespace {

ServerResponse answer(std::uint16_t status, std::string_view type, std::string body) {
    ServerResponse r;
    r.status = status;
    r.headers.push_back({"content-type", std::string(type)});
    r.body = std::move(body);
    return r;
}

}  // namespace

ServerResponse json_value_response(std::uint16_t status, const Json& value) {
    return answer(status, "application/json", value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

ServerResponse plain_text_response(std::uint16_t status, std::string text) {
    return answer(status, "text/plain; charset=utf-8", std::move(text));
}

Json tool_error_result(std::string text) {
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::move(text);
    Json out = Json::object();
    out["content"] = Json::array({std::move(item)});
    out["isError"] = true;
    return out;
}

Json resource_descriptors(const workspace::McpServerConfig& config, bool templates) {
    Json out = Json::array();
    for (const auto& r : config.resources)
        if (r.enabled && (r.uri.find('{') != std::string::npos) == templates) out.push_back(r.descriptor());
    return out;
}

ServerResponse text_response(std::string text) { return answer(200, "text/plain; charset=UTF-8", std::move(text)); }

ServerResponse json_response(std::uint16_t status, std::uint8_t code, std::string_view message) {
    Json body = Json::object();
    body["code"] = code;
    body["message"] = std::string(message);
    return json_value_response(status, body);
}

}  // namespace tavrel::servers::http
