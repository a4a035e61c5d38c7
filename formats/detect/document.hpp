#pragma once
// What an imported text is, told from cheap prefix tests and one JSON parse, and the decoding of
// downloaded or read bytes into text (byte-order marks, UTF-16, repaired UTF-8).
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::formats::detect {

enum class DocumentKind : std::uint8_t {
    postman_collection,
    postman_environment,
    api_document,
    smithy_model,
    curl,
    unknown
};

DocumentKind detect_document_kind(std::string_view text);

// UTF-8 without its byte-order mark, or UTF-16 (LE or BE by its mark) as UTF-8; invalid
// sequences and unpaired surrogates become U+FFFD.
std::string decode_document_text(std::string_view bytes);

// The text without its leading U+FEFF characters.
std::string_view strip_byte_order_marks(std::string_view text);

}  // namespace tavrel::formats::detect
