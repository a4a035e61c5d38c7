#pragma once
// The TLS configuration of a server: the user's certificate and key files (PEM), or, when both
// paths are blank, a self-signed P-256 certificate for "localhost", 127.0.0.1 and ::1 made once
// per run. TLS 1.3 and 1.2, no client certificates, ALPN from the caller's list.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "workspace/model/server.hpp"

namespace tavrel::servers {

struct ServerTlsConfig;  // servers/core/tls_impl.hpp
using SharedTlsConfig = std::shared_ptr<ServerTlsConfig>;

// Relative paths are joined to `base`; errors are whole sentences naming the resolved path.
std::expected<SharedTlsConfig, std::string> server_tls_config(const workspace::ServerTls& tls,
                                                              const std::filesystem::path& base,
                                                              std::vector<std::string> alpn);

// Suites and groups set explicitly instead of the TLS library's defaults (OpenSSL's syntax:
// TLS 1.3 suites, TLS 1.2 cipher list, groups); empty texts keep the defaults.
struct TlsChoices {
    std::string tls13_suites;
    std::string tls12_ciphers;
    std::string groups;
};

// A configuration from PEM texts held in memory: every certificate block of `cert_pem` in order
// as the chain, the first private-key block (PKCS #8, PKCS #1 or SEC 1) of `key_pem`.
std::expected<SharedTlsConfig, std::string> server_tls_config_from_pem(std::string_view cert_pem,
                                                                       std::string_view key_pem,
                                                                       std::vector<std::string> alpn,
                                                                       const TlsChoices& choices = {});

// The file's bytes, at most 1 MiB; `label` is "certificate" or "key".
std::expected<std::string, std::string> read_tls_file(const std::filesystem::path& path, std::string_view label);

struct SelfSignedIdentity {
    std::string key_der;   // PKCS #8
    std::string cert_der;  // empty when creating it failed
    std::string error;     // why it failed
};
// Made on the first call, then the same for the rest of the process.
const SelfSignedIdentity& self_signed_identity();

// The ALPN protocols of a kind's TLS servers, in order of preference.
std::vector<std::string> alpn_for(workspace::ServerKind kind);

}  // namespace tavrel::servers
