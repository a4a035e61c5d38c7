#pragma once
// UTF-8 checks for bytes received from peers, under the names the engine uses; the one
// implementation is core/text/utf8.hpp. Invalid input is replaced, never rejected.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/text/utf8.hpp"

namespace tavrel::engine::http::utf8 {

inline std::size_t valid_prefix(std::string_view bytes) { return core::text::utf8_valid_prefix(bytes); }
inline bool is_valid(std::string_view bytes) { return core::text::is_valid_utf8(bytes); }
inline bool is_cut_sequence(std::string_view bytes) { return core::text::is_cut_utf8_sequence(bytes); }
// Header names and values, status texts and most bodies are plain ASCII: they are copied as they
// are without reading them sequence by sequence.
inline std::string lossy(std::string_view bytes) {
    unsigned char high = 0;
    for (const char c : bytes) high |= static_cast<unsigned char>(c);
    if (high < 0x80) return std::string(bytes);
    return core::text::lossy_utf8(bytes);
}
inline std::size_t boundary_at_most(std::string_view text, std::size_t n) {
    return core::text::utf8_boundary_at_most(text, n);
}

}  // namespace tavrel::engine::http::utf8
