// `tavrel mcp`: the MCP server on the standard streams through which AI agent applications work the
// desktop program (the bridge of the agent link).
#include <CLI/CLI.hpp>

#include "cli/cli.hpp"
#include "mcp/api/agent_core_api.hpp"
#include "mcp/command.hpp"
#include "workspace/files/settings_file.hpp"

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

bool headless_agents_chosen(const std::filesystem::path& data_dir) {
    // The settings as the program reads them: a file that is missing or does not read as a whole
    // gives the defaults, in which agents are off.
    const auto settings = workspace::Settings::load(data_dir / workspace::files::kSettingsFileName);
    return settings.agents.enabled && settings.agents.headless;
}

int mcp_command(const McpArgs& args) {
    mcp::McpCommandCores cores;
    cores.catalog = mcp::registry_catalog();
    cores.local_core = mcp::headless_agent_core;
    cores.headless_agents = headless_agents_chosen;
    return mcp::run_mcp_command(args.data_dir, std::move(cores));
}

}  // namespace tavrel::cli
