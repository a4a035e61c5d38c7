#pragma once
// Paths an agent names inside the open workspace folder. `check_agent_file_path` decides whether a
// file an agent asks to write may be written there and gives its full path: relative, no "..",
// no name some systems cannot store, not the collection's own folders and files, and no symbolic
// link on the way or at the end. `check_workspace_relative_path` is the same walk for a file an
// agent points a definition at (a server's TLS files): relative, no "..", no link.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrel::api::agents {

// The root joined with the path's names, or the refusal message.
std::expected<std::filesystem::path, std::string> check_agent_file_path(const std::filesystem::path& root,
                                                                         std::string_view path);

// The same for a path stored in a definition under `field` ("tls.certPath"): the refusal names
// the field. Collection folders are allowed here; nothing is written.
std::expected<std::filesystem::path, std::string> check_workspace_relative_path(const std::filesystem::path& root,
                                                                                 std::string_view path,
                                                                                 std::string_view field);

}  // namespace tavrel::api::agents
