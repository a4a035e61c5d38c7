#pragma once
// A scalar of a scenario file that a record keeps as text whatever YAML type it was written as
// (a rule's operand, a step value), turned into that text from its buffered form:
//
//   text (any quoted scalar, and a plain one that is no number, boolean or null)  as written
//   boolean                                     "true", "false"
//   integer                                     its decimal digits, "-" first when negative
//   floating point                              the shortest decimal that reads back as the same
//                                               number, never in exponent form ("2", "1500",
//                                               "0.25"), "inf", "-inf", "NaN"
//   null (an empty plain value, "~", "null")    the empty text
//
// So 0x10 gives "16", 1.50 gives "1.5" and '1.50' stays "1.50". A sequence or a mapping fails
// with "data did not match any variant of untagged enum Any"; the caller adds the position.
#include <string>
#include <string_view>

#include "core/json/buffered.hpp"
#include "core/json/error.hpp"

namespace tavrel::workspace::files {

inline constexpr std::string_view kNotAnyValue = "data did not match any variant of untagged enum Any";

json::ReadResult<std::string> any_text_from_content(const json::BufferedValue& v);

// The text of a floating-point number by the rule above.
std::string any_float_text(double d);

}  // namespace tavrel::workspace::files
