#pragma once
// Paths an agent points a definition at inside the open workspace folder (a server's TLS files, a
// load test's data file): relative, no "..", no link, nothing hidden. The check of a file an agent
// writes is `check_agent_file_path` (agent_files.hpp). Hidden names (a part that starts with ".",
// where other programs keep what they run and their credentials: .git, .env, .ssh) are refused to
// agents for reading as for writing, and so are requests the collection hides.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/store/error.hpp"

namespace tavrel::workspace {
struct Workspace;
}

namespace tavrel::api::agents {

// The first part of `path` (cut at "/" and "\") that starts with "." and is neither "." nor "..",
// or none.
std::optional<std::string> hidden_name(std::string_view path);

// "\"<name>\" starts with \".\": agents can't read hidden files or folders".
std::string hidden_read_message(std::string_view name);

// The file of a request an agent names by its collection path, as the store resolves it; a path
// with a hidden part (which list_requests never shows) is refused as invalid input with
// `hidden_read_message`.
workspace::WsResult<std::filesystem::path> agent_request_file(const workspace::Workspace& ws, std::string_view path);

// The root joined with the path's names, or the refusal message naming `field` ("tls.certPath").
// Collection folders are allowed here; nothing is written; a hidden name is refused with
// "<field>: " and `hidden_read_message`.
std::expected<std::filesystem::path, std::string> check_workspace_relative_path(const std::filesystem::path& root,
                                                                                std::string_view path,
                                                                                std::string_view field);

}  // namespace tavrel::api::agents
