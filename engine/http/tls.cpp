#include "engine/http/tls.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include "core/expected.hpp"
#include "core/whole_file.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/tls_openssl.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::engine::http {

namespace {

struct FileTime {
    bool present = false;
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    auto operator<=>(const FileTime&) const = default;
};

FileTime file_time(const std::optional<std::string>& path) {
    if (!path) return {};
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return {};
    return {true, static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// A path's components as paths compare: repeated and trailing separators and "." inside the path
// do not count. ".." does: past a symbolic link, "link/../ca.pem" is another file than "ca.pem".
std::vector<std::string> path_components(const std::optional<std::string>& p) {
    std::vector<std::string> out;
    if (!p) return out;
    std::string_view rest = *p;
    if (rest.starts_with('/')) out.emplace_back("/");
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        // A leading "." stays: "./ca.pem" is not "ca.pem" as a path.
        if (!part.empty() && (part != "." || (out.empty() && !p->starts_with('/')))) out.emplace_back(part);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return out;
}

struct Key {
    std::vector<std::string> ca, cert, key;
    bool has_ca = false, has_cert = false, has_key = false;
    FileTime ca_time, cert_time, key_time;
    bool verify = true;
    AlpnChoice alpn = AlpnChoice::auto_;
    auto operator<=>(const Key&) const = default;
};

std::string openssl_reason() {
    const auto e = ERR_get_error();
    if (e == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Calls `each(name, der)` for every PEM section; false with a reason on malformed PEM.
template <class F>
std::expected<void, std::string> each_pem_section(const std::string& text, F each) {
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
            const auto e = ERR_peek_last_error();
            if (ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return {};
            }
            return std::unexpected(openssl_reason());
        }
        const bool more = each(std::string_view(name), std::string(reinterpret_cast<char*>(data), len));
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        if (!more) return {};
    }
}

const unsigned char* alpn_wire(AlpnChoice a, unsigned& len) {
    static const unsigned char both[] = "\x02h2\x08http/1.1";
    static const unsigned char h1[] = "\x08http/1.1";
    static const unsigned char h2[] = "\x02h2";
    static const unsigned char h3[] = "\x02h3";
    switch (a) {
        case AlpnChoice::auto_: len = sizeof both - 1; return both;
        case AlpnChoice::http1: len = sizeof h1 - 1; return h1;
        case AlpnChoice::http2: len = sizeof h2 - 1; return h2;
        case AlpnChoice::http3: len = sizeof h3 - 1; return h3;
        default: len = 0; return nullptr;
    }
}

Result<detail::SslCtxPtr> build_config(const TlsOptions& o, AlpnChoice alpn) {
    ERR_clear_error();
    detail::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return fail(ErrorKind::tls, fmt::format("TLS setup failed: {}", openssl_reason()));
    const int min = alpn == AlpnChoice::http3 ? TLS1_3_VERSION : TLS1_2_VERSION;
    if (SSL_CTX_set_min_proto_version(ctx.get(), min) != 1 ||
        SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1)
        return fail(ErrorKind::tls, fmt::format("TLS setup failed: {}", openssl_reason()));
    if (o.verify_tls) {
        if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
            return fail(ErrorKind::tls, fmt::format("Could not load trusted certificates: {}", openssl_reason()));
        if (o.ca_cert_path) {
            auto certs = read_pem_certificates(*o.ca_cert_path, "CA certificate");
            if (!certs) return std::unexpected(certs.error());
            X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
            for (const auto& der : *certs) {
                const auto* p = reinterpret_cast<const unsigned char*>(der.data());
                X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
                if (!x || X509_STORE_add_cert(store, x) != 1) {
                    X509_free(x);
                    return fail(ErrorKind::tls,
                                fmt::format("Could not load trusted certificates: {}", openssl_reason()));
                }
                X509_free(x);
            }
        }
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    } else {
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    }
    if (o.client_cert_path && o.client_key_path) {
        auto chain = read_pem_certificates(*o.client_cert_path, "client certificate");
        if (!chain) return std::unexpected(chain.error());
        auto key_text = read_tls_file(*o.client_key_path, "client key");
        if (!key_text) return std::unexpected(key_text.error());
        std::optional<std::string> key_der;
        auto scanned = each_pem_section(*key_text, [&](std::string_view name, std::string der) {
            if (name == "RSA PRIVATE KEY" || name == "PRIVATE KEY" || name == "EC PRIVATE KEY") {
                key_der = std::move(der);
                return false;
            }
            return true;
        });
        if (!scanned)
            return fail(ErrorKind::invalid_request,
                        fmt::format("No usable private key in '{}': {}", *o.client_key_path, scanned.error()));
        if (!key_der)
            return fail(ErrorKind::invalid_request,
                        fmt::format("No usable private key in '{}': no items found", *o.client_key_path));
        const auto* kp = reinterpret_cast<const unsigned char*>(key_der->data());
        EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &kp, static_cast<long>(key_der->size()));
        if (!pkey) return fail(ErrorKind::tls, fmt::format("Invalid client certificate or key: {}", openssl_reason()));
        bool ok = true;
        for (std::size_t i = 0; i < chain->size() && ok; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>((*chain)[i].data());
            X509* x = d2i_X509(nullptr, &p, static_cast<long>((*chain)[i].size()));
            if (!x) {
                ok = false;
                break;
            }
            ok = i == 0 ? SSL_CTX_use_certificate(ctx.get(), x) == 1 : SSL_CTX_add0_chain_cert(ctx.get(), x) == 1;
            if (i == 0 || !ok) X509_free(x);
        }
        ok = ok && SSL_CTX_use_PrivateKey(ctx.get(), pkey) == 1 && SSL_CTX_check_private_key(ctx.get()) == 1;
        EVP_PKEY_free(pkey);
        if (!ok) return fail(ErrorKind::tls, fmt::format("Invalid client certificate or key: {}", openssl_reason()));
    } else if (o.client_cert_path || o.client_key_path) {
        return fail(ErrorKind::invalid_request, "Client certificate and client key must both be set for mutual TLS");
    }
    unsigned len = 0;
    if (const auto* wire = alpn_wire(alpn, len); wire && SSL_CTX_set_alpn_protos(ctx.get(), wire, len) != 0)
        return fail(ErrorKind::tls, fmt::format("TLS setup failed: {}", openssl_reason()));
    return ctx;
}

std::string asn1_time_text(const ASN1_TIME* t) {
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    const int year = tm.tm_year + 1900;
    if (year < 0 || year > 9999) {
        BioPtr bio(BIO_new(BIO_s_mem()));
        ASN1_TIME_print(bio.get(), t);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(n));
    }
    // A GeneralizedTime may carry a fraction of a second ("...59.50Z"): kept without its trailing
    // zeros, and left out when it is zero.
    std::string fraction;
    if (ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME) {
        const std::string_view raw(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t)),
                                   static_cast<std::size_t>(ASN1_STRING_length(t)));
        if (const auto dot = raw.find('.'); dot != std::string_view::npos) {
            auto end = dot + 1;
            while (end < raw.size() && raw[end] >= '0' && raw[end] <= '9') ++end;
            fraction = raw.substr(dot + 1, end - dot - 1);
            while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
            if (!fraction.empty()) fraction.insert(0, 1, '.');
        }
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec, fraction);
}

std::string name_text(const X509_NAME* name) {
    std::string out;
    const int n = X509_NAME_entry_count(name);
    for (int i = 0; i < n; ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
        const char* sn = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
        char oid[80];
        if (!sn) {
            OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(e), 1);
            sn = oid;
        }
        unsigned char* utf8 = nullptr;
        const int len = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
        if (!out.empty()) out += ", ";
        out += sn;
        out += '=';
        if (len >= 0) out += utf8::lossy(std::string_view(reinterpret_cast<char*>(utf8), len));
        OPENSSL_free(utf8);
    }
    return out;
}

std::vector<std::string> alt_names(X509* x) {
    std::vector<std::string> out;
    int crit = 0;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, &crit, nullptr));
    if (!names) return out;  // absent, or present more than once (crit == -2)
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        auto str = [](const ASN1_STRING* s) {
            return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
        };
        switch (g->type) {
            case GEN_DNS: out.push_back(str(g->d.dNSName)); break;
            case GEN_EMAIL: out.push_back(fmt::format("RFC822Name({})", str(g->d.rfc822Name))); break;
            case GEN_URI: out.push_back(fmt::format("URI({})", str(g->d.uniformResourceIdentifier))); break;
            case GEN_IPADD: {
                const auto bytes = str(g->d.iPAddress);
                char text[INET6_ADDRSTRLEN] = {};
                if (bytes.size() == 4) inet_ntop(AF_INET, bytes.data(), text, sizeof text);
                if (bytes.size() == 16) inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
                if (text[0]) {
                    out.emplace_back(text);
                } else {
                    std::string list = "[";
                    for (std::size_t b = 0; b < bytes.size(); ++b)
                        list += (b ? ", " : "") + std::to_string(static_cast<unsigned char>(bytes[b]));
                    out.push_back(list + "]");
                }
                break;
            }
            case GEN_DIRNAME: out.push_back(fmt::format("DirectoryName({})", name_text(g->d.directoryName))); break;
            case GEN_RID: {
                char oid[80];
                OBJ_obj2txt(oid, sizeof oid, g->d.registeredID, 1);
                out.push_back(fmt::format("RegisteredID({})", oid));
                break;
            }
            case GEN_OTHERNAME: {
                char oid[80];
                OBJ_obj2txt(oid, sizeof oid, g->d.otherName->type_id, 1);
                out.push_back(fmt::format("OtherName({}, [...])", oid));
                break;
            }
            case GEN_X400: out.push_back("X400Address(<unparsed>)"); break;
            case GEN_EDIPARTY: out.push_back("EDIPartyName(<unparsed>)"); break;
            default: break;
        }
    }
    GENERAL_NAMES_free(names);
    return out;
}

std::string serial_text(X509* x) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_INTEGER(serial, &der);
    std::string out;
    if (n > 2) {
        // Skip the tag and the length octets; what follows is the content as written.
        int pos = 1;
        const unsigned char first = der[pos++];
        if (first & 0x80) pos += first & 0x7f;
        for (int i = pos; i < n; ++i) {
            if (!out.empty()) out += ':';
            out += fmt::format("{:02x}", der[i]);
        }
    }
    OPENSSL_free(der);
    return out;
}

}  // namespace

struct TlsConfigCache::Impl {
    mutable std::mutex mu;
    std::map<Key, detail::SslCtxPtr> table;
};

TlsConfigCache::TlsConfigCache() : impl_(std::make_unique<Impl>()) {}
TlsConfigCache::~TlsConfigCache() = default;
std::size_t TlsConfigCache::size() const {
    std::lock_guard lock(impl_->mu);
    return impl_->table.size();
}

namespace detail {

Result<SslCtxPtr> load_tls_config(TlsConfigCache& cache, const TlsOptions& o, AlpnChoice alpn) {
    Key key{path_components(o.ca_cert_path),
            path_components(o.client_cert_path),
            path_components(o.client_key_path),
            o.ca_cert_path.has_value(),
            o.client_cert_path.has_value(),
            o.client_key_path.has_value(),
            file_time(o.ca_cert_path),
            file_time(o.client_cert_path),
            file_time(o.client_key_path),
            o.verify_tls,
            alpn};
    auto& impl = cache.impl();
    std::lock_guard lock(impl.mu);
    if (auto it = impl.table.find(key); it != impl.table.end()) return it->second;
    auto built = build_config(o, alpn);
    if (!built) return std::unexpected(built.error());
    if (impl.table.size() > 32) impl.table.clear();
    impl.table.emplace(std::move(key), *built);
    return *built;
}

TlsFacts describe_tls_session(SSL* ssl) {
    TlsFacts f;
    switch (SSL_version(ssl)) {
        case TLS1_2_VERSION: f.version = "TLS 1.2"; break;
        case TLS1_3_VERSION: f.version = "TLS 1.3"; break;
        case 0: f.version = "unknown"; break;
        default: f.version = SSL_get_version(ssl); break;
    }
    if (const SSL_CIPHER* c = SSL_get_current_cipher(ssl)) {
        const char* name = SSL_CIPHER_standard_name(c);
        f.cipher = name ? name : SSL_CIPHER_get_name(c);
        // The registry names TLS 1.3's suites TLS_AES_128_GCM_SHA256 and so on, like the older
        // suites' "TLS_" names; they are shown as TLS13_…, as HTTP/3 connections and the TLS
        // inspection's rows show them, so that the version reads from the name.
        if ((SSL_CIPHER_get_protocol_id(c) >> 8) == 0x13 && f.cipher.starts_with("TLS_"))
            f.cipher.replace(0, 4, "TLS13_");
    }
    const unsigned char* proto = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl, &proto, &len);
    if (proto && len > 0) f.alpn = utf8::lossy(std::string_view(reinterpret_cast<const char*>(proto), len));
    if (X509* peer = SSL_get1_peer_certificate(ssl)) {
        unsigned char* der = nullptr;
        const int n = i2d_X509(peer, &der);
        if (n > 0) f.certificate = peer_certificate_facts(std::string_view(reinterpret_cast<char*>(der), n));
        OPENSSL_free(der);
        X509_free(peer);
    }
    return f;
}

EngineError tls_handshake_error(SSL* ssl, unsigned long err, const std::string& fallback, std::string_view host) {
    // The certificate check's verdict, in the words the messages' hints look for.
    struct VerifyText {
        long code;
        std::string_view text;
    };
    static constexpr VerifyText verify_table[] = {
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "invalid peer certificate: UnknownIssuer"},
        {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, "invalid peer certificate: UnknownIssuer"},
        {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, "invalid peer certificate: UnknownIssuer"},
        {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "invalid peer certificate: UnknownIssuer"},
        {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, "invalid peer certificate: UnknownIssuer"},
        {X509_V_ERR_HOSTNAME_MISMATCH, "invalid peer certificate: NotValidForName"},
        {X509_V_ERR_IP_ADDRESS_MISMATCH, "invalid peer certificate: NotValidForName"},
        {X509_V_ERR_CERT_HAS_EXPIRED, "invalid peer certificate: Expired"},
        {X509_V_ERR_CERT_NOT_YET_VALID, "invalid peer certificate: NotValidYet"},
        {X509_V_ERR_CERT_REVOKED, "invalid peer certificate: Revoked"},
        {X509_V_ERR_INVALID_PURPOSE, "invalid peer certificate: InvalidPurpose"},
        {X509_V_ERR_CERT_SIGNATURE_FAILURE, "invalid peer certificate: BadSignature"},
    };
    // Alerts and refusals of the handshake itself, by OpenSSL reason code.
    struct ReasonText {
        int reason;
        std::string_view text;
    };
    static constexpr ReasonText reason_table[] = {
        {SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED, "received fatal alert: CertificateRequired"},
        {SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE, "received fatal alert: HandshakeFailure"},
        {SSL_R_TLSV1_ALERT_PROTOCOL_VERSION, "received fatal alert: ProtocolVersion"},
        {SSL_R_UNSUPPORTED_PROTOCOL, "peer is incompatible: SupportedVersionsExtensionRequired"},
        {SSL_R_WRONG_VERSION_NUMBER, "received corrupt message of type InvalidContentType"},
        {SSL_R_SSLV3_ALERT_BAD_CERTIFICATE, "received fatal alert: BadCertificate"},
        {SSL_R_TLSV1_ALERT_UNKNOWN_CA, "received fatal alert: UnknownCA"},
        {SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL, "received fatal alert: NoApplicationProtocol"},
        {SSL_R_TLSV1_ALERT_INTERNAL_ERROR, "received fatal alert: InternalError"},
        {SSL_R_UNEXPECTED_EOF_WHILE_READING, "peer closed connection without sending TLS close_notify"},
    };
    std::string text;
    if (ssl) {
        const long verdict = SSL_get_verify_result(ssl);
        if (verdict != X509_V_OK && ERR_GET_REASON(err) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
            for (const auto& v : verify_table)
                if (v.code == verdict) text = v.text;
            if (text.empty())
                text = fmt::format("invalid peer certificate: Other({})", X509_verify_cert_error_string(verdict));
        }
    }
    if (text.empty() && err != 0) {
        for (const auto& r : reason_table)
            if (r.reason == ERR_GET_REASON(err)) text = r.text;
        if (text.empty()) {
            char buf[256];
            ERR_error_string_n(err, buf, sizeof buf);
            text = buf;
        }
    }
    if (text.empty()) text = fallback;
    return tls_failure_message(text, host);
}

std::optional<EngineError> tls_session_error(SSL* ssl, const std::error_code& ec, std::string_view host) {
    if (!ssl || ec.category().name() != std::string_view("asio.ssl")) return std::nullopt;
    return tls_handshake_error(ssl, static_cast<unsigned long>(ec.value()), ec.message(), host);
}

}  // namespace detail

Result<void> check_tls_config(TlsConfigCache& cache, const TlsOptions& options, AlpnChoice alpn) {
    auto r = detail::load_tls_config(cache, options, alpn);
    if (!r) return std::unexpected(r.error());
    return {};
}

Result<std::string> read_tls_file(const std::string& path, std::string_view label) {
    auto failed = [&](int error) {
        return fail(ErrorKind::invalid_request, fmt::format("Could not read {} file '{}': {}", label, path,
                                                            std::error_code(error, std::generic_category()).message()));
    };
    auto text = core::read_whole_file(path);
    if (!text) return failed(text.error());
    return std::move(*text);
}

Result<std::vector<std::string>> read_pem_certificates(const std::string& path, std::string_view label) {
    auto text = read_tls_file(path, label);
    if (!text) return std::unexpected(text.error());
    std::vector<std::string> out;
    auto scanned = each_pem_section(*text, [&](std::string_view name, std::string der) {
        if (name == "CERTIFICATE") out.push_back(std::move(der));
        return true;
    });
    if (!scanned)
        return fail(ErrorKind::invalid_request,
                    fmt::format("Invalid PEM in {} '{}': {}", label, path, scanned.error()));
    if (out.empty())
        return fail(ErrorKind::invalid_request,
                    fmt::format("No certificates found in {} file '{}' (expected PEM)", label, path));
    return out;
}

Result<std::string> tls_server_name(std::string_view host) {
    const std::string h(host);
    unsigned char buf[16];
    if (inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1) return h;
    // A DNS name: labels of letters, digits, "-" and "_", separated by single dots.
    bool ok = !h.empty() && h.size() <= 253 && h.front() != '.';
    std::size_t label = 0;
    for (std::size_t i = 0; ok && i < h.size(); ++i) {
        const char c = h[i];
        if (c == '.') {
            ok = label > 0;
            label = 0;
            continue;
        }
        ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        ++label;
        ok = ok && label <= 63;
    }
    if (!ok) return fail(ErrorKind::invalid_request, fmt::format("Invalid TLS server name '{}'", host));
    return h;
}

EngineError tls_failure_message(std::string_view text, std::string_view host) {
    std::string_view hint;
    auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
    if (has("UnknownIssuer") || has("unknown issuer"))
        hint =
            " The certificate is not trusted. If it comes from a corporate or private certificate authority, add "
            "that authority's certificate in Settings > Certificates (Extra CA certificate).";
    else if (has("NotValidForName") || has("not valid for name"))
        hint = " The certificate does not match the host name.";
    else if (has("Expired") || has("expired")) hint = " The certificate has expired.";
    return {fmt::format("TLS handshake with {} failed: {}.{}", host, text, hint), ErrorKind::tls};
}

std::optional<CertificateFacts> peer_certificate_facts(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) {
        ERR_clear_error();
        return std::nullopt;
    }
    CertificateFacts f;
    f.subject = name_text(X509_get_subject_name(x));
    f.issuer = name_text(X509_get_issuer_name(x));
    f.not_before = asn1_time_text(X509_get0_notBefore(x));
    f.not_after = asn1_time_text(X509_get0_notAfter(x));
    f.subject_alt_names = alt_names(x);
    f.serial = serial_text(x);
    X509_free(x);
    return f;
}

}  // namespace tavrel::engine::http

TAVREL_RECORD_INSTANTIATE(tavrel::engine::http::CertificateFacts)
TAVREL_RECORD_INSTANTIATE(tavrel::engine::http::TlsFacts)
