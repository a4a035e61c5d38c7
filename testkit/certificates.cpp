#include "testkit/certificates.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "testkit/crypto.hpp"

namespace tavrel::testkit {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Serial: the first 20 bytes of SHA-256 over the uncompressed public point, top bit cleared.
bool set_serial(X509* cert, EVP_PKEY* key) {
    unsigned char point[65];
    std::size_t len = 0;
    if (EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point, sizeof point, &len) != 1 || len != 65)
        return false;
    auto digest = sha256(std::string_view(reinterpret_cast<char*>(point), len)).substr(0, 20);
    digest[0] = static_cast<char>(static_cast<unsigned char>(digest[0]) & 0x7F);
    BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(digest.data()), 20, nullptr);
    const bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    return ok;
}

bool add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

Cert base_cert(EVP_PKEY* key, const char* common_name, std::time_t t) {
    Cert cert(X509_new());
    if (!cert) return nullptr;
    X509_set_version(cert.get(), 2);
    if (!set_serial(cert.get(), key)) return nullptr;
    ASN1_TIME_set(X509_getm_notBefore(cert.get()), t - 86'400);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()), t + 2'592'000);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

std::string pem_of(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string pem_of(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace

std::expected<TestCertificates, std::string> TestCertificates::generate() {
    const std::time_t t = std::time(nullptr);
    Key ca_key(EVP_EC_gen("P-256"));
    if (!ca_key) return std::unexpected("ca key");
    Cert ca = base_cert(ca_key.get(), "Tavrel Test CA", t);
    if (!ca) return std::unexpected("ca params");
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    if (!add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !add_ext(ca.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign") ||
        !add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash"))
        return std::unexpected("ca params");
    if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) return std::unexpected("ca cert");
    Key leaf_key(EVP_EC_gen("P-256"));
    if (!leaf_key) return std::unexpected("leaf key");
    Cert leaf = base_cert(leaf_key.get(), "localhost", t);
    if (!leaf) return std::unexpected("leaf params");
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
    if (!add_ext(leaf.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !add_ext(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !add_ext(leaf.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"))
        return std::unexpected("leaf params");
    if (X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) == 0) return std::unexpected("leaf cert");
    return TestCertificates{pem_of(ca.get()), pem_of(leaf.get()), pem_of(leaf_key.get())};
}

std::expected<servers::SharedTlsConfig, std::string> test_tls_config(const TestCertificates& certificates) {
    servers::TlsChoices choices;
    choices.tls13_suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
    choices.tls12_ciphers =
        "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305:"
        "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305";
    choices.groups = "X25519:P-256:P-384";
    return servers::server_tls_config_from_pem(certificates.leaf_pem, certificates.key_pem, {"h2", "http/1.1"},
                                               choices);
}

}  // namespace tavrel::testkit
