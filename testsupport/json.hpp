#pragma once
// JSON text that a test wrote itself, as a value: a text that does not read fails the test and
// gives null, so a typo in a table shows as such rather than as a reading error of the record.
#include <gtest/gtest.h>

#include <string_view>

#include "core/json/text_reader.hpp"

namespace tavrel::testsupport {

inline Json parse(std::string_view text) {
    auto v = json::parse_json(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

}  // namespace tavrel::testsupport
