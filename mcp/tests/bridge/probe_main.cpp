// The body of `tavrel mcp` without the rest of the command-line program, so the bridge's tests
// need only the agent link's library: `tavrel-mcp-probe mcp [--data-dir DIR]`.
#include <cstring>
#include <optional>

#include "mcp/command.hpp"

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> data_dir;
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--data-dir") == 0) data_dir = argv[i + 1];
    return tavrel::mcp::run_mcp_command(data_dir);
}
