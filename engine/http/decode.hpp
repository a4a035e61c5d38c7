#pragma once
// Undoes the content codings a response's Content-Encoding lists, last applied first, on a body
// held in memory. Never fails: a body that cannot be decoded comes back raw with a warning.
// Blocks for as long as decompression takes, so the send pipeline runs it on the blocking pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::engine::http {

struct DecodedBody {
    std::string bytes;
    std::optional<std::string> warning;  // only when decoding failed; bytes are then the raw body
    bool truncated = false;              // a step produced more than the limit and was cut
};

// The header value split at commas, trimmed, lower-cased, without empty pieces and "identity".
std::vector<std::string> content_codings(std::string_view header);

// br, gzip/x-gzip (several members), deflate (zlib, else raw), zstd. `limit` none: unbounded.
DecodedBody decode_body(std::string raw, std::string_view content_encoding, std::optional<std::uint64_t> limit);

}  // namespace tavrel::engine::http
