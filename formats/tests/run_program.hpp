#pragma once
// Runs a program to its end in a given folder and returns its exit status and standard output,
// for the tests that hand generated commands to real shells and clients. It runs through the
// shared shell runner: in a process group of its own, killed whole past two minutes.
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/child.hpp"

namespace tavrel::formats::testing {

struct ProgramResult {
    int status = -1;  // the exit status, -1 when the program did not exit normally or ran out of time
    std::string out;
};

// `text` as one word of a POSIX shell.
inline std::string shell_word(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline ProgramResult run_program(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    std::string command = "cd " + shell_word(cwd.string()) + " || exit 126; exec";
    for (const auto& a : argv) command += " " + shell_word(a);
    auto r = testsupport::run_shell(command);
    return ProgramResult{r.status, std::move(r.out)};
}

}  // namespace tavrel::formats::testing
