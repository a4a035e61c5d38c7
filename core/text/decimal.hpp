#pragma once
// Decimal numbers read the same under any locale. The desktop program's toolkit sets the C
// library's locale from the user's environment, where the decimal mark may be a comma and plain
// `strtod` would stop at the point.
namespace tavrel::core::text {

// `strtod` of a NUL-terminated decimal number under the "C" locale: a value too large for a double
// gives ±HUGE_VAL, one too small a subnormal or ±0.
double strtod_c(const char* text);

}  // namespace tavrel::core::text
