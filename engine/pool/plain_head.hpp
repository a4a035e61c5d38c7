#pragma once
// The head of an HTTP/1.x answer in the plain form nearly every answer has, read where it lies:
// an HTTP/1.0 or 1.1 status line of a final status with a body, CRLF lines of visible text, one
// Content-Length and no other framing. Any other head is left to Beast's parser, which also judges
// anything malformed; so a head read here must read the same there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/http/header.hpp"

namespace tavrel::engine::pool {

struct PlainHead {
    std::uint16_t status = 0;
    std::string_view reason;  // as written, within the head
    std::uint64_t content_length = 0;
    bool keep_alive = false;  // as Beast keeps a connection
};

// Reads `head` (a whole head, its blank line included). Its fields go into `rows`, reused from the
// previous answer (a row that holds the same name or value keeps it) and sized to the fields read.
// None: the head is not of the plain form, or has more than `most_fields` fields; `rows` then holds
// whatever was written to it.
std::optional<PlainHead> read_plain_head(std::string_view head, core::http::Headers& rows, std::size_t most_fields);

}  // namespace tavrel::engine::pool
