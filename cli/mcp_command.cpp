// `tavrel mcp`: the MCP server on the standard streams through which AI agent applications work the
// desktop program (the bridge of the agent link).
#include <CLI/CLI.hpp>

#include "cli/cli.hpp"
#include "mcp/api/agent_core_api.hpp"
#include "mcp/command.hpp"

namespace tavrel::cli {

CLI::App* add_mcp_options(CLI::App* mcp, McpArgs& a) {
    // Read as text: CLI11 takes an optional path for a container of path elements.
    mcp->add_option_function<std::string>(
           "--data-dir", [&a](const std::string& dir) { a.data_dir = std::filesystem::path(dir); },
           "The app's data folder (default: where the installed app keeps it)")
        ->type_name("DATA_DIR")
        ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    return mcp;
}

int mcp_command(const McpArgs& args) {
    mcp::McpCommandCores cores;
    cores.catalog = mcp::registry_catalog();
    cores.local_core = mcp::headless_agent_core;
    return mcp::run_mcp_command(args.data_dir, std::move(cores));
}

}  // namespace tavrel::cli
