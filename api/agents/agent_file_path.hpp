#pragma once
// Paths an agent points a definition at inside the open workspace folder (a server's TLS files):
// relative, no "..", no link. The check of a file an agent writes is `check_agent_file_path`
// (agent_files.hpp).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrel::api::agents {

// The root joined with the path's names, or the refusal message naming `field` ("tls.certPath").
// Collection folders are allowed here; nothing is written.
std::expected<std::filesystem::path, std::string> check_workspace_relative_path(const std::filesystem::path& root,
                                                                                std::string_view path,
                                                                                std::string_view field);

}  // namespace tavrel::api::agents
