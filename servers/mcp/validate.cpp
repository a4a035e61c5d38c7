#include "servers/mcp/validate.hpp"

#include <fmt/format.h>

#include <set>

#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"
#include "servers/mcp/mcp_server.hpp"

namespace tavrel::servers::mcp {

namespace {

// Adds "Two … \"name\"" once per name that more than one item carries.
template <class Items, class Key>
void note_repeats(const Items& items, Key key, std::string_view sentence, std::vector<std::string>& out) {
    std::set<std::string> seen, reported;
    for (const auto& item : items) {
        const std::string& k = item.*key;
        if (core::text::is_blank(k)) continue;
        if (!seen.insert(k).second && reported.insert(k).second) out.push_back(fmt::format(fmt::runtime(sentence), k));
    }
}

bool is_json_object(std::string_view text) {
    auto v = json::parse_json(text);
    return v && v->is_object();
}

}  // namespace

std::vector<std::string> validate(const workspace::McpServerConfig& c) {
    std::vector<std::string> out;
    const auto path = core::text::trim(c.path);
    if (!path.starts_with('/')) out.push_back(fmt::format("The endpoint path must start with / (got \"{}\")", c.path));
    const auto endpoint = endpoint_path(c.path);
    if (endpoint == "/sse" || endpoint == "/messages")
        out.push_back(fmt::format("The endpoint path can't be {}: the older HTTP+SSE transport uses it", endpoint));
    for (std::size_t i = 0; i < c.tools.size(); ++i) {
        const auto& t = c.tools[i];
        if (core::text::is_blank(t.name)) out.push_back(fmt::format("Tool {} has no name", i + 1));
        if (!core::text::is_blank(t.input_schema) && !is_json_object(t.input_schema))
            out.push_back(fmt::format("Tool \"{}\": the {} is not a JSON object", t.name, "input schema"));
        if (!core::text::is_blank(t.output_schema) && !is_json_object(t.output_schema))
            out.push_back(fmt::format("Tool \"{}\": the {} is not a JSON object", t.name, "output schema"));
    }
    note_repeats(c.tools, &workspace::McpToolMock::name, "Two tools are named \"{}\"", out);
    for (std::size_t i = 0; i < c.resources.size(); ++i)
        if (core::text::is_blank(c.resources[i].uri)) out.push_back(fmt::format("Resource {} has no URI", i + 1));
    note_repeats(c.resources, &workspace::McpResourceMock::uri, "Two resources have the URI \"{}\"", out);
    for (std::size_t i = 0; i < c.prompts.size(); ++i)
        if (core::text::is_blank(c.prompts[i].name)) out.push_back(fmt::format("Prompt {} has no name", i + 1));
    note_repeats(c.prompts, &workspace::McpPromptMock::name, "Two prompts are named \"{}\"", out);
    return out;
}

}  // namespace tavrel::servers::mcp
