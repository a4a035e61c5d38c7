#include "mcp/command.hpp"

#include <cstdio>
#include <cstdlib>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "mcp/bridge.hpp"
#include "mcp/data_dir.hpp"

namespace tavrel::mcp {

int run_mcp_command(std::optional<std::filesystem::path> data_dir, McpCommandCores cores) {
    // Standard output carries the protocol alone: log lines go to standard error.
    spdlog::set_default_logger(spdlog::stderr_color_mt("tavrel-mcp"));
    if (!data_dir) {
        auto found = resolve_data_dir();
        if (!found) {
            std::fputs("tavrel mcp: no data folder for Tavrel on this system\n", stderr);
            return 1;
        }
        data_dir = std::move(*found);
    }
    BridgeOptions options;
    options.data_dir = std::move(*data_dir);
    if (const char* app = std::getenv("TAVREL_APP"); app && *app) options.app = std::filesystem::path(app);
    options.catalog = std::move(cores.catalog);
    if (cores.local_core) {
        auto make = std::move(cores.local_core);
        const auto dir = options.data_dir;
        options.local_core = [make, dir] { return make(dir); };
    }
    if (cores.headless_agents) {
        auto chosen = std::move(cores.headless_agents);
        const auto dir = options.data_dir;
        options.headless_agents = [chosen, dir] { return chosen(dir); };
    }
    auto ran = run_bridge(std::move(options));
    if (!ran) {
        std::fprintf(stderr, "tavrel mcp: %s\n", ran.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace tavrel::mcp
