#include "servers/mcp/methods.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"
#include "servers/http/answers.hpp"
#include "servers/http/wire.hpp"
#include "servers/mock/templates.hpp"

namespace tavrel::servers::mcp {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Params = std::map<std::string, std::string>;

namespace {

constexpr std::int64_t method_not_found = -32601;
constexpr std::int64_t invalid_params = -32602;
constexpr std::int64_t resource_not_found = -32002;
constexpr std::int64_t parse_error = -32700;

struct RpcError {
    std::int64_t code;
    std::string message;
};
using Outcome = std::expected<Json, RpcError>;

std::string string_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json object_member(const Json& object, std::string_view key) {
    if (object.is_object())
        if (auto it = object.find(key); it != object.end() && it->is_object()) return *it;
    return Json::object();
}

bool is_blank(std::string_view s) { return core::text::trim(s).empty(); }

Json mcp_initialize_result(const LiveDefinition& def, const Json& params) {
    const auto& c = def.server.mcp;
    std::string version(protocol_versions[0]);
    const auto asked = string_member(params, "protocolVersion");
    for (auto v : protocol_versions)
        if (asked == v) version = std::string(v);
    Json result = Json::object();
    result["protocolVersion"] = version;
    Json caps = Json::object();
    caps["tools"] = Json{{"listChanged", true}};
    caps["resources"] = Json{{"listChanged", true}};
    caps["prompts"] = Json{{"listChanged", true}};
    caps["logging"] = Json::object();
    caps["completions"] = Json::object();
    result["capabilities"] = std::move(caps);
    std::string name(core::text::trim(c.server_name));
    if (name.empty()) name = std::string(core::text::trim(def.server.name));
    std::string ver(core::text::trim(c.version));
    if (ver.empty()) ver = "1.0.0";
    Json info = Json::object();
    info["name"] = name;
    info["version"] = ver;
    result["serverInfo"] = std::move(info);
    if (!is_blank(c.instructions)) result["instructions"] = c.instructions;
    return result;
}

bool is_template(const workspace::McpResourceMock& r) { return r.uri.find('{') != std::string::npos; }

std::string mime_or_text(const workspace::McpResourceMock& r) {
    return r.mime_type.empty() ? std::string("text/plain") : r.mime_type;
}

bool absent_or_null(const Json& args, const std::string& name) {
    auto it = args.find(name);
    return it == args.end() || it->is_null();
}

std::optional<std::string> first_missing_required_argument(std::string_view schema_text, const Json& args) {
    auto schema = json::parse_json(schema_text);
    if (!schema || !schema->is_object()) return std::nullopt;
    auto req = schema->find("required");
    if (req == schema->end() || !req->is_array()) return std::nullopt;
    for (const auto& n : *req)
        if (n.is_string() && absent_or_null(args, n.get<std::string>())) return n.get<std::string>();
    return std::nullopt;
}

// The first enabled tool or prompt with exactly that name, or none.
template <class Item>
const Item* first_enabled_named(const std::vector<Item>& items, const std::string& name) {
    for (const auto& item : items)
        if (item.enabled && item.name == name) return &item;
    return nullptr;
}

Outcome call_tool(const LiveDefinition& def, const Json& params) {
    const auto name = string_member(params, "name");
    const auto* tool = first_enabled_named(def.server.mcp.tools, name);
    if (!tool) return std::unexpected(RpcError{invalid_params, "Unknown tool: " + name});
    const Json args = object_member(params, "arguments");
    if (auto missing = first_missing_required_argument(tool->input_schema, args))
        return http::tool_error_result("Missing required argument: " + *missing);
    auto text = render_mcp_template(tool->result, args, {}, def.variables);
    Json result = Json::object();
    result["content"] = Json::array({Json{{"type", "text"}, {"text", text}}});
    if (!is_blank(tool->output_schema)) {
        auto structured = json::parse_json(text);
        if (!structured)
            return http::tool_error_result("This mock's result isn't JSON, but the tool has an output schema");
        result["structuredContent"] = std::move(*structured);
    }
    if (tool->is_error) result["isError"] = true;
    return result;
}

Outcome mcp_get_prompt(const LiveDefinition& def, const Json& params) {
    const auto name = string_member(params, "name");
    const auto* prompt = first_enabled_named(def.server.mcp.prompts, name);
    if (!prompt) return std::unexpected(RpcError{invalid_params, "Unknown prompt: " + name});
    const Json args = object_member(params, "arguments");
    for (const auto& a : prompt->arguments)
        if (a.required && absent_or_null(args, a.name))
            return std::unexpected(RpcError{invalid_params, "Missing required argument: " + a.name});
    Json messages = Json::array();
    for (const auto& m : prompt->messages) {
        Json content = Json::object();
        content["type"] = "text";
        content["text"] = render_mcp_template(m.text, args, {}, def.variables);
        Json one = Json::object();
        one["role"] = m.role == "assistant" ? "assistant" : "user";
        one["content"] = std::move(content);
        messages.push_back(std::move(one));
    }
    Json result = Json::object();
    result["messages"] = std::move(messages);
    if (!prompt->description.empty()) result["description"] = prompt->description;
    return result;
}

Outcome mcp_read_resource(const LiveDefinition& def, const Json& params) {
    const auto uri = string_member(params, "uri");
    for (const auto& r : def.server.mcp.resources) {
        if (!r.enabled) continue;
        std::optional<Params> vars;
        if (!is_template(r)) {
            if (r.uri == uri) vars.emplace();
        } else {
            vars = match_uri_template(r.uri, uri);
        }
        if (!vars) continue;
        Json item = Json::object();
        item["uri"] = uri;
        item["mimeType"] = mime_or_text(r);
        item["text"] = render_mcp_template(r.text, Json::object(), *vars, def.variables);
        Json result = Json::object();
        result["contents"] = Json::array({std::move(item)});
        return result;
    }
    return std::unexpected(RpcError{resource_not_found, "Resource not found: " + uri});
}

Json listing(std::string_view key, Json items) {
    Json r = Json::object();
    r[std::string(key)] = std::move(items);
    return r;
}

Outcome run_method(const LiveDefinition& def, const std::string& method, const Json& params) {
    const auto& c = def.server.mcp;
    if (method == "initialize") return mcp_initialize_result(def, params);
    if (method == "ping" || method == "logging/setLevel" || method == "resources/subscribe" ||
        method == "resources/unsubscribe")
        return Json::object();
    if (method == "tools/list") {
        Json items = Json::array();
        for (const auto& t : c.tools)
            if (t.enabled) items.push_back(t.descriptor());
        return listing("tools", std::move(items));
    }
    if (method == "tools/call") return call_tool(def, params);
    if (method == "prompts/list") {
        Json items = Json::array();
        for (const auto& p : c.prompts)
            if (p.enabled) items.push_back(p.descriptor());
        return listing("prompts", std::move(items));
    }
    if (method == "prompts/get") return mcp_get_prompt(def, params);
    if (method == "resources/list") return listing("resources", http::resource_descriptors(c, false));
    if (method == "resources/templates/list") return listing("resourceTemplates", http::resource_descriptors(c, true));
    if (method == "resources/read") return mcp_read_resource(def, params);
    if (method == "completion/complete")
        return Json{{"completion", Json{{"values", Json::array()}, {"hasMore", false}}}};
    return std::unexpected(RpcError{method_not_found, "Method not found: " + method});
}

// The render of a plain stretch of template text.
void append_rendered(std::string& out, std::string_view text, const workspace::ResolveContext& variables) {
    out += mock::render_mock_template(text, nullptr, variables);
}

std::string key_text(const Json& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    if (it == object.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::chrono::milliseconds tool_wait(const LiveDefinition& definition, const Json& message) {
    if (!message.is_object() || string_member(message, "method") != "tools/call") return {};
    if (auto id = message.find("id"); id == message.end() || id->is_null()) return {};
    const Json params = object_member(message, "params");
    const auto* tool = first_enabled_named(definition.server.mcp.tools, string_member(params, "name"));
    if (!tool || tool->delay_ms == 0) return {};
    if (first_missing_required_argument(tool->input_schema, object_member(params, "arguments"))) return {};
    return std::chrono::milliseconds(std::min<std::uint64_t>(tool->delay_ms, longest_tool_delay.count()));
}

std::optional<Json> answer_from(const LiveDefinition& definition, const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto m = message.find("method");
    if (m == message.end() || !m->is_string()) return std::nullopt;
    auto id = message.find("id");
    if (id == message.end() || id->is_null()) return std::nullopt;
    const Json params = object_member(message, "params");
    auto outcome = run_method(definition, m->get<std::string>(), params);
    Json answer = Json::object();
    answer["jsonrpc"] = "2.0";
    answer["id"] = *id;
    if (outcome) {
        answer["result"] = std::move(*outcome);
    } else {
        Json error = Json::object();
        error["code"] = outcome.error().code;
        error["message"] = std::move(outcome.error().message);
        answer["error"] = std::move(error);
    }
    return answer;
}

core::Task<std::optional<Json>> answer_mcp_message(std::shared_ptr<DefinitionChannel> definition, Json message,
                                                   StopToken cancel) {
    const auto snapshot = definition->current();
    // A tool's result is rendered once its wait is over, so that it tells the time of the answer.
    if (const auto wait = tool_wait(*snapshot, message); wait.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, wait);
        auto r = co_await (timer.async_wait(http::use_tuple) || cancel.wait());
        if (r.index() == 1 || cancel.cancelled()) co_return std::nullopt;
    }
    co_return answer_from(*snapshot, message);
}

Json mcp_parse_error_response(const json::ReadError& error) {
    Json e = Json::object();
    e["code"] = parse_error;
    e["message"] = "Parse error: " + error.text();
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = nullptr;
    out["error"] = std::move(e);
    return out;
}

std::string describe_mcp_message(const Json& message) {
    if (!message.is_object()) return "response";
    auto m = message.find("method");
    if (m == message.end() || !m->is_string()) return "response";
    const auto method = m->get<std::string>();
    auto params = message.find("params");
    const bool has_params = params != message.end() && params->is_object();
    const char* key = method == "tools/call" || method == "prompts/get" ? "name"
                      : method == "resources/read"                      ? "uri"
                                                                        : nullptr;
    if (key && has_params)
        if (auto v = params->find(key); v != params->end() && v->is_string())
            return method + " " + v->get<std::string>();
    return method;
}

std::string sse_event_bytes(std::optional<std::string_view> event, std::string_view data) {
    std::string out;
    if (event) {
        out += "event: ";
        out += *event;
        out += '\n';
    }
    for (;;) {
        const auto nl = data.find('\n');
        out += "data: ";
        out += data.substr(0, nl);
        out += '\n';
        if (nl == std::string_view::npos) break;
        data.remove_prefix(nl + 1);
    }
    out += '\n';
    return out;
}

std::optional<Params> match_uri_template(std::string_view tpl, std::string_view uri) {
    Params vars;
    for (;;) {
        const auto open = tpl.find('{');
        if (open == std::string_view::npos) {
            if (tpl == uri) return vars;
            return std::nullopt;
        }
        const auto literal = tpl.substr(0, open);
        if (!uri.starts_with(literal)) return std::nullopt;
        uri.remove_prefix(literal.size());
        tpl.remove_prefix(open);
        const auto close = tpl.find('}');
        if (close == std::string_view::npos) return std::nullopt;
        auto name = tpl.substr(1, close - 1);
        while (!name.empty() && std::string_view("+#/?&").find(name.front()) != std::string_view::npos)
            name.remove_prefix(1);
        tpl.remove_prefix(close + 1);
        const auto next = tpl.find('{');
        const auto after = tpl.substr(0, next);
        std::string_view value;
        if (after.empty()) {
            value = uri;
        } else {
            const auto at = uri.find(after);
            if (at == std::string_view::npos) return std::nullopt;
            value = uri.substr(0, at);
        }
        if (value.empty()) return std::nullopt;
        vars[std::string(name)] = std::string(value);
        uri.remove_prefix(value.size());
    }
}

std::string render_mcp_template(std::string_view text, const Json& args, const Params& params,
                                const workspace::ResolveContext& variables) {
    std::string out;
    for (;;) {
        const auto open = text.find("{{");
        if (open == std::string_view::npos) {
            append_rendered(out, text, variables);
            return out;
        }
        const auto close = text.find("}}", open);
        if (close == std::string_view::npos) {
            append_rendered(out, text, variables);
            return out;
        }
        const auto expr = core::text::trim(text.substr(open + 2, close - open - 2));
        std::optional<std::string> value;
        if (expr == "args") {
            value = args.dump(-1, ' ', false, Json::error_handler_t::replace);
        } else if (expr.starts_with("args.")) {
            value = key_text(args, expr.substr(5));
        } else if (expr.starts_with("params.")) {
            auto it = params.find(std::string(expr.substr(7)));
            value = it == params.end() ? std::string() : it->second;
        }
        if (value) {
            append_rendered(out, text.substr(0, open), variables);
            out += *value;
        } else {
            append_rendered(out, text.substr(0, close + 2), variables);
        }
        text.remove_prefix(close + 2);
    }
}

}  // namespace tavrel::servers::mcp
