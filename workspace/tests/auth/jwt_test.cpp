#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "core/text/base64.hpp"
#include "workspace/auth/apply.hpp"
#include "workspace/auth/encoding.hpp"
#include "workspace/auth/jwt.hpp"
#include "workspace/auth/keys.hpp"
#include "workspace/tests/auth/fixtures.hpp"

namespace tavrel::workspace::auth {
namespace {

using testing::read_fixture;

std::string b64url_decode(std::string s) {
    for (char& c : s) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (s.size() % 4) s += '=';
    return text::base64_decode(s).value_or("<bad>");
}

std::vector<std::string> parts(const std::string& token) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto dot = token.find('.'); dot != std::string::npos; dot = token.find('.', start)) {
        out.push_back(token.substr(start, dot - start));
        start = dot + 1;
    }
    out.push_back(token.substr(start));
    return out;
}

// Verifies a JWS signature with OpenSSL's own reading of the key file.
bool verifies(const std::string& pem, const std::string& token, const EVP_MD* md, bool pss, bool ecdsa) {
    auto p = parts(token);
    const std::string input = p[0] + "." + p[1];
    std::string sig = b64url_decode(p[2]);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr) return false;
    if (ecdsa) {  // JWS r||s back to DER
        const std::size_t half = sig.size() / 2;
        ECDSA_SIG* es = ECDSA_SIG_new();
        ECDSA_SIG_set0(
            es, BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), static_cast<int>(half), nullptr),
            BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data() + half), static_cast<int>(half), nullptr));
        unsigned char* der = nullptr;
        int len = i2d_ECDSA_SIG(es, &der);
        sig.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
        OPENSSL_free(der);
        ECDSA_SIG_free(es);
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    bool ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key) == 1;
    if (ok && pss) {
        ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
    }
    ok = ok && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                                reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

TEST(Jwt, BuildsTheHeaderFromTheUsersMembers) {
    auto header = jwt_claims_object(R"({"typ": null, "kid": "k", "alg": "none"})", "The JWT header");
    ASSERT_TRUE(header);
    auto token = jwt_sign(JwtAlgorithm::hs256, "s", false, *header, Json::object());
    ASSERT_TRUE(token);
    auto p = parts(*token);
    EXPECT_EQ(b64url_decode(p[0]), R"({"alg":"HS256","kid":"k"})");
    EXPECT_EQ(p[1], "e30");
    auto typ =
        jwt_sign(JwtAlgorithm::hs256, "s", false, *jwt_claims_object(R"({"typ":"at+jwt"})", "h"), Json::object());
    EXPECT_EQ(b64url_decode(parts(*typ)[0]), R"({"alg":"HS256","typ":"at+jwt"})");
}

TEST(Jwt, ReadsClaimsAndSecrets) {
    EXPECT_EQ(jwt_claims_object("  ", "The JWT payload").value(), Json::object());
    EXPECT_EQ(jwt_claims_object("[1]", "The JWT payload").error(),
              "The JWT payload must be a JSON object ({ \u2026 })");
    EXPECT_TRUE(jwt_claims_object("{", "The JWT payload").error().starts_with("The JWT payload isn't valid JSON: "));
    struct Case {
        std::string secret;
        bool base64;
        std::string want_error;  // empty: signs
    };
    const Case cases[] = {
        {"c2VjcmV0", true, ""},  // standard alphabet with padding
        {"-_8", true, ""},       // URL-safe without padding
        {"  ", true, "The JWT secret is empty."},
        {"  ", false, ""},  // spaces are key bytes
        {"", false, "The JWT secret is empty."},
        {"not base64!", true, "The JWT secret isn't valid base64. Fix it, or turn off the base64 option."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret);
        auto t = jwt_sign(JwtAlgorithm::hs512, c.secret, c.base64, Json::object(), Json::object());
        if (c.want_error.empty()) {
            EXPECT_TRUE(t) << t.error();
        } else {
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error(), c.want_error);
        }
    }
    // The base64 form of a secret signs like the raw secret.
    EXPECT_EQ(jwt_sign(JwtAlgorithm::hs256, "c2VjcmV0", true, Json::object(), Json::object()).value(),
              jwt_sign(JwtAlgorithm::hs256, "secret", false, Json::object(), Json::object()).value());
}

TEST(Jwt, SignsWithEveryKeyFamily) {
    const std::string rsa = read_fixture("keys/rsa2048.pem"), rsa1 = read_fixture("keys/rsa2048-pkcs1.pem");
    const std::string ec256 = read_fixture("keys/ec256.pem"), ec384 = read_fixture("keys/ec384.pem");
    const std::string rsa4096 = read_fixture("keys/rsa4096.pem");
    struct Case {
        JwtAlgorithm alg;
        const std::string* key;
        const EVP_MD* md;
        bool pss, ecdsa;
        std::size_t sig_len;
    };
    const Case cases[] = {
        {JwtAlgorithm::rs256, &rsa1, EVP_sha256(), false, false, 256},
        {JwtAlgorithm::rs384, &rsa, EVP_sha384(), false, false, 256},
        {JwtAlgorithm::ps256, &rsa, EVP_sha256(), true, false, 256},
        {JwtAlgorithm::ps384, &rsa1, EVP_sha384(), true, false, 256},
        {JwtAlgorithm::ps512, &rsa1, EVP_sha512(), true, false, 256},
        {JwtAlgorithm::rs512, &rsa4096, EVP_sha512(), false, false, 512},  // the largest size taken
        {JwtAlgorithm::es256, &ec256, EVP_sha256(), false, true, 64},
        {JwtAlgorithm::es384, &ec384, EVP_sha384(), false, true, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(jwt_algorithm_name(c.alg)));
        auto t = jwt_sign(c.alg, *c.key, false, Json::object(), Json{{"sub", "x"}});
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(b64url_decode(parts(*t)[2]).size(), c.sig_len);
        EXPECT_TRUE(verifies(*c.key, *t, c.md, c.pss, c.ecdsa));
    }
    // A SEC 1 key (with its public part) signs too, and a key pasted on one line with "\n".
    std::string one_line;
    for (char ch : read_fixture("keys/ec256-sec1.pem"))
        one_line += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    auto sec1 = jwt_sign(JwtAlgorithm::es256, one_line, false, Json::object(), Json::object());
    ASSERT_TRUE(sec1) << sec1.error();
    EXPECT_TRUE(verifies(read_fixture("keys/ec256-sec1.pem"), *sec1, EVP_sha256(), false, true));
    auto after_params = jwt_sign(JwtAlgorithm::es256, "\n  " + read_fixture("keys/ec256-after-params.pem") + "  \n",
                                 false, Json::object(), Json::object());
    EXPECT_TRUE(after_params) << after_params.error();
}

// A pasted key reads alike whatever ends its lines: LF, CR LF or a lone CR.
TEST(PrivateKeys, ReadWithEveryLineEnd) {
    const auto with_ends = [](const std::string& text, std::string_view end) {
        std::string out;
        for (char ch : text) out += ch == '\n' ? std::string(end) : std::string(1, ch);
        return out;
    };
    const std::string rsa = read_fixture("keys/rsa2048-pkcs1.pem");
    const auto want = jwt_sign(JwtAlgorithm::rs256, rsa, false, Json::object(), Json{{"sub", "x"}});
    ASSERT_TRUE(want) << want.error();
    const std::string encrypted = read_fixture("keys/rsa-proc-type.pem");
    for (std::string_view end : {"\r\n", "\r"}) {
        SCOPED_TRACE(end == "\r" ? "CR" : "CR LF");
        auto t = jwt_sign(JwtAlgorithm::rs256, with_ends(rsa, end), false, Json::object(), Json{{"sub", "x"}});
        ASSERT_TRUE(t) << t.error();
        EXPECT_EQ(*t, *want);
        // The header lines of a block are told from its body the same way.
        auto refused = jwt_sign(JwtAlgorithm::rs256, with_ends(encrypted, end), false, Json::object(), Json::object());
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("The private key is protected with a passphrase.")) << refused.error();
    }
}

TEST(PrivateKeys, RefuseWhatTheyCannotUse) {
    struct Case {
        std::string file;  // or literal text when it starts with "="
        JwtAlgorithm alg;
        std::string want;
    };
    const Case cases[] = {
        {"=", JwtAlgorithm::rs256, "RS256 needs a private key (PEM)."},
        {"=no key here", JwtAlgorithm::rs256,
         "The private key isn't PEM text. Paste the whole key, from -----BEGIN \u2026 PRIVATE KEY----- to -----END "
         "\u2026 "
         "PRIVATE KEY-----."},
        {"=-----BEGIN PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----", JwtAlgorithm::rs256,
         "The private key isn't PEM text. Paste the whole key, from -----BEGIN \u2026 PRIVATE KEY----- to -----END "
         "\u2026 "
         "PRIVATE KEY-----."},
        {"keys/rsa2048-public.pem", JwtAlgorithm::rs256,
         "This is a public key or a certificate. Paste the private key instead."},
        {"keys/ec256-encrypted.pem", JwtAlgorithm::es256,
         "The private key is protected with a passphrase. Export it without one (for example `openssl pkey -in key.pem "
         "-out plain.pem`)."},
        {"keys/rsa-proc-type.pem", JwtAlgorithm::rs256,
         "The private key is protected with a passphrase. Export it without one (for example `openssl pkey -in key.pem "
         "-out plain.pem`)."},
        {"=-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----", JwtAlgorithm::rs256,
         "OpenSSH keys need converting to PEM first: `ssh-keygen -p -m PEM -f key` (on a copy of the key)."},
        {"=-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----", JwtAlgorithm::rs256,
         "Tavrel reads RSA and EC private keys (BEGIN RSA PRIVATE KEY, BEGIN EC PRIVATE KEY or BEGIN PRIVATE KEY)."},
        {"keys/ed25519-rfc8037.pem", JwtAlgorithm::rs256,
         "Ed25519 keys aren't supported here. Use an RSA key or an EC P-256/P-384 key."},
        {"keys/dsa.pem", JwtAlgorithm::rs256,
         "The private key uses an algorithm Tavrel doesn't support. Use an RSA or EC key."},
        {"=-----BEGIN PRIVATE KEY-----\nMAMCAQA=\n-----END PRIVATE KEY-----", JwtAlgorithm::rs256,
         "The private key (BEGIN PRIVATE KEY) isn't a valid PKCS#8 key."},
        {"keys/ec256.pem", JwtAlgorithm::rs256,
         "The private key is an EC key, but this signature needs an RSA key (BEGIN RSA PRIVATE KEY or BEGIN PRIVATE "
         "KEY)."},
        {"keys/rsa2048.pem", JwtAlgorithm::es256,
         "The private key is an RSA key, but this signature needs an EC key (BEGIN EC PRIVATE KEY or BEGIN PRIVATE "
         "KEY)."},
        {"keys/ec384.pem", JwtAlgorithm::es256, "The EC key is on another curve; this signature needs a P-256 key."},
        {"keys/ec256-nopub.pem", JwtAlgorithm::es256,
         "The EC private key has no public key part. Convert it with `openssl ec -in key.pem -out full.pem` and paste "
         "the "
         "result."},
        {"keys/rsa1024.pem", JwtAlgorithm::rs256,
         "This RSA key size isn't supported: use a 2048, 3072 or 4096-bit key."},
        {"keys/rsa8192.pem", JwtAlgorithm::ps256,
         "This RSA key size isn't supported: use a 2048, 3072 or 4096-bit key."},
        // Within the range but not a multiple of 512 bits.
        {"keys/rsa2056.pem", JwtAlgorithm::rs256,
         "This RSA key size isn't supported: use a 2048, 3072 or 4096-bit key."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string key = c.file.starts_with("=") ? c.file.substr(1) : read_fixture(c.file);
        auto t = jwt_sign(c.alg, key, false, Json::object(), Json::object());
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error(), c.want);
    }
}

TEST(PrivateKeys, Sha1SignaturesCheckThemselves) {
    for (const char* file : {"keys/rsa1024.pem", "keys/rsa8192.pem", "keys/rsa2048-pkcs1.pem"}) {
        SCOPED_TRACE(file);
        const std::string pem = read_fixture(file);
        auto sig = parse_private_key(pem, RsaScheme::pkcs1_sha1, "message");
        ASSERT_TRUE(sig) << sig.error();
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        EXPECT_EQ(sig->size(), static_cast<std::size_t>(EVP_PKEY_get_size(key)));
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key), 1);
        EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                                   reinterpret_cast<const unsigned char*>("message"), 7),
                  1);
        EVP_MD_CTX_free(ctx);
        EVP_PKEY_free(key);
    }
    // A damaged coefficient (the last integer of the key) fails the self-check.
    const std::string pem = read_fixture("keys/rsa2048-pkcs1.pem");
    auto begin = pem.find('\n') + 1, end = pem.find("-----END");
    std::string b64;
    for (char c : pem.substr(begin, end - begin))
        if (c != '\n') b64 += c;
    std::string der = *text::base64_decode(b64);
    der.back() = static_cast<char>(der.back() ^ 0x01);
    const std::string damaged =
        "-----BEGIN RSA PRIVATE KEY-----\n" + text::base64_encode(der) + "\n-----END RSA PRIVATE KEY-----\n";
    EXPECT_EQ(parse_private_key(damaged, RsaScheme::pkcs1_sha1, "m").error(), kRsaDamagedMessage);
    // A length is read in one to four bytes: the key's outer length widened to four bytes signs as
    // the key does, widened to five it is refused.
    der.back() = static_cast<char>(der.back() ^ 0x01);
    ASSERT_EQ(der.substr(0, 2), "\x30\x82");
    const auto widened = [&](std::size_t zeros) {
        const std::string d =
            "\x30" + std::string(1, static_cast<char>(0x82 + zeros)) + std::string(zeros, '\0') + der.substr(2);
        return "-----BEGIN RSA PRIVATE KEY-----\n" + text::base64_encode(d) + "\n-----END RSA PRIVATE KEY-----\n";
    };
    EXPECT_EQ(parse_private_key(widened(2), RsaScheme::pkcs1_sha1, "m"),
              parse_private_key(pem, RsaScheme::pkcs1_sha1, "m"));
    EXPECT_EQ(parse_private_key(widened(3), RsaScheme::pkcs1_sha1, "m").error(), kRsaDamagedMessage);
    // A 20000-bit modulus is refused before any arithmetic.
    auto integer = [](std::string content) {
        std::string out = "\x02\x82";
        out += static_cast<char>(content.size() >> 8);
        out += static_cast<char>(content.size() & 0xFF);
        return out + content;
    };
    std::string body = integer(std::string(1, '\0')) + integer("\x7f" + std::string(2499, '\xff'));
    for (int i = 0; i < 7; ++i) body += integer(std::string(1, '\x03'));
    std::string seq = "\x30\x83";
    seq += static_cast<char>(body.size() >> 16);
    seq += static_cast<char>((body.size() >> 8) & 0xFF);
    seq += static_cast<char>(body.size() & 0xFF);
    const std::string huge =
        "-----BEGIN RSA PRIVATE KEY-----\n" + text::base64_encode(seq + body) + "\n-----END RSA PRIVATE KEY-----";
    EXPECT_EQ(parse_private_key(huge, RsaScheme::pkcs1_sha1, "m").error(),
              "The RSA key is too long: use a key of at most 16384 bits.");
    // At both ends of the size range: 1,024 and 16,384 bits pass the size check (this key then
    // fails its self-check), 1,023 and 16,385 bits are refused by it.
    auto key_of_bits = [&](int bits) {
        std::string modulus(1, static_cast<char>(1 << ((bits - 1) % 8)));
        modulus.append(static_cast<std::size_t>((bits - 1) / 8), '\xff');
        std::string b = integer(std::string(1, '\0')) + integer(modulus);
        for (int i = 0; i < 7; ++i) b += integer(std::string(1, '\x03'));
        std::string s = "\x30\x83";
        s += static_cast<char>(b.size() >> 16);
        s += static_cast<char>((b.size() >> 8) & 0xFF);
        s += static_cast<char>(b.size() & 0xFF);
        return "-----BEGIN RSA PRIVATE KEY-----\n" + text::base64_encode(s + b) + "\n-----END RSA PRIVATE KEY-----";
    };
    const std::pair<int, std::string> sizes[] = {
        {1023, "The RSA key is too short: use a key of at least 1024 bits."},
        {1024, std::string(kRsaDamagedMessage)},
        {16384, std::string(kRsaDamagedMessage)},
        {16385, "The RSA key is too long: use a key of at most 16384 bits."},
    };
    for (const auto& [bits, want] : sizes)
        EXPECT_EQ(parse_private_key(key_of_bits(bits), RsaScheme::pkcs1_sha1, "m").error(), want) << bits;
}

TEST(Asap, BuildsItsClaims) {
    AsapInput in;
    in.key_id = " kid ";
    in.private_key = read_fixture("keys/rsa2048.pem");
    in.issuer = "svc";
    in.audience = " a , , b ";
    in.jti = "id-1";
    in.now = 1000;
    in.expires_in = 3600;
    in.extra_claims = Json{{"iss", "other"}, {"scope", "x"}};
    auto t = asap_token(in);
    ASSERT_TRUE(t) << t.error();
    auto p = parts(*t);
    EXPECT_EQ(b64url_decode(p[0]), R"({"alg":"RS256","typ":"JWT","kid":"kid"})");
    EXPECT_EQ(b64url_decode(p[1]), R"({"iss":"svc","aud":["a","b"],"iat":1000,"exp":4600,"jti":"id-1","scope":"x"})");
    in.expires_in = 1;
    EXPECT_NE(b64url_decode(parts(asap_token(in).value())[1]).find(R"("exp":1001)"), std::string::npos);
    in.expires_in = 3600;
    in.audience = "one";
    in.extra_claims.reset();
    in.subject = "me";
    EXPECT_EQ(b64url_decode(parts(asap_token(in).value())[1]),
              R"({"iss":"svc","sub":"me","aud":"one","iat":1000,"exp":4600,"jti":"id-1"})");

    struct Case {
        std::function<void(AsapInput&)> change;
        std::string want;
    };
    const Case cases[] = {
        {[](AsapInput& i) { i.algorithm = JwtAlgorithm::hs256; },
         "ASAP tokens are signed with a private key: use an RS, PS or ES algorithm."},
        {[](AsapInput& i) {
             i.key_id = "";
             i.issuer = "";
         },
         "ASAP needs a key id (kid)."},
        {[](AsapInput& i) { i.issuer = " "; }, "ASAP needs an issuer."},
        {[](AsapInput& i) { i.jti = ""; }, "ASAP needs a token id (jti)."},
        {[](AsapInput& i) { i.audience = " , "; }, "ASAP needs an audience."},
        {[](AsapInput& i) { i.expires_in = 0; }, "An ASAP token must expire after 1 to 3600 seconds."},
        {[](AsapInput& i) { i.expires_in = 3601; }, "An ASAP token must expire after 1 to 3600 seconds."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        AsapInput bad = in;
        c.change(bad);
        auto r = asap_token(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
}

TEST(Jwt, ApplyPlacesTheTokenAndReportsTheFirstBadInput) {
    JwtConfig c;
    c.secret = "s";
    c.prefix = "";
    SignInput req{"GET", "https://h/p#f", {}, ""};
    auto header = signing_change(SigningAuth{c}, req);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->set_headers.at(0).value.find(' '), std::string::npos);  // the bare token
    c.location = AuthLocation::query;
    c.query_param = " access token ";
    auto query = signing_change(SigningAuth{c}, req);
    ASSERT_TRUE(query);
    EXPECT_TRUE(query->url->starts_with("https://h/p?access+token=ey"));
    EXPECT_TRUE(query->url->ends_with("#f"));
    c.payload = "[]";
    c.header = "{";
    auto bad = signing_change(SigningAuth{c}, req);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "The JWT payload must be a JSON object ({ \u2026 })");
    EXPECT_EQ(bad.error().kind, WorkspaceErrorKind::auth);
}

}  // namespace
}  // namespace tavrel::workspace::auth
