#pragma once
// The TLS client side of every encrypted connection: the file settings, the ALPN offer, the shared
// cache of built client configurations, the server-name check, the facts of an established
// session and the messages of a failed handshake. OpenSSL stays in tls.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "engine/http/error.hpp"

namespace tavrel::engine::http {

struct TlsOptions {
    std::optional<std::string> ca_cert_path;      // extra trusted roots (PEM)
    std::optional<std::string> client_cert_path;  // client chain for mutual TLS (PEM)
    std::optional<std::string> client_key_path;   // its private key (PEM)
    bool verify_tls = true;                       // false accepts any server certificate
    bool operator==(const TlsOptions&) const = default;
};

// The ALPN protocols a handshake offers; 0 to 2 coincide with the HTTP version preference.
enum class AlpnChoice : std::uint8_t {
    auto_,    // "h2", "http/1.1"
    http1,    // "http/1.1"
    http2,    // "h2"
    no_alpn,  // none
    http3,    // "h3", TLS 1.3 only
};

struct CertificateFacts {
    std::string subject;
    std::string issuer;
    std::string not_before;  // RFC 3339 UTC
    std::string not_after;
    std::vector<std::string> subject_alt_names;
    std::string serial;  // "0a:1f:c3"

    static constexpr std::string_view record_name = "CertificateFacts";
    static constexpr auto fields() {
        using C = CertificateFacts;
        return std::tuple{rec::field("subject", &C::subject),
                          rec::field("issuer", &C::issuer),
                          rec::field("notBefore", &C::not_before),
                          rec::field("notAfter", &C::not_after),
                          rec::field("subjectAltNames", &C::subject_alt_names),
                          rec::field("serial", &C::serial)};
    }
    bool operator==(const CertificateFacts&) const = default;
};

struct TlsFacts {
    std::string version;                          // "TLS 1.2", "TLS 1.3", "unknown"
    std::string cipher;                           // "TLS13_AES_128_GCM_SHA256"; empty when none
    std::optional<std::string> alpn;              // "h2", "http/1.1"
    std::optional<CertificateFacts> certificate;  // the leaf the server sent

    static constexpr std::string_view record_name = "TlsFacts";
    static constexpr auto fields() {
        using rec::Omit;
        using T = TlsFacts;
        return std::tuple{rec::field("version", &T::version), rec::field("cipher", &T::cipher),
                          rec::field("alpn", &T::alpn, Omit::when_default),
                          rec::field("certificate", &T::certificate, Omit::when_default)};
    }
    bool operator==(const TlsFacts&) const = default;
};

// Built client configurations keyed by the three paths with their modification times,
// verify_tls and the ALPN offer; one lock held across a build so equal keys build once. A
// replaced certificate file gets a fresh configuration at the next connect. Past 32 entries the
// cache is emptied before the next insert.
class TlsConfigCache {
public:
    TlsConfigCache();
    ~TlsConfigCache();
    TlsConfigCache(const TlsConfigCache&) = delete;
    TlsConfigCache& operator=(const TlsConfigCache&) = delete;
    std::size_t size() const;

    struct Impl;  // the table and its lock; defined in tls.cpp
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Builds (or finds) the client configuration and only reports errors: the handshake code in
// transport.cpp fetches the configuration itself. Useful to report a bad file before connecting.
Result<void> check_tls_config(TlsConfigCache& cache, const TlsOptions& options, AlpnChoice alpn);

// "Could not read {label} file '{path}': {reason}", kind invalidRequest.
Result<std::string> read_tls_file(const std::string& path, std::string_view label);
// Every CERTIFICATE section of a PEM file, in DER, in file order.
Result<std::vector<std::string>> read_pem_certificates(const std::string& path, std::string_view label);

// The host as the TLS server name: an IP literal (without brackets) or a DNS name;
// "Invalid TLS server name '{}'" (invalidRequest) otherwise.
Result<std::string> tls_server_name(std::string_view host);

// "TLS handshake with {host} failed: {text}.{hint}", kind tls; the hint names an untrusted issuer,
// a name mismatch or an expired certificate, found by substring in `error_text`.
EngineError tls_failure_message(std::string_view error_text, std::string_view host);

// The leaf certificate's facts from its DER bytes; none when it does not parse.
std::optional<CertificateFacts> peer_certificate_facts(std::string_view der);

}  // namespace tavrel::engine::http

TAVREL_RECORD_EXTERN(tavrel::engine::http::CertificateFacts)
TAVREL_RECORD_EXTERN(tavrel::engine::http::TlsFacts)
