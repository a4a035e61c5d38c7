#pragma once
// Runs the `tavrel` binary of the build with arguments, for the end-to-end tests.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "testsupport/child.hpp"

namespace tavrel::testing {

struct Outcome {
    int status = -1;
    std::string out;
};

// Runs a shell command line; standard error joins the output unless `stdout_only`.
inline Outcome run_command(const std::string& line, bool stdout_only = false) {
    const std::string cmd = line + (stdout_only ? " 2>/dev/null" : " 2>&1");
    auto r = testsupport::run_shell(cmd);
    return {r.status, std::move(r.out)};
}

// Runs `tavrel <args>` of the build.
inline Outcome tavrel(const std::string& args, bool stdout_only = false) {
    return run_command(std::string(TAVREL_BINARY) + " " + args, stdout_only);
}

inline bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

}  // namespace tavrel::testing
