#pragma once
// Named caps of the HTTP layer's codecs. Every buffer fed by a peer takes one of these at
// construction, so no stream can make the engine hold more than a known amount.
#include <cstddef>

namespace tavrel::engine::http::limits {

// Server-Sent Events: one line (carried between chunks) and the data of one event. Bytes past
// either cap are cut; the parser names the first cap passed, and its readers stop there.
inline constexpr std::size_t max_sse_line_bytes = std::size_t{16} << 20;
inline constexpr std::size_t max_sse_data_bytes = std::size_t{16} << 20;

// Socket framing: the largest message a length prefix may announce, and the most bytes a line
// may gather while it waits for its LF.
inline constexpr std::size_t max_framed_message_bytes = std::size_t{16} << 20;

// A sent payload is kept in its message record by at most this many leading bytes.
inline constexpr std::size_t max_preview_bytes = 16384;

// Cookie jar. Name and value together, as browsers cap them; an attribute value above its cap is
// ignored (the attribute is dropped, the cookie kept).
inline constexpr std::size_t max_cookie_name_value_bytes = 4096;
inline constexpr std::size_t max_cookie_attribute_bytes = 1024;
// Stored cookies per domain and in the whole jar; past them the least recently used go first.
inline constexpr std::size_t max_cookies_per_domain = 180;
inline constexpr std::size_t max_cookies_total = 3000;

}  // namespace tavrel::engine::http::limits
