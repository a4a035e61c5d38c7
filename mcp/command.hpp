#pragma once
// The body of `tavrel mcp`: the data folder (the given one, else the usual one), TAVREL_APP, the
// bridge, and the exit status (0 when standard input ended, 1 when there is no data folder or
// standard input failed).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "mcp/agent_core.hpp"

namespace tavrel::mcp {

// The agent core's parts the command uses: the tools and prompts it lists itself, and the core for
// headless agents over the data folder, with the settings' word on whether the user chose them.
// Unset: none (no tools listed, no headless agents).
struct McpCommandCores {
    std::shared_ptr<const AgentCore> catalog;
    std::function<std::shared_ptr<const AgentCore>(const std::filesystem::path& data_dir)> local_core;
    std::function<bool(const std::filesystem::path& data_dir)> headless_agents;
};

int run_mcp_command(std::optional<std::filesystem::path> data_dir, McpCommandCores cores = {});

}  // namespace tavrel::mcp
