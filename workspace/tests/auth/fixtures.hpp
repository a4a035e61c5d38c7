#pragma once
// Files beside the auth tests: the reference vectors and the test keys.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json/text_reader.hpp"

namespace tavrel::workspace::auth::testing {

inline std::filesystem::path fixture_dir() { return std::filesystem::path(__FILE__).parent_path(); }

inline std::string read_fixture(const std::string& relative) {
    std::ifstream in(fixture_dir() / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline Json vectors() {
    static const Json v = [] {
        auto parsed = json::parse_json(read_fixture("vectors.json"));
        return parsed ? *parsed : Json();
    }();
    return v;
}

}  // namespace tavrel::workspace::auth::testing
