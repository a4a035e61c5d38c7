#pragma once
// The compact JSON text of a value, the bytes nlohmann's dump(-1, ' ', false, error_handler_t::replace)
// writes but for floats: no blanks, non-ASCII characters as they are, control characters escaped,
// and each invalid UTF-8 sequence (its longest well-formed start, or one byte) written as U+FFFD. A
// float takes its shortest round-trip digits in Ryu's layout ("1.0", "0.25", "1e20", "1e-7"; null
// when it is not finite), where nlohmann writes "1e+20" and "1e-07". Strings are scanned
// 16 bytes at a time and copied in runs, so a body of some megabytes in an rpc answer costs a copy
// and a scan rather than a step per byte.
#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::core::json {

std::string write_compact(const Json& value);
void append_compact(std::string& out, const Json& value);

// The inside of a JSON string (no quotes) for `text`, appended to `out`.
void append_escaped(std::string& out, std::string_view text);

}  // namespace tavrel::core::json

namespace tavrel {
namespace json = core::json;
}
