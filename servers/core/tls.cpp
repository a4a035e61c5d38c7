#include "servers/core/tls.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/text/trim.hpp"
#include "servers/core/limits.hpp"
#include "servers/core/tls_impl.hpp"

namespace tavrel::servers {

namespace {

std::string openssl_error_text() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

struct Section {
    std::string name;
    std::string der;
};

// Every PEM section of `text`, or the reader's error text for a malformed one.
std::expected<std::vector<Section>, std::string> pem_sections(const std::string& text) {
    std::vector<Section> out;
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
            const unsigned long err = ERR_peek_last_error();
            if (ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                break;
            }
            BIO_free(bio);
            return std::unexpected(openssl_error_text());
        }
        out.push_back(Section{name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(len))});
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    BIO_free(bio);
    return out;
}

std::filesystem::path resolve(std::string_view path, const std::filesystem::path& base) {
    if (path.starts_with('/')) return std::filesystem::path(std::string(path));
    return base / std::string(path);
}

int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                void* arg) {
    const auto* wire = static_cast<const std::string*>(arg);
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outlen, reinterpret_cast<const unsigned char*>(wire->data()),
                              static_cast<unsigned>(wire->size()), in, inlen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

SelfSignedIdentity make_identity() {
    SelfSignedIdentity id;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    auto fail = [&](std::string why) {
        id.error = std::move(why);
        id.cert_der.clear();
        if (cert) X509_free(cert);
        if (key) EVP_PKEY_free(key);
        return id;
    };
    if (!key || !cert) return fail(openssl_error_text());
    X509_set_version(cert, 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return fail(openssl_error_text());
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    ASN1_TIME_set_string(X509_getm_notBefore(cert), "19750101000000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(cert), "40960101000000Z");
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tavrel local server"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
    if (!san) return fail(openssl_error_text());
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    if (X509_sign(cert, key, EVP_sha256()) == 0) return fail(openssl_error_text());
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    if (n <= 0) return fail(openssl_error_text());
    id.cert_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    der = nullptr;
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    if (!p8) return fail(openssl_error_text());
    n = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (n <= 0) return fail(openssl_error_text());
    id.key_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    X509_free(cert);
    EVP_PKEY_free(key);
    return id;
}

}  // namespace

const SelfSignedIdentity& self_signed_identity() {
    static std::once_flag once;
    static SelfSignedIdentity identity;
    std::call_once(once, [] { identity = make_identity(); });
    return identity;
}

std::vector<std::string> alpn_for(workspace::ServerKind kind) {
    using K = workspace::ServerKind;
    switch (kind) {
        case K::http:
        case K::sse:
        case K::mcp: return {"h2", "http/1.1"};
        case K::websocket:
        case K::socketio: return {"http/1.1"};
        default: return {};
    }
}

std::expected<std::string, std::string> read_tls_file(const std::filesystem::path& path, std::string_view label) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) return std::unexpected(fmt::format("Could not read {} '{}': {}", label, path.string(), ec.message()));
    if (!std::filesystem::is_regular_file(status))
        return std::unexpected(fmt::format("The {} '{}' is not a regular file", label, path.string()));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected(
            fmt::format("Could not read {} '{}': {}", label, path.string(), std::generic_category().message(errno)));
    std::string bytes(limits::tls_file_bytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad())
        return std::unexpected(
            fmt::format("Could not read {} '{}': {}", label, path.string(), std::generic_category().message(errno)));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > limits::tls_file_bytes)
        return std::unexpected(fmt::format("The {} '{}' is larger than 1 MB", label, path.string()));
    return bytes;
}

namespace {
// `refused`: why the chain or the key did not decode, which the TLS set-up reports as theirs.
std::expected<SharedTlsConfig, std::string> finish_config(std::vector<X509*>& chain, EVP_PKEY*& key,
                                                          std::vector<std::string> alpn, const TlsChoices& choices,
                                                          std::optional<std::string> refused = std::nullopt);
}  // namespace

std::expected<SharedTlsConfig, std::string> server_tls_config(const workspace::ServerTls& tls,
                                                              const std::filesystem::path& base,
                                                              std::vector<std::string> alpn) {
    const auto cert_path = core::text::trim(tls.cert_path);
    const auto key_path = core::text::trim(tls.key_path);
    std::vector<X509*> chain;
    EVP_PKEY* key = nullptr;
    auto free_all = [&] {
        for (auto* c : chain) X509_free(c);
        chain.clear();
        if (key) EVP_PKEY_free(key);
        key = nullptr;
    };
    if (cert_path.empty() && key_path.empty()) {
        const auto& id = self_signed_identity();
        if (id.cert_der.empty()) return std::unexpected("Could not create a self-signed certificate: " + id.error);
        const auto* p = reinterpret_cast<const unsigned char*>(id.cert_der.data());
        chain.push_back(d2i_X509(nullptr, &p, static_cast<long>(id.cert_der.size())));
        p = reinterpret_cast<const unsigned char*>(id.key_der.data());
        key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(id.key_der.size()));
    } else if (cert_path.empty() || key_path.empty()) {
        return std::unexpected("Set both the certificate and the key file (or neither for a self-signed one)");
    } else {
        const auto cert_file = resolve(cert_path, base);
        auto cert_bytes = read_tls_file(cert_file, "certificate");
        if (!cert_bytes) return std::unexpected(cert_bytes.error());
        auto sections = pem_sections(*cert_bytes);
        if (!sections)
            return std::unexpected(fmt::format("Invalid PEM in '{}': {}", cert_file.string(), sections.error()));
        // A certificate section whose contents do not decode is the TLS set-up's to refuse, once
        // the key has been read.
        std::optional<std::string> refused;
        std::size_t certificates = 0;
        for (const auto& s : *sections) {
            if (s.name != "CERTIFICATE" && s.name != "X509 CERTIFICATE" && s.name != "TRUSTED CERTIFICATE") continue;
            ++certificates;
            const auto* p = reinterpret_cast<const unsigned char*>(s.der.data());
            X509* c = d2i_X509(nullptr, &p, static_cast<long>(s.der.size()));
            if (c) chain.push_back(c);
            else if (auto text = openssl_error_text(); !refused) refused = std::move(text);
        }
        if (certificates == 0)
            return std::unexpected(fmt::format("No certificate in '{}' (expected PEM)", cert_file.string()));
        const auto key_file = resolve(key_path, base);
        auto key_bytes = read_tls_file(key_file, "key");
        if (!key_bytes) {
            free_all();
            return std::unexpected(key_bytes.error());
        }
        auto key_sections = pem_sections(*key_bytes);
        std::string why = key_sections ? "no private key section" : key_sections.error();
        bool key_section = false;
        if (key_sections) {
            for (const auto& s : *key_sections) {
                if (s.name != "PRIVATE KEY" && s.name != "RSA PRIVATE KEY" && s.name != "EC PRIVATE KEY") continue;
                key_section = true;
                const auto* p = reinterpret_cast<const unsigned char*>(s.der.data());
                key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(s.der.size()));
                // A key section whose contents do not decode is a key type the TLS set-up refuses.
                if (!key)
                    if (auto text = openssl_error_text(); !refused) refused = std::move(text);
                break;
            }
        }
        if (!key_section) {
            free_all();
            return std::unexpected(fmt::format("No usable private key in '{}': {}", key_file.string(), why));
        }
        return finish_config(chain, key, std::move(alpn), {}, std::move(refused));
    }
    return finish_config(chain, key, std::move(alpn), {});
}

namespace {

// Takes over `chain` and `key` (freed whatever the outcome).
std::expected<SharedTlsConfig, std::string> finish_config(std::vector<X509*>& chain, EVP_PKEY*& key,
                                                          std::vector<std::string> alpn, const TlsChoices& choices,
                                                          std::optional<std::string> refused) {
    auto free_all = [&] {
        for (auto* c : chain) X509_free(c);
        chain.clear();
        if (key) EVP_PKEY_free(key);
        key = nullptr;
    };
    auto config = std::make_shared<ServerTlsConfig>();
    SSL_CTX* ctx = config->context.native_handle();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        (!choices.tls13_suites.empty() && SSL_CTX_set_ciphersuites(ctx, choices.tls13_suites.c_str()) != 1) ||
        (!choices.tls12_ciphers.empty() && SSL_CTX_set_cipher_list(ctx, choices.tls12_ciphers.c_str()) != 1) ||
        (!choices.groups.empty() && SSL_CTX_set1_groups_list(ctx, choices.groups.c_str()) != 1)) {
        free_all();
        return std::unexpected("TLS setup failed: " + openssl_error_text());
    }
    if (!choices.tls12_ciphers.empty()) SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    if (refused) {
        free_all();
        return std::unexpected("Certificate and key don't match: " + *refused);
    }
    bool ok = SSL_CTX_use_certificate(ctx, chain.front()) == 1;
    for (std::size_t i = 1; ok && i < chain.size(); ++i) {
        ok = SSL_CTX_add1_chain_cert(ctx, chain[i]) == 1;
    }
    ok = ok && SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    free_all();
    if (!ok) return std::unexpected("Certificate and key don't match: " + openssl_error_text());
    for (const auto& p : alpn) {
        if (p.empty() || p.size() > 255) continue;
        config->alpn_wire.push_back(static_cast<char>(p.size()));
        config->alpn_wire += p;
    }
    if (!config->alpn_wire.empty()) SSL_CTX_set_alpn_select_cb(ctx, select_alpn, &config->alpn_wire);
    return config;
}

}  // namespace

std::expected<SharedTlsConfig, std::string> server_tls_config_from_pem(std::string_view cert_pem,
                                                                       std::string_view key_pem,
                                                                       std::vector<std::string> alpn,
                                                                       const TlsChoices& choices) {
    std::vector<X509*> chain;
    EVP_PKEY* key = nullptr;
    auto sections = pem_sections(std::string(cert_pem));
    if (!sections) return std::unexpected("Invalid certificate PEM: " + sections.error());
    for (const auto& s : *sections) {
        if (s.name != "CERTIFICATE") continue;
        const auto* p = reinterpret_cast<const unsigned char*>(s.der.data());
        X509* c = d2i_X509(nullptr, &p, static_cast<long>(s.der.size()));
        if (!c) {
            for (auto* x : chain) X509_free(x);
            return std::unexpected("Invalid certificate PEM: " + openssl_error_text());
        }
        chain.push_back(c);
    }
    if (chain.empty()) return std::unexpected("No certificate in the PEM text");
    auto key_sections = pem_sections(std::string(key_pem));
    if (key_sections) {
        for (const auto& s : *key_sections) {
            if (s.name != "PRIVATE KEY" && s.name != "RSA PRIVATE KEY" && s.name != "EC PRIVATE KEY") continue;
            const auto* p = reinterpret_cast<const unsigned char*>(s.der.data());
            key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(s.der.size()));
            if (key) break;
        }
    }
    if (!key) {
        for (auto* x : chain) X509_free(x);
        return std::unexpected("No usable private key in the PEM text");
    }
    return finish_config(chain, key, std::move(alpn), choices);
}

}  // namespace tavrel::servers
