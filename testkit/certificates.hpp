#pragma once
// The practice servers' HTTPS: a test CA made at run time and a server certificate for
// "localhost", 127.0.0.1 and ::1 signed by it, as three PEM texts. The CA's key is dropped when
// `generate` returns, so nothing else can ever be signed by that CA. Both certificates are P-256,
// valid from a day before the moment of making to 30 days after it.
#include "core/expected.hpp"
#include <string>

#include "servers/core/tls.hpp"

namespace tavrel::testkit {

struct TestCertificates {
    std::string ca_pem;
    std::string leaf_pem;
    std::string key_pem;  // PKCS #8

    // The error names the step that failed ("ca key", "leaf cert", ...).
    static std::expected<TestCertificates, std::string> generate();
};

// TLS 1.3 and 1.2 with the practice suites and groups set explicitly, no client certificates,
// ALPN "h2" then "http/1.1".
std::expected<servers::SharedTlsConfig, std::string> test_tls_config(const TestCertificates& certificates);

}  // namespace tavrel::testkit
