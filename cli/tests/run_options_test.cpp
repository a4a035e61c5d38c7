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
        // Numbers are decimal and fit their field: no sign, prefix, blank or wrap-round.
        {"run . --timeout -1", "--timeout: Value -1 is not a decimal number"},
        {"run . --timeout 18446744073709551616", "--timeout: Value 18446744073709551616 is not a decimal number"},
        {"run . --iterations 0x3", "--iterations: Value 0x3 is not a decimal number"},
        {"run . --iterations ' 3'", "--iterations"},
        {"run . --delay -0", "--delay"},
        {"run . --delay ''", "--delay"},
        // Flags take no value, whatever the value says.
        {"run . --json=false", "--json takes no value"},
        {"run . --allow-http-errors=true", "--allow-http-errors takes no value"},
        {"run . --bail=", "--bail takes no value"},
        {"load . t --quiet=0", "--quiet takes no value"},
        // Texts are UTF-8.
        {"run . --env \"$(printf '\\377')\"", "--env: the value is not valid UTF-8"},
        {"run . --folder \"$(printf 'a\\303')\"", "--folder: the value is not valid UTF-8"},
        {"run . --scenario \"$(printf '\\355\\240\\200')\"", "--scenario: the value is not valid UTF-8"},
        {"run . --var \"$(printf 'a=\\377')\"", "--var: the value is not valid UTF-8"},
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
          "run . --scenario a --data d.csv --iterations 3 --var a=1 --var b", "run . --var a=1 --var b=2",
          "run . --timeout 18446744073709551615", "run . --iterations +3", "run . --env Läden --var name=Zoë",
          "run . --folder \u00e9t\u00e9 --var k=\U0001F600", "run . --env=Local --delay=5 --var=a=b --json"}) {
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
