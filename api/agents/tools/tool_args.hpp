#pragma once
// How a tool body reads the agent's arguments into its own record: null reads as an empty object,
// JSON null counts as absent, an array gives the fields in order. A key the record does not name
// is refused before anything is asked or done (a misspelt "overwrite" would otherwise change the
// outcome in silence): Invalid "Invalid arguments: unknown field `x` (did you mean `y`?)", the
// suggestion taken from the tool's published input schema. Any other reading failure is Invalid
// "Invalid arguments: …" with the reader's text.
#include "core/expected.hpp"
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "api/agents/tool.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::agents::tools {

// The arguments of a tool that takes none: any key is unknown.
struct NoToolArgs {
    static constexpr std::string_view record_name = "A";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const NoToolArgs&) const = default;
};

// Invalid "Invalid arguments: unknown field…" for the keys `unknown` recorded, with suggestions
// from the input schema of the tool named `tool` (none for a name the registry does not list).
ToolError unknown_arguments_error(std::string_view tool, const rec::Warnings& unknown);
// The same for paths found by a reader of the tool's own (a list of rows held as plain JSON).
ToolError unknown_arguments_error(std::string_view tool, const std::vector<std::string>& paths);

template <class A>
std::expected<A, ToolError> read_tool_args(Json arguments, std::string_view tool) {
    if (arguments.is_null()) arguments = Json::object();
    rec::Warnings unknown;
    auto read = rec::from_value_tracked<A>(std::move(arguments), unknown);
    if (!read) return std::unexpected(ToolError::invalid(fmt::format("Invalid arguments: {}", read.error().message)));
    if (!unknown.empty()) return std::unexpected(unknown_arguments_error(tool, unknown));
    return std::move(*read);
}

// A tool that takes no arguments never reads the value: one that is not an object is ignored, and
// every key of an object is unknown.
inline std::expected<NoToolArgs, ToolError> read_no_tool_args(const Json& arguments, std::string_view tool) {
    if (!arguments.is_object()) return NoToolArgs{};
    return read_tool_args<NoToolArgs>(arguments, tool);
}

}  // namespace tavrel::api::agents::tools
