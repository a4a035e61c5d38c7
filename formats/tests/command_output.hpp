#pragma once
// A shell command's standard output and exit status: the tests ask their peer programs (node,
// python3, jq) what they make of the same inputs.
#include <string>

#include "testsupport/child.hpp"

namespace tavrel::formats::testing {

struct CommandOutput {
    std::string text;
    int status = -1;  // the exit status; -1 when the command could not run or did not exit
};

// Runs `command` through the shared shell runner (its own process group, killed whole past two
// minutes) and gives its standard output and exit status.
inline CommandOutput command_output(const std::string& command) {
    auto r = testsupport::run_shell(command);
    return CommandOutput{std::move(r.out), r.status};
}

}  // namespace tavrel::formats::testing
