#pragma once
// What every generator receives, and the small operations the generator families share: picking
// from a list, random characters, digit patterns, ranges, and the reading of arguments.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/text/case.hpp"
#include "workspace/dynamic/random.hpp"

namespace tavrel::workspace::dynamic {

using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
using Words = std::span<const std::string_view>;

struct Call {
    std::span<const std::string> args;  // split and trimmed; empty when written without "("
    Instant now;                        // read once per evaluation, UTC
    Rng& rng;                           // the calling thread's generator
};

using Value = std::optional<std::string>;

inline std::string_view pick_one(Rng& rng, Words list) {
    return list[rng.below(static_cast<std::uint32_t>(list.size()))];
}
inline std::string pick_copy(Rng& rng, Words list) { return std::string(pick_one(rng, list)); }

// n characters, each uniform from the ASCII alphabet.
std::string random_chars(Rng& rng, std::string_view alphabet, std::size_t n);
// "#" a digit 0-9, "M" 1-9, "N" 2-9; every other character is copied.
std::string fill_pattern(Rng& rng, std::string_view pattern);
void append_pattern(Rng& rng, std::string_view pattern, std::string& out);

// The argument at `index`, or an empty view when the call has none there.
std::string_view arg(const Call& call, std::size_t index);

// A signed 64-bit decimal integer: optional "+" or "-", then ASCII digits only.
std::optional<std::int64_t> parse_int(std::string_view text);
// A finite decimal floating-point number (sign, digits, fraction, exponent).
std::optional<double> parse_float(std::string_view text);

// An integer argument in [lo, hi]; a missing or empty one gives `fallback`. None when the text
// is not an integer or lies outside the range.
std::optional<std::int64_t> int_arg(const Call& call, std::size_t index, std::int64_t fallback, std::int64_t lo,
                                    std::int64_t hi);
// A number argument; a missing or empty one gives `fallback`.
std::optional<double> float_arg(const Call& call, std::size_t index, double fallback);

// A time offset in seconds: "now" (any case) and "0" are zero; else an optional sign for the
// whole and groups of 1-12 digits each followed by s, m, h, d or w ("1d12h", "-90m"). A missing or
// empty argument gives `fallback`; anything else, or a sum beyond 64 bits, is none.
std::optional<std::int64_t> parse_offset(const Call& call, std::size_t index, std::int64_t fallback);
std::optional<std::int64_t> parse_offset_text(std::string_view text);

// Fixed-point text with exactly `decimals` digits after the point (none and no point for 0),
// correctly rounded, exact ties to even; never "-0.00".
std::string fixed_decimals(double v, int decimals);

using core::text::ascii_lower;
using core::text::iequals;

}  // namespace tavrel::workspace::dynamic
