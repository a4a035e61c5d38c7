#pragma once
// Checks a response against the operation of a description that a request is linked to: is its
// status documented, does it carry the documented body, and does a JSON body fit the schema.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace tavrel::formats::openapi {

inline constexpr std::size_t max_body_problems = 10;
// Schema steps (one schema applied to one value, through $ref, allOf, anyOf and oneOf included)
// that one body check may take: schemas that name themselves twice over would otherwise double
// the work at every level. A check that runs out says so and leaves the rest of the body unchecked.
inline constexpr std::uint64_t max_check_steps = 1'000'000;

struct ResponseCheck {
    std::string label;                  // "GET /pets → 200"
    std::vector<std::string> problems;  // empty when the response matches
};

// None when `operation` ("GET /pets/{petId}") has no space or the description has no such
// operation.
std::optional<ResponseCheck> spec_check_response(const Json& document, std::string_view operation, std::uint16_t status,
                                                 std::optional<std::string_view> content_type, std::string_view body);

}  // namespace tavrel::formats::openapi
