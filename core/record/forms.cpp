#include "core/record/forms.hpp"

#include <charconv>

namespace tavrel::core::record {

double shortest_widened(float v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc{}) return static_cast<double>(v);
    double d = 0;
    if (std::from_chars(buf, end, d).ec != std::errc{}) return static_cast<double>(v);
    return d;
}

}  // namespace tavrel::core::record
