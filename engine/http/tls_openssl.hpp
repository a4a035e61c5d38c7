#pragma once
// Internal to the HTTP client's .cpp files: the OpenSSL side of the TLS configuration.
// Never include from a public header.
#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <system_error>
#include <string>

#include "engine/http/tls.hpp"

namespace tavrel::engine::http::detail {

using SslCtxPtr = std::shared_ptr<SSL_CTX>;

// The shared client configuration for these options and ALPN offer, built once per key.
Result<SslCtxPtr> load_tls_config(TlsConfigCache& cache, const TlsOptions& options, AlpnChoice alpn);

// The facts of an established session.
TlsFacts describe_tls_session(SSL* ssl);

// The handshake failure as a sentence: the verify result, the alert or the OpenSSL reason mapped
// through one table, then tls_failure_message. `fallback` is the I/O error's text.
EngineError tls_handshake_error(SSL* ssl, unsigned long openssl_error, const std::string& fallback,
                                std::string_view host);

// A TLS error met while reading or writing an established session, as the handshake's message;
// none for an error that is not TLS's own.
std::optional<EngineError> tls_session_error(SSL* ssl, const std::error_code& ec, std::string_view host);

}  // namespace tavrel::engine::http::detail
