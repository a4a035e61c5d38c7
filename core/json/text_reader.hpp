#pragma once
// A pull reader over JSON text with exact error texts and positions ("expected `:` at line 1
// column 9"). The record readers walk text with it without building a JSON value, and
// `parse_json` builds one. Containers nest at most 127 levels under the record readers and 128
// in `parse_json`; opening one more fails with "recursion limit exceeded", so no input can
// overflow the stack.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/json.hpp"

namespace tavrel::core::json {

inline constexpr int max_depth = 128;
// The levels a JSON value read by `parse_json` may nest.
inline constexpr int max_value_depth = 128;

struct Number {
    enum class Kind : std::uint8_t { u64, i64, f64 } kind = Kind::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class TextReader {
public:
    // Containers may nest `levels` deep (the record readers' limit by default).
    explicit TextReader(std::string_view text, int levels = max_depth - 1) : s_(text), remaining_depth_(levels) {}

    // The next byte after whitespace (not consumed), or -1 at the end.
    int peek_ws();
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
    void eat() { ++i_; }
    std::size_t offset() const { return i_; }
    std::string_view text() const { return s_; }

    TextPos position() const { return pos_of(i_); }
    TextPos peek_position() const { return pos_of(i_ < s_.size() ? i_ + 1 : s_.size()); }
    ReadError error(std::string message) const { return {std::move(message), true, position()}; }
    ReadError peek_error(std::string message) const { return {std::move(message), true, peek_position()}; }

    // Scalars at the current (peeked) byte.
    ReadResult<void> parse_null();                    // at 'n'
    ReadResult<bool> parse_bool();                    // at 't' or 'f'
    ReadResult<Number> parse_number();                // at '-' or a digit
    ReadResult<void> parse_string(std::string& out);  // at '"'
    // Reads whatever value stands here, well formed, and drops it.
    ReadResult<void> skip_value();
    // Describes the value here for an "invalid type" message: scalars are read (and consumed),
    // an array is "sequence" and an object "map" (neither consumed). Fails on malformed input.
    ReadResult<std::string> describe_here();

    // Containers. `enter` checks the depth and eats the opening byte.
    ReadResult<void> enter();
    void leave() { ++remaining_depth_; }
    // Is there another element? Handles the comma; `first` is the caller's state.
    ReadResult<bool> seq_has_next(bool& first);
    ReadResult<void> seq_end();  // expects ']' (too many elements: "trailing characters")
    // Reads the next key into `key`; false at '}' (not consumed).
    ReadResult<bool> map_next_key(bool& first, std::string& key);
    ReadResult<void> map_colon();
    ReadResult<void> map_end();
    // Only whitespace may follow the outermost value.
    ReadResult<void> finish();

private:
    TextPos pos_of(std::size_t index) const;
    ReadResult<void> parse_ident(std::string_view rest);
    ReadResult<void> parse_escape(std::string& out);
    ReadResult<std::uint16_t> hex4();

    std::string_view s_;
    std::size_t i_ = 0;
    int remaining_depth_;
};

// Reads the value at the reader's position (nesting bounded as above).
ReadResult<Json> read_value(TextReader& r);

// Parses JSON text into a value. A repeated key keeps the position of its first occurrence and
// takes the later value.
ReadResult<Json> parse_json(std::string_view text);

}  // namespace tavrel::core::json

namespace tavrel {
namespace json = core::json;
}
