#pragma once
// What a plain scalar reads as. The same rules serve the readers (a number or boolean must be
// plain), the descriptions in reading errors ("integer `5`", "unit value") and the writer, which
// quotes every text whose plain form would read as something else.
//
//   null     empty, "~", "null", "Null", "NULL"
//   boolean  "true", "True", "TRUE", "false", "False", "FALSE" (not yes, no, on, off)
//   integer  optional sign, then decimal digits, or "0x", "0o", "0b" and digits of that base,
//            (decimal digits at any width, a prefixed value within 128 bits, a longer one
//            is text); decimal digits with a leading zero
//            ("007") are text
//   float    optional sign, digits with a fraction and/or exponent (".5", "1.", "1e3"), finite;
//            ".inf" (signed), ".nan", each also capitalised or in capitals
//   text     everything else
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::workspace::yaml {

bool is_null_word(std::string_view s);  // "~", "null", "Null", "NULL" (not the empty text)
std::optional<bool> parse_bool(std::string_view s);
// Fits in 64 bits, no minus sign.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);
// Fits in a signed 64-bit integer.
std::optional<std::int64_t> parse_signed(std::string_view s);
std::optional<double> parse_float(std::string_view s);
// An integer that fits neither a signed nor an unsigned 64-bit number.
bool wide_integer(std::string_view s);
// Digits with a leading zero, after an optional sign: YAML 1.2 text, not a number.
bool digits_but_not_number(std::string_view s);

// What an error says it found in a plain scalar: "unit value", "boolean `true`", "integer `5`",
// "floating point `1.5`" or "string \"abc\"". Integers beyond 64 bits are still integers.
std::string describe_plain(std::string_view s);

// True when a plain scalar with this text reads back as the same text.
bool plain_reads_as_text(std::string_view s);

}  // namespace tavrel::workspace::yaml
