#include "api/agents/tools/definition.hpp"

namespace tavrel::api::agents::tools {

Json schema_object(Json properties, std::initializer_list<std::string_view> required) {
    Json out = Json::object();
    out["type"] = "object";
    out["properties"] = std::move(properties);
    Json req = Json::array();
    for (auto r : required) req.push_back(std::string(r));
    out["required"] = std::move(req);
    return out;
}

Json schema_string(std::string_view description) {
    Json out = Json::object();
    out["type"] = "string";
    out["description"] = std::string(description);
    return out;
}

Json variables_schema() {
    Json props = Json::object();
    props["key"] = Json{{"type", "string"}};
    props["value"] = Json{{"type", "string"}};
    Json secret = Json::object();
    secret["type"] = "boolean";
    secret["description"] =
        "Kept on this computer only, never in the workspace files; shown to agents as "
        "\u2022\u2022\u2022\u2022\u2022\u2022.";
    props["secret"] = std::move(secret);
    props["enabled"] = Json{{"type", "boolean"}};
    Json out = Json::object();
    out["type"] = "array";
    out["items"] = schema_object(std::move(props), {"key", "value"});
    return out;
}

}  // namespace tavrel::api::agents::tools
