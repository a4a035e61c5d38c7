#include "mcp/jsonrpc.hpp"

#include <fmt/core.h>

#include "core/json/text_reader.hpp"

namespace tavrel::mcp {

std::string rpc_result(const Json& id, const Json& result) {
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = id;
    j["result"] = result;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string rpc_error(const Json& id, int code, std::string_view message) {
    Json error = Json::object();
    error["code"] = code;
    error["message"] = std::string(message);
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["id"] = id;
    j["error"] = std::move(error);
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string rpc_notification(std::string_view method, const Json& params) {
    Json j = Json::object();
    j["jsonrpc"] = "2.0";
    j["method"] = std::string(method);
    j["params"] = params;
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Incoming read_incoming(const Json& message) {
    Incoming in;
    if (!message.is_object()) return in;
    if (auto it = message.find("method"); it != message.end() && it->is_string()) in.method = it->get<std::string>();
    if (auto it = message.find("id"); it != message.end() && !it->is_null()) in.id = *it;
    if (auto it = message.find("params"); it != message.end() && it->is_object()) in.params = *it;
    return in;
}

std::string request_id_text(const Json& id) { return id.dump(-1, ' ', false, Json::error_handler_t::replace); }

ParsedLine parse_line(std::string_view line) {
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return {};
    // A message nests at most 127 levels, one fewer than `parse_json` allows.
    json::TextReader reader(line, max_message_depth);
    auto parsed = json::read_value(reader);
    if (!parsed || !reader.finish()) return {std::nullopt, rpc_error(nullptr, code_parse_error, "Not JSON")};
    return {std::move(*parsed), std::nullopt};
}

std::string answer_session_free(const AgentCore& core, const Incoming& m) {
    const Json& id = *m.id;
    if (m.method == "ping" || m.method == "logging/setLevel") return rpc_result(id, Json::object());
    if (m.method == "tools/list") {
        Json r = Json::object();
        r["tools"] = core.tools_list ? core.tools_list() : Json::array();
        return rpc_result(id, r);
    }
    if (m.method == "prompts/list") {
        Json r = Json::object();
        r["prompts"] = core.prompts_list ? core.prompts_list() : Json::array();
        return rpc_result(id, r);
    }
    if (m.method == "prompts/get") {
        std::string name;
        if (auto it = m.params.find("name"); it != m.params.end() && it->is_string()) name = it->get<std::string>();
        Json args = nullptr;
        if (auto it = m.params.find("arguments"); it != m.params.end()) args = *it;
        std::optional<Json> prompt = core.get_prompt ? core.get_prompt(name, args) : std::nullopt;
        if (!prompt) return rpc_error(id, code_invalid_params, fmt::format("Unknown prompt '{}'", name));
        return rpc_result(id, *prompt);
    }
    if (m.method == "resources/list") return rpc_result(id, Json{{"resources", Json::array()}});
    if (m.method == "resources/templates/list") return rpc_result(id, Json{{"resourceTemplates", Json::array()}});
    return rpc_error(id, code_unknown_method, fmt::format("Unknown method '{}'", m.method));
}

}  // namespace tavrel::mcp
