#include "core/json/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/describe.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::core::json {

namespace {

// Input is escaped this much at a time into room reserved for its longest form.
constexpr std::size_t escape_block = 16 * 1024;
// The longest output for one input byte ("\u001f"), and the room a block may use past that: a
// UTF-8 sequence that starts in a block is read whole, and a 16-byte run is stored before it is
// known how much of it counts.
constexpr std::size_t escape_growth = 6;
constexpr std::size_t escape_slack = 32;

constexpr char hex_digits[] = "0123456789abcdef";

// Escapes the bytes from `p` on, as long as they start before `stop`, into `w`; a UTF-8 sequence
// that starts before `stop` is read whole, up to `end`. Returns where it stopped reading; `w` is
// moved past what it wrote.
const unsigned char* escape_span(const unsigned char* p, const unsigned char* stop, const unsigned char* end,
                                 char*& w) {
    while (p < stop) {
#if defined(__SSE2__)
        // Runs of bytes that need nothing: neither a control character, '"', '\\' nor a byte of a
        // multi-byte sequence. Bytes from 0x80 compare below 0x20 as signed bytes.
        const __m128i space = _mm_set1_epi8(0x20);
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        while (stop - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
            const __m128i special = _mm_or_si128(_mm_cmplt_epi8(v, space),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(special));
            if (mask == 0) {
                p += 16;
                w += 16;
                continue;
            }
            const auto run = static_cast<unsigned>(__builtin_ctz(mask));
            p += run;
            w += run;
            break;
        }
        if (p >= stop) break;
#endif
        const unsigned char c = *p;
        if (c >= 0x80) {
            const auto n = text::utf8_sequence_at(
                std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), 0);
            if (n > 0) {
                std::memcpy(w, p, static_cast<std::size_t>(n));
                w += n;
                p += n;
            } else {
                std::memcpy(w, "\xEF\xBF\xBD", 3);
                w += 3;
                p += -n;
            }
            continue;
        }
        ++p;
        if (c >= 0x20 && c != '"' && c != '\\') {
            *w++ = static_cast<char>(c);
            continue;
        }
        *w++ = '\\';
        switch (c) {
            case '"': *w++ = '"'; break;
            case '\\': *w++ = '\\'; break;
            case '\b': *w++ = 'b'; break;
            case '\t': *w++ = 't'; break;
            case '\n': *w++ = 'n'; break;
            case '\f': *w++ = 'f'; break;
            case '\r': *w++ = 'r'; break;
            default:
                *w++ = 'u';
                *w++ = '0';
                *w++ = '0';
                *w++ = hex_digits[c >> 4];
                *w++ = hex_digits[c & 0x0F];
        }
    }
    return p;
}

void append_string(std::string& out, std::string_view text) {
    out += '"';
    append_escaped(out, text);
    out += '"';
}

template <typename Int>
void append_integer(std::string& out, Int value) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest digits that read back as the same value, laid out as Ryu lays them out ("1.0",
    // "0.25", "1e20", "1.5e-7"): nlohmann's dump would write "1e+20".
    out += format_float(value);
}

}  // namespace

void append_escaped(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const auto* const stop = p + std::min<std::size_t>(static_cast<std::size_t>(end - p), escape_block);
        const std::size_t room = static_cast<std::size_t>(stop - p) * escape_growth + escape_slack;
        const std::size_t before = out.size();
        out.resize_and_overwrite(before + room, [&](char* data, std::size_t) {
            char* w = data + before;
            p = escape_span(p, stop, end, w);
            return static_cast<std::size_t>(w - data);
        });
    }
}

void append_compact(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
        case Json::value_t::number_float: append_float(out, value.get<double>()); return;
        case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value.get_ref<const Json::array_t&>()) {
                if (!first) out += ',';
                first = false;
                append_compact(out, item);
            }
            out += ']';
            return;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                append_string(out, key);
                out += ':';
                append_compact(out, item);
            }
            out += '}';
            return;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); return;
    }
}

std::string write_compact(const Json& value) {
    std::string out;
    append_compact(out, value);
    return out;
}

}  // namespace tavrel::core::json
