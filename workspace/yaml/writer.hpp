#pragma once
// The writer of workspace files: one YAML document built in memory, in the one form every
// section writer follows:
//
// - block style throughout; a nested mapping starts on the line after its key, two spaces
//   deeper; sequence items stand at the indentation of their key ("headers:" then "- key: A");
// - an empty sequence is "[]" on its key's line (an empty mapping "{}", which no section writes);
// - no line-length limit; characters up to U+FFFF are written as they are;
// - a text with a line feed is a literal block ("|", "|-", "|+"); a text whose plain form would
//   read as null, a boolean or a number ('', 'true', '200', '0123') is single-quoted; any other
//   text is plain where YAML allows it and single-quoted where not ('*x', 'a: b'); a text with
//   a character that cannot stand as it is (tab, CR, other controls, U+FEFF, anything above
//   U+FFFF) is double-quoted with backslash escapes, as is a multi-line text with a space before
//   a line break or at its end;
// - booleans are true and false, integers plain decimal, floats the shortest form that reads
//   back (95.0, 1e-7, .inf, -.inf, .nan); null is never written by the field writers.
//
// Collections nest at most as deep as the readers take them (limits::nesting_budget, the empty
// "[]" and "{}" included); one more is refused, so a written file always reads back.
//
// Every call returns the first error of the emitter (only misuse, such as a value where a key
// belongs, or text that is not UTF-8, can cause one); after an error every call fails with it.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json/json.hpp"

namespace tavrel::workspace::yaml {

struct WriteError {
    std::string message;
    bool operator==(const WriteError&) const = default;
};
using WriteResult = std::expected<void, WriteError>;

class YamlWriter {
public:
    YamlWriter();
    ~YamlWriter();
    YamlWriter(const YamlWriter&) = delete;
    YamlWriter& operator=(const YamlWriter&) = delete;

    WriteResult begin_map();
    WriteResult end_map();
    WriteResult begin_seq();
    WriteResult end_seq();
    WriteResult empty_seq();  // "[]"
    WriteResult empty_map();  // "{}"

    // A key, then its value.
    WriteResult key(std::string_view k) { return text(k); }
    WriteResult text(std::string_view s);
    WriteResult boolean(bool b);
    WriteResult uint(std::uint64_t v);
    WriteResult sint(std::int64_t v);
    WriteResult real(double v);
    WriteResult null();  // only where a value cannot be left out (an element of a list)
    // A JSON value in this form; null members of objects are left out.
    WriteResult json(const Json& v);

    // The shared field writers: the key, then the value.
    WriteResult field_str(std::string_view k, std::string_view v);
    WriteResult field_bool(std::string_view k, bool v);
    WriteResult field_u32(std::string_view k, std::uint32_t v) { return field_u64(k, v); }
    WriteResult field_u64(std::string_view k, std::uint64_t v);
    WriteResult field_port(std::uint16_t port) { return field_u64("port", port); }
    // A sequence of texts under `k`; "[]" when empty (callers leave the key out instead where
    // an empty list is not written).
    WriteResult string_list(std::string_view k, std::span<const std::string> items);

    // Ends the document; the complete text, or the first error.
    std::expected<std::string, WriteError> finish();

private:
    struct Impl;  // libyaml's emitter and the text built so far
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::workspace::yaml
