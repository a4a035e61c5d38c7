#include <cstdio>
#include <cstring>

#include "core/version.hpp"

// The command-line program. Until its commands land it tells what it is and what it can do.
int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("tavrel %s\n", tavrel::version);
        return 0;
    }
    std::printf(
        "tavrel %s\n"
        "An API workbench: requests, environments, mocks, load tests and scenarios kept in a\n"
        "workspace folder of YAML files.\n\n"
        "This build reads and writes the workspace model's JSON records (with exact error\n"
        "messages). The commands run, load, serve and mcp are not built yet.\n",
        tavrel::version);
    return 0;
}
