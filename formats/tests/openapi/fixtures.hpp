#pragma once
// The descriptions of @readme/oas-examples, installed by npm into formats/tests/peers.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tavrel::formats::openapi::testing {

inline std::filesystem::path peers_dir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "peers";
}

inline std::filesystem::path examples_dir() { return peers_dir() / "node_modules/@readme/oas-examples"; }

inline bool have_examples() { return std::filesystem::exists(examples_dir() / "package.json"); }

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

#define TAVREL_NEED_EXAMPLES()                                                                                   \
    do {                                                                                                         \
        if (!::tavrel::formats::openapi::testing::have_examples())                                               \
            GTEST_SKIP()                                                                                         \
                << "the npm ci of scripts/bootstrap installs, in formats/tests/peers, the example descriptions"; \
    } while (0)

}  // namespace tavrel::formats::openapi::testing
