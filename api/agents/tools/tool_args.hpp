#pragma once
// How a tool body reads the agent's arguments into its own record: null reads as an empty object,
// keys the record does not name are passed over, JSON null counts as absent, an array gives the
// fields in order; anything else fails Invalid "Invalid arguments: …" with the reader's text.
#include <expected>

#include <fmt/format.h>

#include "api/agents/tool.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::agents::tools {

template <class A>
std::expected<A, ToolError> read_tool_args(Json arguments) {
    if (arguments.is_null()) arguments = Json::object();
    auto read = rec::from_value<A>(std::move(arguments));
    if (!read) return std::unexpected(ToolError::invalid(fmt::format("Invalid arguments: {}", read.error().message)));
    return std::move(*read);
}

}  // namespace tavrel::api::agents::tools
