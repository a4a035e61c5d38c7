#pragma once
// The command-line program `tavrel`: its definition (subcommands and options) and its entry.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"

namespace tavrel::workspace {
struct Workspace;
}

namespace CLI {
class App;
}

namespace tavrel::cli {

// What `tavrel run` was given, one field per option.
struct RunArgs {
    std::filesystem::path workspace;
    std::optional<std::string> env;
    std::optional<std::string> folder;
    std::optional<std::string> scenario;
    std::vector<std::string> vars;
    std::optional<std::filesystem::path> data;
    std::optional<std::uint32_t> iterations;
    std::uint64_t delay = 0;
    bool allow_http_errors = false;
    bool bail = false;
    std::optional<std::uint64_t> timeout;
    bool insecure = false;
    bool allow_programs = false;
    bool allow_outside_files = false;
    bool json = false;
    std::optional<std::filesystem::path> junit;
};

// What `tavrel load` was given.
struct LoadArgs {
    std::filesystem::path workspace;
    std::string test;
    std::optional<std::string> env;
    std::vector<std::string> vars;
    std::vector<std::string> allow_hosts;
    bool json = false;
    std::optional<std::filesystem::path> report;
    bool insecure = false;
    bool allow_outside_files = false;
    bool quiet = false;
    std::optional<std::size_t> threads;  // event loops; none: as the run's connections call for
};

// What `tavrel serve` was given.
struct ServeArgs {
    std::filesystem::path workspace;
    std::string server;
    std::optional<std::string> env;
    bool json = false;
    bool stdio = false;
};

// What `tavrel mcp` was given.
struct McpArgs {
    std::optional<std::filesystem::path> data_dir;
};

// Exit statuses: 0 everything passed; 1 something failed; 2 usage error or the run could not start.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

// The id of the environment named by `--env`: its id (the file name) first, then its name.
std::expected<std::string, std::string> find_environment(const workspace::Workspace& ws, const std::string& wanted);

// The options of `tavrel mcp`.
CLI::App* add_mcp_options(CLI::App* mcp, McpArgs& a);

// Parses the command line and runs the chosen subcommand; the program's exit status.
int cli_main(int argc, char** argv);
// The body of `tavrel run`.
int run_command(const RunArgs& args);
// The body of `tavrel load`.
int load_command(const LoadArgs& args);
// The body of `tavrel serve`: 0 after a stop by signal or end of input, 1 when the server ended
// with an error, 2 for a wrong command line or a failed start.
int serve_command(const ServeArgs& args);
// Whether the data folder's "settings.json" asks for headless agents: "agents"."enabled" and
// "agents"."headless", the file read as the program reads it (read afresh at each call).
bool headless_agents_chosen(const std::filesystem::path& data_dir);
// The body of `tavrel mcp`: 0 when standard input ended, 1 when no data folder was found or
// standard input failed.
int mcp_command(const McpArgs& args);

}  // namespace tavrel::cli
