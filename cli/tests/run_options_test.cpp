// Runs the real `tavrel` binary and checks how `tavrel run` reads its command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "testsupport/child.hpp"

namespace run_options_test {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome tavrel(const std::string& args) {
    const std::string cmd = std::string(TAVREL_BINARY) + " " + args + " 2>&1";
    auto r = tavrel::testsupport::run_shell(cmd);
    return {r.status, std::move(r.out)};
}

TEST(RunOptions, UsageErrorsExitWithTwoAndNameTheProblem) {
    const struct {
        std::string args;
        std::string says;
    } cases[] = {
        {"run", "workspace is required"},
        {"run . --iterations 0", "--iterations"},
        {"run . --iterations 100001", "--iterations"},
        {"run . --delay 600001", "--delay"},
        {"run . --delay x", "--delay"},
        {"run . --scenario a --folder b", "excludes"},
        {"run . --scenario a --delay 0", "excludes"},
        {"run . --scenario a --bail", "excludes"},
        {"run . --json --json", "json"},
        {"run . -e a -e b", "env"},
        {"run . --nope", "--nope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto o = tavrel(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.output.find(c.says), std::string::npos) << o.output;
    }
}

TEST(RunOptions, AcceptedCommandLinesReachTheRunCommand) {
    for (std::string args :
         {"run .", "run . --iterations 1", "run . -n 100000 -k -e Local", "run . --delay 600000", "run . --timeout 0",
          "run . --scenario a --data d.csv --iterations 3 --var a=1 --var b", "run . --var a=1 --var b=2"}) {
        SCOPED_TRACE(args);
        auto o = tavrel(args);
        // The parser lets them through: the run command itself answers (here: "." is no
        // workspace, or scenarios cannot run), and never reports success.
        EXPECT_NE(o.status, 0);
        EXPECT_EQ(o.output.rfind("tavrel run: ", 0), 0u) << o.output;
        EXPECT_EQ(o.output.find("--help"), std::string::npos) << o.output;
    }
}

TEST(RunOptions, VersionAndHelp) {
    auto v = tavrel("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.output.rfind("tavrel ", 0), 0u);
    auto h = tavrel("run --help");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.output.find("Workspace folder (contains tavrel.yaml)"), std::string::npos);
    EXPECT_NE(h.output.find("--allow-outside-files"), std::string::npos);
}

}  // namespace run_options_test
