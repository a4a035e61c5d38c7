#pragma once
// The outcome of reading one parameter record from JSON text, for tables of cases: "ok", or the
// reader's message without its "Invalid parameters: " prefix (the code checked as invalidInput).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "api/params/read_params.hpp"

namespace tavrel::api::params::testing {

template <class T>
std::string read_outcome(std::string_view params) {
    auto r = read_params<T>(Json::parse(params));
    if (r) return "ok";
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
    const std::string& m = r.error().message;
    EXPECT_EQ(m.rfind(kInvalidParams, 0), 0u) << m;
    return m.substr(std::min(m.size(), kInvalidParams.size()));
}

// One row of such a table: the text, the record's reader, the outcome.
struct ReadCase {
    std::string_view params;
    std::string (*read)(std::string_view);
    std::string_view expect;
};

}  // namespace tavrel::api::params::testing
