#pragma once
// Test input written as YAML, turned into the JSON value the catalogue reads records from.
#include <gtest/gtest.h>

#include <string_view>

#include "core/json/json.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::academy::testing {

inline Json yaml(std::string_view text) {
    auto v = workspace::yaml::from_yaml_text<Json>(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
    return v ? std::move(*v) : Json();
}

}  // namespace tavrel::academy::testing
