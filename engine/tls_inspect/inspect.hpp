#pragma once
// TLS inspection: one full handshake with a server (TLS 1.3 and 1.2 offered, ALPN "h2" and
// "http/1.1") that reports the negotiated version, suite, group and protocol, the chain the
// server sent with its trust verdict and name check, the OCSP staple, and then probes, each a
// fresh connection, which protocol versions (1.3 down to 1.0) and which of nine modern suites the
// server accepts when each is offered alone. Findings are listed with a level.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "core/task.hpp"
#include "engine/http/error.hpp"
#include "engine/http/proxy.hpp"
#include "engine/tls_inspect/cert_info.hpp"
#include "engine/tls_inspect/warning.hpp"

namespace tavrel::engine::tls_inspect {

struct InspectionOptions {
    http::ProxyConfig proxy;
    std::optional<std::string> sni;           // sent instead of the host when not blank
    std::optional<std::string> ca_cert_path;  // extra trusted roots (PEM)
    std::chrono::milliseconds connect_timeout{30000};
    std::chrono::milliseconds probe_timeout{5000};
    std::chrono::milliseconds budget{45000};  // no probe starts after this, counted from the start
    unsigned probe_concurrency = 4;
    bool probe = true;
};

struct TlsVersionCheck {
    std::string version;            // "TLS 1.3" ... "TLS 1.0"
    std::optional<bool> supported;  // none: not tested
    std::optional<std::string> detail;

    static constexpr std::string_view record_name = "VersionSupport";
    static constexpr auto fields() {
        using V = TlsVersionCheck;
        return std::tuple{rec::field("version", &V::version), rec::field("supported", &V::supported),
                          rec::field("detail", &V::detail)};
    }
    bool operator==(const TlsVersionCheck&) const = default;
};

struct CipherCheck {
    std::string name;     // "TLS13_AES_256_GCM_SHA384", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", ...
    std::string version;  // "TLS 1.3" or "TLS 1.2"
    std::optional<bool> accepted;
    bool forward_secrecy = false;
    std::optional<std::string> detail;

    static constexpr std::string_view record_name = "CipherProbe";
    static constexpr auto fields() {
        using C = CipherCheck;
        return std::tuple{rec::field("name", &C::name), rec::field("version", &C::version),
                          rec::field("accepted", &C::accepted), rec::field("forwardSecrecy", &C::forward_secrecy),
                          rec::field("detail", &C::detail)};
    }
    bool operator==(const CipherCheck&) const = default;
};

struct TlsInspection {
    std::string host;
    std::uint16_t port = 0;
    std::string server_name;
    std::string remote_addr;
    std::optional<std::string> proxy;  // "host:port", never credentials
    std::string version;
    std::string cipher;
    std::optional<std::string> key_exchange;
    std::optional<std::string> alpn;
    bool trusted = false;
    std::optional<std::string> trust_error;
    bool hostname_matches = false;
    bool ocsp_stapled = false;
    std::vector<CertificateFacts> chain;
    std::vector<TlsVersionCheck> versions;
    std::vector<CipherCheck> ciphers;
    std::vector<ToolWarning> warnings;
    double handshake_ms = 0;
    double duration_ms = 0;

    static constexpr std::string_view record_name = "TlsInspection";
    static constexpr auto fields() {
        using T = TlsInspection;
        return std::tuple{rec::field("host", &T::host),
                          rec::field("port", &T::port),
                          rec::field("serverName", &T::server_name),
                          rec::field("remoteAddr", &T::remote_addr),
                          rec::field("proxy", &T::proxy),
                          rec::field("version", &T::version),
                          rec::field("cipher", &T::cipher),
                          rec::field("keyExchange", &T::key_exchange),
                          rec::field("alpn", &T::alpn),
                          rec::field("trusted", &T::trusted),
                          rec::field("trustError", &T::trust_error),
                          rec::field("hostnameMatches", &T::hostname_matches),
                          rec::field("ocspStapled", &T::ocsp_stapled),
                          rec::field("chain", &T::chain),
                          rec::field("versions", &T::versions),
                          rec::field("ciphers", &T::ciphers),
                          rec::field("warnings", &T::warnings),
                          rec::field("handshakeMs", &T::handshake_ms),
                          rec::field("durationMs", &T::duration_ms)};
    }
};

// The inspection of `target` (a host, "host:port" or URL; its port wins over `port`, then 443).
// Dropping the task closes every connection it holds.
core::Task<http::Result<TlsInspection>> inspect_tls(std::string target, std::uint16_t port, InspectionOptions options);

// The findings about a finished inspection (its `warnings` not read), sorted by level.
std::vector<ToolWarning> tls_findings(const TlsInspection& inspection);

// "No answer within 5s", "No answer within 1250ms".
std::string no_answer_text(std::chrono::nanoseconds limit);

// The version rows without a probe: TLS 1.3 and 1.2 "Not tested" (probes off), and TLS 1.1 and 1.0,
// which are never probed, with a fixed note.
std::vector<TlsVersionCheck> untested_versions();
std::vector<TlsVersionCheck> legacy_version_rows();

}  // namespace tavrel::engine::tls_inspect

TAVREL_RECORD_EXTERN(tavrel::engine::tls_inspect::TlsVersionCheck)
TAVREL_RECORD_EXTERN(tavrel::engine::tls_inspect::CipherCheck)
TAVREL_RECORD_EXTERN(tavrel::engine::tls_inspect::TlsInspection)
