#include "api/agents/tools/path_args.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "core/text/utf8.hpp"

namespace tavrel::api::agents::tools {

namespace {

// The keys of the tools' input schemas whose values are names on disk, at any depth: paths into
// the collection or the workspace folder, files a request, a load test, a scenario or a server
// reads, and the ids of saved items (their file names).
constexpr std::array<std::string_view, 21> kPathKeys = {
    "path",        "paths",        "folder",          "toFolder",   "file",           "dataFile",
    "openapiFile", "certPath",     "keyPath",         "caCertPath", "clientCertPath", "clientKeyPath",
    "importPaths", "protoFiles",   "scenarioFolders", "scenarios",  "scenario",       "loadTests",
    "request",     "environments", "servers"};

bool is_path_key(std::string_view key) {
    for (auto k : kPathKeys)
        if (k == key) return true;
    return false;
}

// The first control character of `text` (C0, DEL and C1), or none.
std::optional<char32_t> control_char(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return c;
        const auto len = core::text::utf8_sequence_length(text, i);
        if (len == 2 && c == 0xC2) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return next;
        }
        i += len == 0 ? 1 : len;
    }
    return std::nullopt;
}

ToolError refusal(const std::string& where, char32_t c) {
    return ToolError::invalid(fmt::format(
        "Invalid arguments: `{}` holds a control character (U+{:04X}); names of files and folders can't hold one",
        where, static_cast<std::uint32_t>(c)));
}

std::string joined(const std::string& at, std::string_view step) {
    return at.empty() ? std::string(step) : at + "." + std::string(step);
}

// The strings of a path argument: the value, or each string of a list.
std::optional<ToolError> check_names(const Json& value, const std::string& where) {
    if (value.is_string()) {
        if (auto c = control_char(value.get_ref<const std::string&>())) return refusal(where, *c);
        return std::nullopt;
    }
    if (value.is_array())
        for (std::size_t i = 0; i < value.size(); ++i)
            if (value[i].is_string())
                if (auto c = control_char(value[i].get_ref<const std::string&>()))
                    return refusal(joined(where, std::to_string(i)), *c);
    return std::nullopt;
}

std::optional<ToolError> walk(const Json& value, const std::string& where) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const auto at = joined(where, it.key());
            if (is_path_key(it.key()))
                if (auto problem = check_names(it.value(), at)) return problem;
            if (auto problem = walk(it.value(), at)) return problem;
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto problem = walk(value[i], joined(where, std::to_string(i)))) return problem;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ToolError> path_argument_problem(const Json& arguments) { return walk(arguments, ""); }

}  // namespace tavrel::api::agents::tools
