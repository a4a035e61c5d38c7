// Server TLS: the self-signed certificate and ALPN as openssl s_client sees them, the handshake
// entries, and the messages for unusable certificate and key files.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "servers/core/tls.hpp"
#include "servers/tests/mock_peer.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::servers {
namespace {

using testing::MockPeer;
using testing::run;

std::string s_client(const std::string& url, std::string_view alpn) {
    const auto hostport = url.substr(url.find("://") + 3);
    return fmt::format("echo | openssl s_client -connect {} {} -servername localhost 2>/dev/null", hostport,
                       alpn.empty() ? std::string() : fmt::format("-alpn {}", alpn));
}

TEST(ServerTls, SelfSignedCertificateAndAlpnAsTheClientSeesThem) {
    auto def = testing::http_mock({});
    def.tls.enabled = true;
    MockPeer a, b;
    a.start_or_fail(def);
    b.start_or_fail(def);
    EXPECT_TRUE(a.url().starts_with("https://127.0.0.1:"));
    const auto h2 = run(s_client(a.url(), "h2,http/1.1")).text;
    EXPECT_NE(h2.find("ALPN protocol: h2"), std::string::npos) << h2;
    const auto h1 = run(s_client(a.url(), "http/1.1")).text;
    EXPECT_NE(h1.find("ALPN protocol: http/1.1"), std::string::npos) << h1;
    const auto cert = [](const std::string& url) {
        return run(s_client(url, "") + " | openssl x509 -noout -subject -ext subjectAltName -fingerprint").text;
    };
    const auto first = cert(a.url());
    EXPECT_NE(first.find("CN = Tavrel local server"), std::string::npos) << first;
    EXPECT_NE(first.find("DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1"), std::string::npos)
        << first;
    // Every server of the run presents the same certificate.
    EXPECT_EQ(first, cert(b.url()));
}

TEST(ServerTls, APlainClientOnATlsServerIsAHandshakeError) {
    auto def = testing::http_mock({});
    def.tls.enabled = true;
    MockPeer peer;
    peer.start_or_fail(def);
    const auto plain = "http://" + peer.url().substr(8);
    run("curl -s --max-time 5 '" + plain + "/'");
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].summary.starts_with("TLS handshake failed: ")) << errors[0].summary;
    EXPECT_EQ(errors[0].conn, 1u);
    EXPECT_EQ(peer.server().stats().errors, 1u);
}

TEST(ServerTls, FilesAreCheckedWithMessagesNamingThem) {
    testsupport::TempDir dir("tavrel-servers-tls");
    const auto d = dir.path;
    ASSERT_EQ(run(fmt::format("cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                              "-keyout key.pem -out cert.pem -subj /CN=test -days 2 2>/dev/null && "
                              "openssl ecparam -name prime256v1 -genkey -noout -out other.pem 2>/dev/null",
                              d.string()))
                  .status,
              0);
    std::ofstream(d / "big.pem") << std::string(1'048'577, 'a');
    std::ofstream(d / "exact.pem") << std::string(1'048'576, 'a');
    std::filesystem::create_directory(d / "folder");
    struct Case {
        std::string cert, key, message;  // message: "" when the configuration is built
    };
    const auto p = [&](std::string_view name) { return (d / name).string(); };
    const Case cases[] = {
        {" cert.pem ", "key.pem", ""},
        {p("cert.pem"), p("key.pem"), ""},
        {"cert.pem", "", "Set both the certificate and the key file (or neither for a self-signed one)"},
        {"cert.pem", "folder", fmt::format("The key '{}' is not a regular file", p("folder"))},
        {"big.pem", "key.pem", fmt::format("The certificate '{}' is larger than 1 MB", p("big.pem"))},
        {"exact.pem", "key.pem", fmt::format("No certificate in '{}' (expected PEM)", p("exact.pem"))},
        {"key.pem", "key.pem", fmt::format("No certificate in '{}' (expected PEM)", p("key.pem"))},
        {"missing.pem", "key.pem",
         fmt::format("Could not read certificate '{}': No such file or directory", p("missing.pem"))},
        {"cert.pem", "other.pem", "Certificate and key don't match: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert + " / " + c.key);
        workspace::ServerTls tls;
        tls.enabled = true;
        tls.cert_path = c.cert;
        tls.key_path = c.key;
        auto r = server_tls_config(tls, d, {"h2", "http/1.1"});
        if (c.message.empty()) {
            EXPECT_TRUE(r.has_value()) << r.error();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
        }
    }
    workspace::ServerTls tls;
    tls.cert_path = p("cert.pem");
    tls.key_path = p("cert.pem");
    auto no_key = server_tls_config(tls, d, {});
    ASSERT_FALSE(no_key);
    EXPECT_TRUE(no_key.error().starts_with(fmt::format("No usable private key in '{}': ", p("cert.pem"))))
        << no_key.error();
}

// A section that is well-formed PEM but whose contents are no certificate or key is not the PEM
// reader's fault: the key file is still read (its own errors come first), then the TLS set-up
// refuses the pair.
TEST(ServerTls, SectionsThatDoNotDecodeAreRefusedByTheTlsSetUp) {
    testsupport::TempDir dir("tavrel-servers-tls-der");
    const auto d = dir.path;
    ASSERT_EQ(run(fmt::format("cd '{}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                              "-keyout key.pem -out cert.pem -subj /CN=test -days 2 2>/dev/null",
                              d.string()))
                  .status,
              0);
    std::ofstream(d / "junk-cert.pem") << "-----BEGIN CERTIFICATE-----\nAAECAwQF\n-----END CERTIFICATE-----\n";
    std::ofstream(d / "junk-key.pem") << "-----BEGIN PRIVATE KEY-----\nAAECAwQF\n-----END PRIVATE KEY-----\n";
    const auto p = [&](std::string_view name) { return (d / name).string(); };
    struct Case {
        std::string cert, key, message;
    };
    const Case cases[] = {
        {"junk-cert.pem", "key.pem", "Certificate and key don't match: "},
        {"junk-cert.pem", "missing.pem",
         fmt::format("Could not read key '{}': No such file or directory", p("missing.pem"))},
        {"cert.pem", "junk-key.pem", "Certificate and key don't match: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert + " / " + c.key);
        auto def = testing::http_mock({});
        def.tls.enabled = true;
        def.tls.cert_path = p(c.cert);
        def.tls.key_path = p(c.key);
        MockPeer peer;
        ASSERT_FALSE(peer.start(def));
        EXPECT_TRUE(peer.error().starts_with(c.message)) << peer.error();
        // The TLS library's reason follows the colon.
        if (c.message.ends_with(": ")) EXPECT_GT(peer.error().size(), c.message.size()) << peer.error();
    }
}

}  // namespace
}  // namespace tavrel::servers
