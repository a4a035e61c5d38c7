// The digests and text codings behind Digest and NTLM, against published test vectors.
#include <gtest/gtest.h>

#include "testkit/crypto.hpp"

namespace tavrel::testkit {
namespace {

TEST(PracticeCrypto, Md4MatchesTheRfcVectors) {
    struct Case {
        std::string_view in, hex;
    };
    const Case cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(hex_lower(md4(c.in)), c.hex);
    }
}

TEST(PracticeCrypto, NtlmV2KeysMatchTheProtocolDocumentsExample) {
    // The NT hash of "Password", and NTOWFv2 for user "User" in domain "Domain".
    const auto nt_hash = md4(utf16le("Password"));
    EXPECT_EQ(hex_lower(nt_hash), "a4f49c406510bdcab6824ee7c30fd852");
    const auto key = hmac_md5(nt_hash, utf16le(unicode_upper("User")) + utf16le("Domain"));
    EXPECT_EQ(hex_lower(key), "0c868a403bfd7a93a3001ef22ef02e3f");
    EXPECT_EQ(hex_lower(hmac_md5(std::string(16, '\x0b'), "Hi There")), "9294727a3638bb1c13f48ef8158bfc9d");
}

TEST(PracticeCrypto, Utf16AndUpperCasingCoverNonAscii) {
    EXPECT_EQ(utf16le("A\xC3\xA9"), std::string("A\0\xE9\0", 4));
    EXPECT_EQ(utf16le("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));  // a surrogate pair
    EXPECT_EQ(utf16le_to_string(std::string("\x3D\xD8\x00\xDE", 4)), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16le_to_string(std::string("A\0B", 3)), "A");  // odd byte dropped
    EXPECT_EQ(utf16le_to_string(std::string("\x00\xD8"
                                            "A\0",
                                            4)),
              "\xEF\xBF\xBD"
              "A");  // unpaired
    EXPECT_EQ(unicode_upper("stra\xC3\x9F"
                            "e \xC3\xA9t\xC3\xA9"),
              "STRASSE \xC3\x89T\xC3\x89");
    // Every character maps on its own: a U+0000 stays in the text and the rest after it is mapped.
    EXPECT_EQ(unicode_upper(std::string("a\0b\xC3\xA9", 5)), std::string("A\0B\xC3\x89", 5));
    EXPECT_EQ(unicode_upper("user-\xC3\x9F"), "USER-SS");
    EXPECT_EQ(digest_hex(DigestKind::sha256, ""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digest_hex(DigestKind::md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
}

// RFC 7636, Appendix B; and the digest of the empty verifier.
TEST(PracticeCrypto, PkceChallengeIsUnpaddedBase64UrlOfTheVerifiersDigest) {
    EXPECT_EQ(pkce_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(pkce_challenge_s256(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

}  // namespace
}  // namespace tavrel::testkit
