#include "api/agents/tools/request_from_args.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/agents/agent_file_path.hpp"
#include "api/agents/request_args.hpp"
#include "api/agents/tools/schemas.hpp"
#include "api/agents/tools/unknown_fields.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::agents::tools {

namespace {

constexpr std::size_t kExampleBodyLimit = 1'048'576;

bool keep_unencoded(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percent_encode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (keep_unencoded(c)) out.push_back(static_cast<char>(c));
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Percent-encoded, with every "{{…}}" span kept as written.
std::string encode_query_component(std::string_view s) {
    std::string out;
    std::size_t at = 0;
    while (at < s.size()) {
        const auto open = s.find("{{", at);
        const auto close = open == std::string_view::npos ? open : s.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        out += percent_encode(s.substr(at, open - at));
        out += s.substr(open, close + 2 - open);
        at = close + 2;
    }
    if (at < s.size()) out += percent_encode(s.substr(at));
    return out;
}

// The request schema the reader suggests field names from, built once: it is fixed, and building
// it is most of the work of reading a small inline request.
const Json& shared_request_schema() {
    static const Json schema = request_schema();
    return schema;
}

std::optional<std::string> example_too_large(const workspace::Request& r) {
    for (const auto& e : r.examples)
        if (e.body.size() > kExampleBodyLimit)
            return fmt::format("example \"{}\": the body is larger than 1 MB", e.name);
    return std::nullopt;
}

// The definition reader names its argument itself; the other failures are named here.
ToolError request_error(const std::string& e) {
    return ToolError::invalid(e.starts_with("request: ") ? e : fmt::format("request: {}", e));
}

std::optional<std::string> non_blank_string(const Json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (text::is_blank(s)) return std::nullopt;
    return std::string(text::trim(s));
}

}  // namespace

std::expected<workspace::Request, std::string> parse_request_definition(Json definition, const Json& schema,
                                                                        const std::vector<std::string>& also_unknown) {
    rec::Warnings unknown;
    auto read = workspace::Request::from_value_tracked(std::move(definition), rec::root_path, unknown);
    if (!read) return std::unexpected(fmt::format("request: {}", read.error().message));
    if (unknown.empty() && also_unknown.empty()) return std::move(*read);
    auto paths = unknown.entries();
    paths.insert(paths.end(), also_unknown.begin(), also_unknown.end());
    return std::unexpected(
        fmt::format("request: unknown field{} {}. Nothing was saved; the tool's input schema lists every field.",
                    paths.size() == 1 ? "" : "s", unknown_field_items(paths, schema)));
}

std::expected<RequestObject, std::string> prepare_request_arg(Json value) {
    auto args = apply_request_args(std::move(value));
    if (!args) return std::unexpected(std::move(args.error()));
    RequestObject out{std::move(args->object), std::move(args->query), std::move(args->unknown)};
    if (!out.object.contains("name")) out.object["name"] = "";
    return out;
}

std::expected<workspace::Request, std::string> merge_request_tool_args(const workspace::Request& saved, Json object) {
    auto args = apply_request_args(std::move(object));
    if (!args) return std::unexpected(std::move(args.error()));
    // Every top-level member given replaces the saved one whole, "name" too; what is left out
    // keeps the saved value.
    Json merged = saved.to_value();
    json_object_extend(merged, std::move(args->object));
    return request_from_object(RequestObject{std::move(merged), std::move(args->query), std::move(args->unknown)});
}

std::expected<workspace::Request, std::string> request_from_object(RequestObject prepared) {
    auto read = parse_request_definition(std::move(prepared.object), shared_request_schema(), prepared.unknown);
    if (!read) return std::unexpected(std::move(read.error()));
    if (prepared.query) apply_query_params(*read, std::move(*prepared.query));
    if (auto big = example_too_large(*read)) return std::unexpected(std::move(*big));
    return std::move(*read);
}

void json_merge_patch(Json& target, Json patch) {
    if (!patch.is_object()) {
        target = std::move(patch);
        return;
    }
    if (!target.is_object()) target = Json::object();
    for (auto& [key, value] : patch.get_ref<Json::object_t&>()) {
        auto& members = target.get_ref<Json::object_t&>();
        auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
        if (value.is_null()) {
            if (it == members.end()) continue;
            // The last member takes the removed member's place; the others stay where they are.
            const auto at = static_cast<std::size_t>(it - members.begin());
            Json rebuilt = Json::object();
            auto& out = rebuilt.get_ref<Json::object_t&>();
            const std::size_t last = members.size() - 1;
            for (std::size_t i = 0; i < last; ++i) {
                auto& m = *(members.begin() + static_cast<std::ptrdiff_t>(i == at ? last : i));
                out.Container::emplace_back(m.first, std::move(m.second));
            }
            target = std::move(rebuilt);
            continue;
        }
        if (it == members.end()) {
            members.Container::emplace_back(key, nullptr);
            it = members.end() - 1;
        }
        json_merge_patch(it->second, std::move(value));
    }
}

void json_object_extend(Json& target, Json source) {
    if (!source.is_object()) return;
    if (!target.is_object()) target = Json::object();
    auto& members = target.get_ref<Json::object_t&>();
    const std::size_t n = source.size();
    members.reserve(members.size() + (members.empty() ? n : (n + 1) / 2));
    for (auto& [key, value] : source.get_ref<Json::object_t&>()) {
        auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
        if (it != members.end()) it->second = std::move(value);
        else members.Container::emplace_back(key, std::move(value));
    }
}

void apply_query_params(workspace::Request& request, std::vector<workspace::KeyValue> query) {
    std::string_view url = request.url;
    std::string fragment;
    if (auto hash = url.find('#'); hash != std::string_view::npos) {
        fragment = std::string(url.substr(hash + 1));
        url = url.substr(0, hash);
    }
    std::string out(url.substr(0, url.find('?')));
    std::string pairs;
    request.disabled_params.clear();
    request.param_descriptions.clear();
    for (auto& row : query) {
        if (row.key.empty()) continue;
        if (!row.enabled) {
            request.disabled_params.push_back(std::move(row));
            continue;
        }
        if (!pairs.empty()) pairs += "&";
        pairs += encode_query_component(row.key) + "=" + encode_query_component(row.value);
        if (!row.description.empty()) {
            workspace::KeyValue d;
            d.key = row.key;
            d.description = row.description;
            request.param_descriptions.push_back(std::move(d));
        }
    }
    if (!pairs.empty()) out += "?" + pairs;
    if (!fragment.empty()) out += "#" + fragment;
    request.url = std::move(out);
}

std::expected<ToolRequest, ToolError> request_from_tool_args(const workspace::Workspace& ws, const Json& arguments) {
    const auto path = non_blank_string(arguments, "path");
    const Json* inline_request = nullptr;
    if (arguments.is_object())
        if (auto it = arguments.find("request"); it != arguments.end() && !it->is_null()) inline_request = &*it;
    if (!path && !inline_request)
        return std::unexpected(ToolError::invalid("Give path (a saved request) and/or request"));
    if (path) {
        auto file = agent_request_file(ws, *path);
        if (!file) return tool_error_from_workspace_error(file.error());
        auto saved = workspace::read_request_file(*file);
        if (!saved) return tool_error_from_workspace_error(saved.error());
        if (!inline_request) return ToolRequest{*saved, *path, std::move(*saved)};
        auto merged = merge_request_tool_args(*saved, *inline_request);
        if (!merged) return std::unexpected(request_error(merged.error()));
        return ToolRequest{std::move(*merged), *path, std::move(*saved)};
    }
    auto parsed = parse_request_arg(*inline_request);
    if (!parsed) return std::unexpected(request_error(parsed.error()));
    if (text::is_blank(parsed->name)) parsed->name = "Untitled";
    std::optional<std::string> where;
    if (auto it = arguments.find("folder"); it != arguments.end() && it->is_string()) {
        std::string_view f = it->get_ref<const std::string&>();
        f = text::trim_slashes(f);
        if (!f.empty()) where = fmt::format("{}/{}", f, parsed->name);
    }
    return ToolRequest{std::move(*parsed), std::move(where), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
