#include "workspace/auth/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <array>
#include <cstring>
#include <memory>

namespace tavrel::workspace::auth {

namespace {

const EVP_MD* evp(Hash h) {
    switch (h) {
        case Hash::md5: return EVP_md5();
        case Hash::sha1: return EVP_sha1();
        case Hash::sha256: return EVP_sha256();
        case Hash::sha384: return EVP_sha384();
        case Hash::sha512: return EVP_sha512();
        case Hash::sha512_256: return EVP_sha512_256();
    }
    return EVP_sha256();
}

// MD4 fetched from the legacy provider in a library context of its own, once per process.
struct LegacyMd4 {
    OSSL_LIB_CTX* ctx = nullptr;
    OSSL_PROVIDER* provider = nullptr;
    EVP_MD* md = nullptr;
    LegacyMd4() {
        ctx = OSSL_LIB_CTX_new();
        if (ctx == nullptr) return;
        provider = OSSL_PROVIDER_load(ctx, "legacy");
        if (provider != nullptr) md = EVP_MD_fetch(ctx, "MD4", nullptr);
    }
    ~LegacyMd4() {
        EVP_MD_free(md);
        if (provider != nullptr) OSSL_PROVIDER_unload(provider);
        OSSL_LIB_CTX_free(ctx);
    }
};

const LegacyMd4& legacy_md4() {
    static const LegacyMd4 instance;
    return instance;
}

std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

}  // namespace

std::string digest(Hash h, std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, evp(h), nullptr);
    return {reinterpret_cast<const char*>(out.data()), len};
}

std::string hmac(Hash h, std::string_view key, std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    static const unsigned char kEmpty = 0;
    const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
    HMAC(evp(h), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
         out.data(), &len);
    return {reinterpret_cast<const char*>(out.data()), len};
}

bool md4_from_legacy_provider() { return legacy_md4().md != nullptr; }

std::string md4(std::string_view bytes) {
    const auto& legacy = legacy_md4();
    if (legacy.md == nullptr) return md4_builtin(bytes);
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, legacy.md, nullptr) != 1) return md4_builtin(bytes);
    return {reinterpret_cast<const char*>(out.data()), len};
}

std::string md4_builtin(std::string_view bytes) {
    std::uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    std::string msg(bytes);
    const std::uint64_t bit_len = static_cast<std::uint64_t>(bytes.size()) * 8;
    msg += '\x80';
    while (msg.size() % 64 != 56) msg += '\0';
    for (int i = 0; i < 8; ++i) msg += static_cast<char>((bit_len >> (8 * i)) & 0xFF);
    for (std::size_t off = 0; off < msg.size(); off += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + off + 4 * i);
            x[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        }
        std::uint32_t a = a0, b = b0, c = c0, d = d0;
        auto f = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return (x1 & y) | (~x1 & z); };
        auto g = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return (x1 & y) | (x1 & z) | (y & z); };
        auto hh = [](std::uint32_t x1, std::uint32_t y, std::uint32_t z) { return x1 ^ y ^ z; };
        static constexpr int kS1[4] = {3, 7, 11, 19}, kS2[4] = {3, 5, 9, 13}, kS3[4] = {3, 9, 11, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t t = rotl(a + f(b, c, d) + x[i], kS1[i % 4]);
            a = d;
            d = c;
            c = b;
            b = t;
        }
        for (int i = 0; i < 16; ++i) {
            const int k = (i % 4) * 4 + i / 4;
            std::uint32_t t = rotl(a + g(b, c, d) + x[k] + 0x5a827999, kS2[i % 4]);
            a = d;
            d = c;
            c = b;
            b = t;
        }
        static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int i = 0; i < 16; ++i) {
            std::uint32_t t = rotl(a + hh(b, c, d) + x[kOrder3[i]] + 0x6ed9eba1, kS3[i % 4]);
            a = d;
            d = c;
            c = b;
            b = t;
        }
        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    std::string out;
    for (std::uint32_t w : {a0, b0, c0, d0})
        for (int i = 0; i < 4; ++i) out += static_cast<char>((w >> (8 * i)) & 0xFF);
    return out;
}

}  // namespace tavrel::workspace::auth
