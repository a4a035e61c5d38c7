#pragma once
// The per-user application data folder that both programs use: the desktop program keeps its
// settings, stores and the agent link file there, and `tavrel mcp` finds the link file there.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace tavrel::mcp {

// The application identifier, the name of the data folder.
inline constexpr std::string_view app_identifier = "org.pendlewick.tavrel";

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The identifier's folder in the per-user data home: XDG_DATA_HOME when that is an absolute path,
// else ".local/share" under the home folder (HOME, then the user database). The desktop program's
// folder. The error text says why no folder was found.
std::expected<std::filesystem::path, std::string> resolve_user_data_dir(const EnvLookup& env);
std::expected<std::filesystem::path, std::string> resolve_user_data_dir();

// The command-line program's folder: TAVREL_DATA_DIR when set and not empty, otherwise the
// desktop program's (`resolve_user_data_dir`).
std::expected<std::filesystem::path, std::string> resolve_data_dir(const EnvLookup& env);
std::expected<std::filesystem::path, std::string> resolve_data_dir();

// The folder `resolve_user_data_dir` names, created readable by its owner only or made so
// (`core::prepare_data_dir`), for the desktop program, which keeps its files there. Fails only when no folder
// can be named: a folder that cannot be created or made private is logged and still returned, and
// the program carries on without what it would have kept there.
std::expected<std::filesystem::path, std::string> open_data_dir(const EnvLookup& env);
std::expected<std::filesystem::path, std::string> open_data_dir();

}  // namespace tavrel::mcp
