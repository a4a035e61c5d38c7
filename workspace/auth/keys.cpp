#include "workspace/auth/keys.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "workspace/auth/crypto.hpp"

namespace tavrel::workspace::auth {

namespace {

constexpr std::string_view kNotPem =
    "The private key isn't PEM text. Paste the whole key, from -----BEGIN \u2026 PRIVATE KEY----- to "
    "-----END \u2026 PRIVATE KEY-----.";
constexpr std::string_view kEncrypted =
    "The private key is protected with a passphrase. Export it without one (for example `openssl pkey -in key.pem "
    "-out plain.pem`).";
constexpr std::string_view kOpenSsh =
    "OpenSSH keys need converting to PEM first: `ssh-keygen -p -m PEM -f key` (on a copy of the key).";
constexpr std::string_view kOtherLabel =
    "Tavrel reads RSA and EC private keys (BEGIN RSA PRIVATE KEY, BEGIN EC PRIVATE KEY or BEGIN PRIVATE KEY).";
constexpr std::string_view kPublicOnly = "This is a public key or a certificate. Paste the private key instead.";
constexpr std::string_view kBadPkcs8 = "The private key (BEGIN PRIVATE KEY) isn't a valid PKCS#8 key.";
constexpr std::string_view kEd25519 = "Ed25519 keys aren't supported here. Use an RSA key or an EC P-256/P-384 key.";
constexpr std::string_view kOtherAlgorithm =
    "The private key uses an algorithm Tavrel doesn't support. Use an RSA or EC key.";
constexpr std::string_view kEcForRsa =
    "The private key is an EC key, but this signature needs an RSA key (BEGIN RSA PRIVATE KEY or BEGIN PRIVATE KEY).";
constexpr std::string_view kRsaForEc =
    "The private key is an RSA key, but this signature needs an EC key (BEGIN EC PRIVATE KEY or BEGIN PRIVATE KEY).";
constexpr std::string_view kEcDamaged = "The EC private key is damaged or in a form Tavrel can't read.";
constexpr std::string_view kEcNoPublic =
    "The EC private key has no public key part. Convert it with `openssl ec -in key.pem -out full.pem` and paste the "
    "result.";
constexpr std::string_view kRsaSize = "This RSA key size isn't supported: use a 2048, 3072 or 4096-bit key.";

// Object identifier contents (the bytes after tag and length).
constexpr std::string_view kOidEd25519 = "\x2B\x65\x70";
constexpr std::string_view kOidRsa = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";
constexpr std::string_view kOidRsaPss = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0A";
constexpr std::string_view kOidEcPublicKey = "\x2A\x86\x48\xCE\x3D\x02\x01";
constexpr std::string_view kOidP256 = "\x2A\x86\x48\xCE\x3D\x03\x01\x07";
constexpr std::string_view kOidP384{"\x2B\x81\x04\x00\x22", 5};

// ---- DER

struct Tlv {
    unsigned char tag = 0;
    std::string_view content;
};

// A reading position over DER: short lengths and long ones of one to four bytes; a length that
// runs past the data is a failure.
class DerReader {
public:
    explicit DerReader(std::string_view data) : data_(data) {}
    bool at_end() const { return pos_ >= data_.size(); }
    std::optional<Tlv> next() {
        if (data_.size() - pos_ < 2) return std::nullopt;
        Tlv t;
        t.tag = static_cast<unsigned char>(data_[pos_++]);
        std::size_t len = static_cast<unsigned char>(data_[pos_++]);
        if (len & 0x80) {
            const std::size_t n = len & 0x7F;
            if (n < 1 || n > 4 || data_.size() - pos_ < n) return std::nullopt;
            len = 0;
            for (std::size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(data_[pos_++]);
        }
        if (data_.size() - pos_ < len) return std::nullopt;
        t.content = data_.substr(pos_, len);
        pos_ += len;
        return t;
    }
    std::optional<std::string_view> expect(unsigned char tag) {
        auto t = next();
        if (!t || t->tag != tag) return std::nullopt;
        return t->content;
    }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// ---- PEM

struct PemBlock {
    std::string label;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

std::optional<std::string> between(std::string_view line, std::string_view head, std::string_view tail) {
    if (line.size() < head.size() + tail.size() || !line.starts_with(head) || !line.ends_with(tail))
        return std::nullopt;
    return std::string(line.substr(head.size(), line.size() - head.size() - tail.size()));
}

std::optional<std::vector<PemBlock>> parse_pem(std::string_view text) {
    std::vector<PemBlock> blocks;
    std::optional<PemBlock> open;
    std::string b64;
    bool in_headers = false;
    std::size_t start = 0;
    // Lines end with CR LF, LF or a lone CR (a paste from an old Mac editor).
    while (start <= text.size()) {
        auto end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text::trim(text.substr(start, end - start));
        start = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
        if (!open) {
            if (auto label = between(line, "-----BEGIN ", "-----")) {
                open = PemBlock{*label, {}, {}};
                b64.clear();
                in_headers = true;
            }
            continue;
        }
        if (auto label = between(line, "-----END ", "-----")) {
            if (*label != open->label) return std::nullopt;
            auto body = text::base64_decode(b64);
            if (!body) return std::nullopt;
            open->body = std::move(*body);
            blocks.push_back(std::move(*open));
            open.reset();
            continue;
        }
        if (line.starts_with("-----")) return std::nullopt;
        if (in_headers) {
            auto colon = line.find(':');
            if (colon != std::string_view::npos && b64.empty()) {
                open->headers.emplace_back(std::string(text::trim(line.substr(0, colon))),
                                           std::string(text::trim(line.substr(colon + 1))));
                continue;
            }
            if (line.empty()) {
                in_headers = false;
                continue;
            }
            in_headers = false;
        }
        b64 += line;
    }
    if (open) return std::nullopt;
    return blocks;
}

// ---- OpenSSL helpers

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

const EVP_MD* md_of(RsaScheme s) {
    switch (s) {
        case RsaScheme::pkcs1_sha1: return EVP_sha1();
        case RsaScheme::pkcs1_sha256:
        case RsaScheme::pss_sha256: return EVP_sha256();
        case RsaScheme::pkcs1_sha384:
        case RsaScheme::pss_sha384: return EVP_sha384();
        case RsaScheme::pkcs1_sha512:
        case RsaScheme::pss_sha512: return EVP_sha512();
    }
    return EVP_sha256();
}

bool is_pss(RsaScheme s) {
    return s == RsaScheme::pss_sha256 || s == RsaScheme::pss_sha384 || s == RsaScheme::pss_sha512;
}

// Signs with an EVP key; padding and salt for RSA chosen by the caller's hook.
template <class Setup>
std::optional<std::string> evp_sign(EVP_PKEY* key, const EVP_MD* md, std::string_view message, Setup setup) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) != 1) return std::nullopt;
    if (!setup(pctx)) return std::nullopt;
    std::size_t len = 0;
    const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
    if (EVP_DigestSign(ctx.get(), nullptr, &len, msg, message.size()) != 1) return std::nullopt;
    std::string sig(len, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, msg, message.size()) != 1)
        return std::nullopt;
    sig.resize(len);
    return sig;
}

Bn bn_from(std::string_view be) {
    return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(be.data()), static_cast<int>(be.size()), nullptr));
}

// RSASSA-PKCS1-v1_5 with SHA-1, by the Chinese-remainder form, with a self-check so that damaged
// key parameters give a message instead of a wrong signature.
SchemeResult<std::string> rsa_sha1_sign(std::string_view der, std::string_view message) {
    DerReader outer(der);
    auto seq = outer.expect(0x30);
    if (!seq) return scheme_error(std::string(kRsaDamagedMessage));
    DerReader r(*seq);
    std::vector<Bn> v;
    for (int i = 0; i < 9; ++i) {
        auto content = r.expect(0x02);
        if (!content) return scheme_error(std::string(kRsaDamagedMessage));
        v.push_back(bn_from(*content));
        if (!v.back()) return scheme_error(std::string(kRsaDamagedMessage));
    }
    BIGNUM *n = v[1].get(), *e = v[2].get(), *p = v[4].get(), *q = v[5].get(), *dp = v[6].get(), *dq = v[7].get(),
           *qinv = v[8].get();
    const int bits = BN_num_bits(n);
    if (bits < 1024) return scheme_error("The RSA key is too short: use a key of at least 1024 bits.");
    if (bits > 16384) return scheme_error("The RSA key is too long: use a key of at most 16384 bits.");
    if (BN_is_zero(p) || BN_is_zero(q)) return scheme_error(std::string(kRsaDamagedMessage));
    for (BIGNUM* x : {p, q, dp, dq, qinv, e})
        if (BN_num_bits(x) > bits) return scheme_error(std::string(kRsaDamagedMessage));

    const std::size_t k = static_cast<std::size_t>(BN_num_bytes(n));
    static constexpr std::string_view kSha1Prefix{"\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14", 15};
    std::string t(kSha1Prefix);
    t += digest(Hash::sha1, message);
    std::string em;
    em += '\x00';
    em += '\x01';
    em.append(k - t.size() - 3, '\xFF');
    em += '\x00';
    em += t;

    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn m = bn_from(em), m1(BN_new()), m2(BN_new()), h(BN_new()), s(BN_new()), check(BN_new());
    if (!ctx || !m || !m1 || !m2 || !h || !s || !check) return scheme_error(std::string(kRsaDamagedMessage));
    BN_set_flags(dp, BN_FLG_CONSTTIME);
    BN_set_flags(dq, BN_FLG_CONSTTIME);
    bool ok = BN_mod_exp(m1.get(), m.get(), dp, p, ctx.get()) == 1 &&
              BN_mod_exp(m2.get(), m.get(), dq, q, ctx.get()) == 1 &&
              BN_mod_sub(h.get(), m1.get(), m2.get(), p, ctx.get()) == 1 &&
              BN_mod_mul(h.get(), h.get(), qinv, p, ctx.get()) == 1 && BN_mul(s.get(), h.get(), q, ctx.get()) == 1 &&
              BN_add(s.get(), s.get(), m2.get()) == 1;
    if (!ok || BN_cmp(s.get(), n) >= 0 || BN_mod_exp(check.get(), s.get(), e, n, ctx.get()) != 1 ||
        BN_cmp(check.get(), m.get()) != 0)
        return scheme_error(std::string(kRsaDamagedMessage));
    std::string sig(k, '\0');
    if (BN_bn2binpad(s.get(), reinterpret_cast<unsigned char*>(sig.data()), static_cast<int>(k)) < 0)
        return scheme_error(std::string(kRsaDamagedMessage));
    return sig;
}

}  // namespace

SchemeResult<PrivateKeyDer> read_pkcs8(std::string_view der) {
    DerReader outer(der);
    auto seq = outer.expect(0x30);
    if (!seq) return scheme_error(std::string(kBadPkcs8));
    DerReader r(*seq);
    auto version = r.expect(0x02);
    auto alg = version ? r.expect(0x30) : std::nullopt;
    auto inner = alg ? r.expect(0x04) : std::nullopt;
    if (!inner) return scheme_error(std::string(kBadPkcs8));
    DerReader a(*alg);
    auto oid = a.expect(0x06);
    if (!oid) return scheme_error(std::string(kBadPkcs8));
    if (*oid == kOidEd25519) return scheme_error(std::string(kEd25519));
    if (*oid == kOidRsa || *oid == kOidRsaPss) return PrivateKeyDer{RsaKeyDer{std::string(*inner)}};
    if (*oid == kOidEcPublicKey) {
        EcKeyDer ec{std::string(*inner), std::nullopt};
        if (!a.at_end()) {
            auto params = a.next();
            if (!params) return scheme_error(std::string(kBadPkcs8));
            if (params->tag == 0x06) ec.curve_oid = std::string(params->content);
        }
        return PrivateKeyDer{std::move(ec)};
    }
    return scheme_error(std::string(kOtherAlgorithm));
}

SchemeResult<PrivateKeyDer> read_private_key_pem(std::string_view input) {
    std::string text(input);
    if (text.find_first_of("\r\n") == std::string::npos && text.find("\\n") != std::string::npos) {
        std::string fixed;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
                fixed += '\n';
                ++i;
            } else {
                fixed += text[i];
            }
        }
        text = std::move(fixed);
    }
    auto blocks = parse_pem(text::trim(text));
    if (!blocks) return scheme_error(std::string(kNotPem));
    for (const auto& b : *blocks) {
        if (!b.label.ends_with("PRIVATE KEY")) continue;
        bool encrypted = b.label == "ENCRYPTED PRIVATE KEY";
        for (const auto& [name, value] : b.headers)
            if (name == "Proc-Type" && value.find("ENCRYPTED") != std::string::npos) encrypted = true;
        if (encrypted) return scheme_error(std::string(kEncrypted));
        if (b.label == "PRIVATE KEY") return read_pkcs8(b.body);
        if (b.label == "RSA PRIVATE KEY") return PrivateKeyDer{RsaKeyDer{b.body}};
        if (b.label == "EC PRIVATE KEY") return PrivateKeyDer{EcKeyDer{b.body, std::nullopt}};
        if (b.label == "OPENSSH PRIVATE KEY") return scheme_error(std::string(kOpenSsh));
        return scheme_error(std::string(kOtherLabel));
    }
    for (const auto& b : *blocks)
        if (b.label.find("PUBLIC KEY") != std::string::npos || b.label.find("CERTIFICATE") != std::string::npos)
            return scheme_error(std::string(kPublicOnly));
    return scheme_error(std::string(kNotPem));
}

SchemeResult<std::string> parse_private_key(std::string_view text, RsaScheme scheme, std::string_view message) {
    auto key = read_private_key_pem(text);
    if (!key) return scheme_error(key.error());
    const auto* rsa = std::get_if<RsaKeyDer>(&*key);
    if (rsa == nullptr) return scheme_error(std::string(kEcForRsa));
    if (scheme == RsaScheme::pkcs1_sha1) return rsa_sha1_sign(rsa->der, message);

    const auto* p = reinterpret_cast<const unsigned char*>(rsa->der.data());
    Pkey pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(rsa->der.size())));
    if (!pkey) return scheme_error(std::string(kRsaDamagedMessage));
    const int bits = EVP_PKEY_get_bits(pkey.get());
    if (bits < 2048 || bits > 4096 || bits % 512 != 0) return scheme_error(std::string(kRsaSize));
    const bool pss = is_pss(scheme);
    auto sig = evp_sign(pkey.get(), md_of(scheme), message, [&](EVP_PKEY_CTX* pctx) {
        if (!pss) return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
        return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md_of(scheme)) == 1;
    });
    if (!sig) return scheme_error("Signing with the RSA key failed.");
    return std::move(*sig);
}

SchemeResult<std::string> ecdsa_sign_pem(std::string_view text, EcCurve curve, std::string_view message) {
    auto key = read_private_key_pem(text);
    if (!key) return scheme_error(key.error());
    const auto* ec = std::get_if<EcKeyDer>(&*key);
    if (ec == nullptr) return scheme_error(std::string(kRsaForEc));

    DerReader outer(ec->der);
    auto seq = outer.expect(0x30);
    if (!seq) return scheme_error(std::string(kEcDamaged));
    DerReader r(*seq);
    auto version = r.expect(0x02);
    auto scalar = version ? r.expect(0x04) : std::nullopt;
    if (!scalar) return scheme_error(std::string(kEcDamaged));
    std::optional<std::string_view> named_curve, public_key;
    while (!r.at_end()) {
        auto t = r.next();
        if (!t) return scheme_error(std::string(kEcDamaged));
        if (t->tag == 0xA0) {
            DerReader c(t->content);
            named_curve = c.expect(0x06);
            if (!named_curve) return scheme_error(std::string(kEcDamaged));
        } else if (t->tag == 0xA1) {
            DerReader c(t->content);
            auto bits = c.expect(0x03);
            if (!bits || bits->empty()) return scheme_error(std::string(kEcDamaged));
            public_key = bits->substr(1);
        }
    }
    const bool p256 = curve == EcCurve::p256;
    const std::string_view want = p256 ? kOidP256 : kOidP384;
    std::optional<std::string_view> named =
        ec->curve_oid ? std::optional<std::string_view>(*ec->curve_oid) : named_curve;
    if (named && *named != want)
        return scheme_error(std::string("The EC key is on another curve; this signature needs a ") +
                            (p256 ? "P-256" : "P-384") + " key.");
    if (!public_key) return scheme_error(std::string(kEcNoPublic));

    const std::size_t field_bytes = p256 ? 32 : 48;
    if (scalar->empty() || scalar->size() > field_bytes || public_key->size() != 1 + 2 * field_bytes)
        return scheme_error(std::string(kEcDamaged));
    Bn priv = bn_from(*scalar);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(), OSSL_PARAM_BLD_free);
    if (!priv || !bld ||
        OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, p256 ? "prime256v1" : "secp384r1", 0) !=
            1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key->data(), public_key->size()) !=
            1)
        return scheme_error(std::string(kEcDamaged));
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> fctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !fctx || EVP_PKEY_fromdata_init(fctx.get()) != 1 ||
        EVP_PKEY_fromdata(fctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1)
        return scheme_error(std::string(kEcDamaged));
    Pkey pkey(raw);
    // The scalar must be in range and produce the stored public point.
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) return scheme_error(std::string(kEcDamaged));

    auto der_sig =
        evp_sign(pkey.get(), p256 ? EVP_sha256() : EVP_sha384(), message, [](EVP_PKEY_CTX*) { return true; });
    if (!der_sig) return scheme_error("Signing with the EC key failed.");
    const auto* sp = reinterpret_cast<const unsigned char*>(der_sig->data());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &sp, static_cast<long>(der_sig->size())), ECDSA_SIG_free);
    if (!sig) return scheme_error("Signing with the EC key failed.");
    std::string out(2 * field_bytes, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), o, static_cast<int>(field_bytes)) < 0 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), o + field_bytes, static_cast<int>(field_bytes)) < 0)
        return scheme_error("Signing with the EC key failed.");
    return out;
}

}  // namespace tavrel::workspace::auth
