#include "testkit/crypto.hpp"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "core/text/base64.hpp"
#include "core/text/case.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::testkit {

namespace {

std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

std::string evp_digest(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}

void put_unit(std::string& out, std::uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
}

}  // namespace

std::string md4(std::string_view bytes) {
    std::uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    std::string msg(bytes);
    const std::uint64_t bit_len = static_cast<std::uint64_t>(bytes.size()) * 8;
    msg += static_cast<char>(0x80);
    while (msg.size() % 64 != 56) msg += '\0';
    for (int i = 0; i < 8; ++i) msg += static_cast<char>((bit_len >> (8 * i)) & 0xFF);
    const auto F = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); };
    const auto G = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); };
    const auto H = [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; };
    for (std::size_t off = 0; off < msg.size(); off += 64) {
        std::array<std::uint32_t, 16> X;
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + off + 4 * i);
            X[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        }
        std::uint32_t a = a0, b = b0, c = c0, d = d0;
        constexpr int r1[4] = {3, 7, 11, 19};
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = a + F(b, c, d) + X[i];
            a = d, d = c, c = b, b = rotl(t, r1[i % 4]);
        }
        constexpr int r2[4] = {3, 5, 9, 13};
        constexpr int k2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = a + G(b, c, d) + X[k2[i]] + 0x5a827999;
            a = d, d = c, c = b, b = rotl(t, r2[i % 4]);
        }
        constexpr int r3[4] = {3, 9, 11, 15};
        constexpr int k3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int i = 0; i < 16; ++i) {
            const std::uint32_t t = a + H(b, c, d) + X[k3[i]] + 0x6ed9eba1;
            a = d, d = c, c = b, b = rotl(t, r3[i % 4]);
        }
        a0 += a, b0 += b, c0 += c, d0 += d;
    }
    std::string out;
    for (std::uint32_t v : {a0, b0, c0, d0})
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string md5(std::string_view bytes) { return evp_digest(EVP_md5(), bytes); }
std::string sha256(std::string_view bytes) { return evp_digest(EVP_sha256(), bytes); }

std::string pkce_challenge_s256(std::string_view verifier) {
    auto b = core::text::base64_encode(sha256(verifier));
    while (!b.empty() && b.back() == '=') b.pop_back();
    for (auto& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return b;
}

std::string hmac_md5(std::string_view key, std::string_view message) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string hex_lower(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string digest_hex(DigestKind kind, std::string_view bytes) {
    return hex_lower(kind == DigestKind::sha256 ? sha256(bytes) : md5(bytes));
}

std::string utf16le(std::string_view text) {
    const std::string valid = core::text::lossy_utf8(text);
    std::string out;
    out.reserve(valid.size() * 2);
    for (std::size_t i = 0; i < valid.size();) {
        const auto b = static_cast<unsigned char>(valid[i]);
        std::uint32_t cp = 0;
        std::size_t n = 1;
        if (b < 0x80) cp = b;
        else if (b < 0xE0) cp = b & 0x1F, n = 2;
        else if (b < 0xF0) cp = b & 0x0F, n = 3;
        else cp = b & 0x07, n = 4;
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_unit(out, 0xD800 + (cp >> 10));
            put_unit(out, 0xDC00 + (cp & 0x3FF));
        } else {
            put_unit(out, cp);
        }
    }
    return out;
}

std::string utf16le_to_string(std::string_view bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    const auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    for (std::size_t i = 0; i < units; ++i) {
        const auto u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            text::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            text::append_utf8(out, 0xFFFD);
        } else {
            text::append_utf8(out, u);
        }
    }
    return out;
}

std::string unicode_upper(std::string_view text) {
    // Character by character, so that neither the process's locale (a Turkish one would make "i"
    // a dotted capital I) nor a neighbouring character changes a mapping, and a U+0000 stays.
    const std::string valid = core::text::lossy_utf8(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        const auto b = static_cast<unsigned char>(valid[i]);
        if (b < 0x80) {
            out += core::text::ascii_upper(valid[i++]);
            continue;
        }
        const std::size_t n = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        gchar* up = g_utf8_strup(valid.data() + i, static_cast<gssize>(n));
        out += up;
        g_free(up);
        i += n;
    }
    return out;
}

bool same_bytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavrel::testkit
