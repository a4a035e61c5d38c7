#include "formats/detect/document.hpp"

#include "core/json/describe.hpp"
#include "core/json/text_reader.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "formats/postman/import.hpp"
#include "formats/smithy/import.hpp"

namespace tavrel::formats::detect {

namespace {

constexpr std::size_t head_chars = 4096;
constexpr std::string_view bom = "\xEF\xBB\xBF";

std::string lower_head(std::string_view trimmed) {
    // The first 4,096 characters (not bytes), ASCII letters lowered.
    std::size_t i = 0;
    for (std::size_t n = 0; n < head_chars && i < trimmed.size(); ++n) {
        std::size_t len = text::utf8_sequence_length(trimmed, i);
        i += len ? len : 1;
    }
    return text::ascii_lower(trimmed.substr(0, i));
}

std::string decode_utf16(std::string_view b, bool little) {
    std::string out;
    out.reserve(b.size());
    auto unit = [&](std::size_t i) -> std::uint32_t {
        auto lo = static_cast<unsigned char>(b[i]), hi = static_cast<unsigned char>(b[i + 1]);
        return little ? (hi << 8 | lo) : (lo << 8 | hi);
    };
    std::size_t n = b.size() / 2 * 2;  // a trailing odd byte is ignored
    for (std::size_t i = 0; i < n; i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 2 < n) {
            std::uint32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                json::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        json::append_utf8(out, u);
    }
    return out;
}

}  // namespace

std::string_view strip_byte_order_marks(std::string_view text) {
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    return text;
}

std::string decode_document_text(std::string_view bytes) {
    if (bytes.starts_with(bom)) return text::lossy_utf8(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
    return text::lossy_utf8(bytes);
}

DocumentKind detect_document_kind(std::string_view text) {
    std::string_view trimmed = text::trim_start(text);
    const std::string head = lower_head(trimmed);
    if (head.starts_with("curl ") || head.starts_with("curl.exe ") || head.starts_with("$ curl "))
        return DocumentKind::curl;
    if (auto v = json::parse_json(trimmed)) {
        if (postman::is_postman_collection(*v)) return DocumentKind::postman_collection;
        if (postman::is_postman_environment(*v)) return DocumentKind::postman_environment;
        if (v->is_object() && (v->contains("openapi") || v->contains("swagger"))) return DocumentKind::api_document;
        if (v->is_object() && v->contains("discoveryVersion")) return DocumentKind::api_document;
        if (smithy::is_smithy_model(*v)) return DocumentKind::smithy_model;
        return DocumentKind::unknown;
    }
    if (head.find("openapi:") != std::string::npos || head.find("swagger:") != std::string::npos)
        return DocumentKind::api_document;
    std::size_t i = 0;
    while (i <= trimmed.size()) {
        std::size_t end = trimmed.find('\n', i);
        std::string_view line = trimmed.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (line.starts_with("openapi:") || line.starts_with("swagger:")) return DocumentKind::api_document;
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return DocumentKind::unknown;
}

}  // namespace tavrel::formats::detect
