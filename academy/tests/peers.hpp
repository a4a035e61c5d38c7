#pragma once
// The programs the course tests compare with: python3 (json, yaml, ruamel.yaml), jq and GNU date.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/child.hpp"

namespace tavrel::academy::testing {

struct Output {
    int status = -1;
    std::string text;
};

// Runs a shell command and gives its standard output, byte for byte, and its exit status.
inline Output run(const std::string& command) {
    auto r = testsupport::run_shell(command);
    return {r.status, std::move(r.out)};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace tavrel::academy::testing
