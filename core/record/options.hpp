#pragma once
// The optional-value and list readers that many records and rpc parameters share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/json/error.hpp"
#include "core/json/json.hpp"

namespace tavrel::core::record {

using json::ReadResult;

// From JSON text: null gives none.
ReadResult<std::optional<std::string>> option_string_from_json_text(std::string_view text);
ReadResult<std::optional<double>> option_f64_from_json_text(std::string_view text);
ReadResult<std::optional<float>> option_f32_from_json_text(std::string_view text);
ReadResult<std::optional<std::uint32_t>> option_u32_from_json_text(std::string_view text);
ReadResult<std::optional<std::uint64_t>> option_u64_from_json_text(std::string_view text);

// From a JSON value: null gives none.
ReadResult<std::optional<std::uint64_t>> option_u64_from_value(Json v);
ReadResult<std::optional<std::uint64_t>> option_usize_from_value(Json v);
ReadResult<std::optional<std::int32_t>> option_i32_from_value(Json v);
std::optional<Json> option_json_from_value(Json v);  // never fails
ReadResult<std::vector<std::optional<std::uint64_t>>> usize_option_list_from_value(Json v);
ReadResult<std::vector<Json>> json_value_list_from_value(Json v);

// From a value read ahead: a sequence of strings, in its order (byte strings that are UTF-8 count).
ReadResult<std::vector<std::string>> string_list_from_buffered(json::BufferedValue v);

void json_array_push_str(Json& array, std::string_view s);

// The small tracked readers (see `from_value_tracked` in record.hpp): a present value is read
// under an optional step. Texts hold no keys, so these never record a warning; they take the
// path and the list so that a record's own reader can hand them on unchanged.
struct ValuePath;
class Warnings;
// One value of a field: a JSON string, true or false, an integer within the width (a fraction or
// an exponent form is a floating point, refused), or any number as a 64-bit float.
ReadResult<std::string> string_from_value_tracked(Json v, const ValuePath& at, Warnings& w);
ReadResult<bool> bool_from_value_tracked(Json v, const ValuePath& at, Warnings& w);
ReadResult<std::uint8_t> u8_from_value_tracked(Json v, const ValuePath& at, Warnings& w);
ReadResult<std::uint16_t> u16_from_value_tracked(Json v, const ValuePath& at, Warnings& w);
ReadResult<std::uint32_t> u32_from_value_tracked(Json v, const ValuePath& at, Warnings& w);
ReadResult<std::uint64_t> u64_from_value_tracked(Json v, const ValuePath& at, Warnings& w);
ReadResult<double> f64_from_value_tracked(Json v, const ValuePath& at, Warnings& w);
ReadResult<std::optional<std::string>> optional_string_from_value_tracked(Json v, const ValuePath& at, Warnings& w);
ReadResult<std::optional<std::uint32_t>> optional_u32_from_value_tracked(Json v, const ValuePath& at, Warnings& w);
// A list of texts: null fails like any value that is not an array.
ReadResult<std::vector<std::string>> vec_string_from_value_tracked(Json v, const ValuePath& at, Warnings& w);

}  // namespace tavrel::core::record

namespace tavrel {
namespace rec = core::record;
}
