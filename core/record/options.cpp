#include "core/record/options.hpp"

#include "core/record/record.hpp"

namespace tavrel::core::record {

ReadResult<std::optional<std::string>> option_string_from_json_text(std::string_view text) {
    return from_text<std::optional<std::string>>(text);
}
ReadResult<std::optional<double>> option_f64_from_json_text(std::string_view text) {
    return from_text<std::optional<double>>(text);
}
ReadResult<std::optional<float>> option_f32_from_json_text(std::string_view text) {
    return from_text<std::optional<float>>(text);
}
ReadResult<std::optional<std::uint32_t>> option_u32_from_json_text(std::string_view text) {
    return from_text<std::optional<std::uint32_t>>(text);
}
ReadResult<std::optional<std::uint64_t>> option_u64_from_json_text(std::string_view text) {
    return from_text<std::optional<std::uint64_t>>(text);
}
ReadResult<std::string> string_from_value_tracked(Json v, const ValuePath& at, Warnings& w) {
    return from_value_tracked<std::string>(std::move(v), at, w);
}
ReadResult<bool> bool_from_value_tracked(Json v, const ValuePath& at, Warnings& w) {
    return from_value_tracked<bool>(std::move(v), at, w);
}
ReadResult<std::uint8_t> u8_from_value_tracked(Json v, const ValuePath& at, Warnings& w) {
    return from_value_tracked<std::uint8_t>(std::move(v), at, w);
}
ReadResult<std::uint16_t> u16_from_value_tracked(Json v, const ValuePath& at, Warnings& w) {
    return from_value_tracked<std::uint16_t>(std::move(v), at, w);
}
ReadResult<std::uint32_t> u32_from_value_tracked(Json v, const ValuePath& at, Warnings& w) {
    return from_value_tracked<std::uint32_t>(std::move(v), at, w);
}
ReadResult<std::uint64_t> u64_from_value_tracked(Json v, const ValuePath& at, Warnings& w) {
    return from_value_tracked<std::uint64_t>(std::move(v), at, w);
}
ReadResult<double> f64_from_value_tracked(Json v, const ValuePath& at, Warnings& w) {
    return from_value_tracked<double>(std::move(v), at, w);
}
ReadResult<std::optional<std::string>> optional_string_from_value_tracked(Json v, const ValuePath& at, Warnings& w) {
    return from_value_tracked<std::optional<std::string>>(std::move(v), at, w);
}
ReadResult<std::optional<std::uint32_t>> optional_u32_from_value_tracked(Json v, const ValuePath& at, Warnings& w) {
    return from_value_tracked<std::optional<std::uint32_t>>(std::move(v), at, w);
}
ReadResult<std::vector<std::string>> vec_string_from_value_tracked(Json v, const ValuePath& at, Warnings& w) {
    return from_value_tracked<std::vector<std::string>>(std::move(v), at, w);
}
ReadResult<std::vector<std::string>> string_list_from_buffered(json::BufferedValue v) {
    return from_buffered<std::vector<std::string>>(std::move(v));
}

ReadResult<std::optional<std::uint64_t>> option_u64_from_value(Json v) {
    return from_value<std::optional<std::uint64_t>>(std::move(v));
}
ReadResult<std::optional<std::uint64_t>> option_usize_from_value(Json v) {
    return from_value<std::optional<std::uint64_t>, OptionalCodec<std::uint64_t, UsizeCodec>>(std::move(v));
}
ReadResult<std::optional<std::int32_t>> option_i32_from_value(Json v) {
    return from_value<std::optional<std::int32_t>>(std::move(v));
}
std::optional<Json> option_json_from_value(Json v) {
    if (v.is_null()) return std::nullopt;
    return v;
}
ReadResult<std::vector<std::optional<std::uint64_t>>> usize_option_list_from_value(Json v) {
    using Elem = OptionalCodec<std::uint64_t, UsizeCodec>;
    return from_value<std::vector<std::optional<std::uint64_t>>, ListCodec<std::optional<std::uint64_t>, Elem>>(
        std::move(v));
}
ReadResult<std::vector<Json>> json_value_list_from_value(Json v) { return from_value<std::vector<Json>>(std::move(v)); }
void json_array_push_str(Json& array, std::string_view s) { array.push_back(std::string(s)); }

}  // namespace tavrel::core::record
