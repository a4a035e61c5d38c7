#pragma once
// A shell command's standard output and exit status: the tests ask their peer programs (node,
// python3, jq) what they make of the same inputs.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tavrel::formats::testing {

struct CommandOutput {
    std::string text;
    int status = -1;  // the exit status; -1 when the command could not run or did not exit
};

inline CommandOutput command_output(const std::string& command) {
    CommandOutput out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    const int status = ::pclose(p);
    if (status != -1 && WIFEXITED(status)) out.status = WEXITSTATUS(status);
    return out;
}

}  // namespace tavrel::formats::testing
