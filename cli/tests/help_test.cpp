// The help of each subcommand ends with what its own exit statuses mean, and no other's.
#include <gtest/gtest.h>

#include <string>

#include "cli/tests/run_binary.hpp"

namespace {

using tavrel::testing::contains;
using tavrel::testing::tavrel;

TEST(Help, EachSubcommandEndsWithItsOwnExitStatuses) {
    const struct {
        std::string args;
        std::string ends_with;
    } cases[] = {
        {"--help",
         "Exit status: that of the subcommand (see tavrel SUBCOMMAND --help); 2 when the command line "
         "was wrong.\n"},
        {"run --help",
         "Exit status: 0 when every request passed, 1 when a request or test failed, 2 when the "
         "command line was wrong or the run could not start.\n"},
        {"load --help",
         "Exit status: 0 when every threshold passed, 1 when a threshold failed, the run stopped "
         "early (Ctrl-C, a threshold that stops it) or the report could not be saved, 2 when the "
         "command line was wrong or the run could not start.\n"},
        {"serve --help",
         "Exit status: 0 after a stop by signal or end of input, 1 when the server ended with an "
         "error, 2 when the command line was wrong or the server could not start.\n"},
        {"mcp --help",
         "Exit status: 0 when the agent application closed standard input, 1 when no data folder was "
         "found or the relay failed (the app could not be reached or started, standard input could "
         "not be read), 2 when the command line was wrong.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto o = tavrel(c.args);
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_TRUE(o.out.ends_with(c.ends_with)) << o.out;
        std::size_t footers = 0;
        for (auto at = o.out.find("Exit status"); at != std::string::npos; at = o.out.find("Exit status", at + 1))
            ++footers;
        EXPECT_EQ(footers, 1u) << o.out;
    }
    EXPECT_FALSE(contains(tavrel("load --help").out, "every request passed"));
}

// The program's help opens with what it is, whole, on its own line before the usage.
TEST(Help, OpensWithWhatTheProgramIs) {
    const auto o = tavrel("--help");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_TRUE(
        o.out.starts_with("Tavrel: an API workbench for requests, environments, mocks, load tests and "
                          "scenarios kept in a workspace folder of YAML files\nUsage: tavrel "))
        << o.out;
}

}  // namespace
