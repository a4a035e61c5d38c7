#include "core/text/percent.hpp"

namespace tavrel::core::text {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

void percent_encode_into(std::string& out, std::string_view bytes, const EncodeSet& set) {
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        if (set.contains(b)) {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 15];
        } else {
            out += ch;
        }
    }
}

std::string percent_encode(std::string_view bytes, const EncodeSet& set) {
    std::string out;
    out.reserve(bytes.size());
    percent_encode_into(out, bytes, set);
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
            hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace tavrel::core::text
