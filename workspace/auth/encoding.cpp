#include "workspace/auth/encoding.hpp"

#include <openssl/rand.h>

#include "core/text/base64.hpp"
#include "core/text/percent.hpp"
#include "core/text/trim.hpp"
#include "core/url/percent.hpp"

namespace tavrel::workspace::auth {

namespace {
constexpr char kHexLower[] = "0123456789abcdef";
}  // namespace

SchemeResult<url::Url> parse_request_url(std::string_view text) {
    auto parsed = url::parse(text::trim(text));
    if (!parsed) return scheme_error(std::string(kBadUrlMessage));
    if (!parsed->has_host() || parsed->host.empty()) return scheme_error(std::string(kNoHostMessage));
    return std::move(*parsed);
}

std::string host_header_value(const url::Url& u) {
    std::string out = u.host;
    if (u.port) out += ":" + std::to_string(*u.port);
    return out;
}

std::string percent_encode_keeping(std::string_view bytes, std::optional<char> keep) {
    if (!keep) return text::percent_encode(bytes, text::not_unreserved);
    return text::percent_encode(bytes, text::not_unreserved.without(std::string_view(&*keep, 1)));
}

std::string percent_encode_rfc3986(std::string_view bytes) { return percent_encode_keeping(bytes, std::nullopt); }

std::string percent_decode_bytes(std::string_view text) { return url::percent_decode(text); }

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    // RAND_bytes draws from the operating system seeded DRBG, one instance per thread.
    if (count != 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        // The generator only fails when the system cannot seed it; a nonce must never be
        // predictable, so this is a fault of the machine, not of the input.
        std::abort();
    }
    return out;
}

std::string random_token(std::size_t count) { return hex_lower(random_bytes(count)); }

std::string random_uuid_text() {
    std::string b = random_bytes(16);
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
    std::string hex = hex_lower(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string hex_lower(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        out += kHexLower[c >> 4];
        out += kHexLower[c & 15];
    }
    return out;
}

std::string base64url_encode(std::string_view bytes) {
    std::string out = text::base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

std::vector<std::string> split_trimmed(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(sep, start);
        if (end == std::string_view::npos) end = text.size();
        auto piece = text::trim(text.substr(start, end - start));
        if (!piece.empty()) out.emplace_back(piece);
        start = end + 1;
    }
    return out;
}

}  // namespace tavrel::workspace::auth
