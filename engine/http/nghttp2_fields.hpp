#pragma once
// Internal to the engine's .cpp files: an HTTP/2 header block and request body as nghttp2 takes
// them. Includes
// nghttp2; never include it from a public header.
#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/http/options.hpp"
#include "engine/http/request.hpp"

namespace tavrel::engine::http::detail {

// Views of `fields` (which must outlive the result), names and values as they stand.
inline std::vector<nghttp2_nv> nghttp2_fields(const Headers& fields) {
    std::vector<nghttp2_nv> nva;
    nva.reserve(fields.size());
    for (const auto& [n, v] : fields)
        nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                       reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                       NGHTTP2_NV_FLAG_NONE});
    return nva;
}

// A data source's read: the next bytes of `body` from `*pos` into `buf` (at most `length`),
// flagging the end once all went out; the count copied.
inline ssize_t next_body_piece(const SharedBytes& body, std::size_t* pos, std::uint8_t* buf, std::size_t length,
                               std::uint32_t* flags) {
    const std::string_view bytes = body ? std::string_view(*body) : std::string_view{};
    const auto n = std::min(length, bytes.size() - *pos);
    std::memcpy(buf, bytes.data() + *pos, n);
    *pos += n;
    if (*pos == bytes.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

}  // namespace tavrel::engine::http::detail
