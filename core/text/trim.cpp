#include "core/text/trim.hpp"

namespace tavrel::core::text {
namespace {
bool is_space_cp(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
}  // namespace

std::size_t space_at(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return is_space_cp(b0) ? 1 : 0;
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return is_space_cp(cp) ? len : 0;
}

std::size_t space_before(std::string_view s, std::size_t end) {
    if (end == 0) return 0;
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const std::size_t len = space_at(s, start);
    return len == end - start ? len : 0;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0;
    while (std::size_t n = space_at(s, i)) i += n;
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (std::size_t n = space_before(s, end)) end -= n;
    return s.substr(0, end);
}

}  // namespace tavrel::core::text
