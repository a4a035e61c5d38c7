// Start-up, connections and TLS of the practice server, seen by curl, openssl and nghttp.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/json.hpp"
#include "testkit/router.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::fetch;
using testing::PracticePeer;
using testing::run;
using testing::shell_quote;

// The server binds the socket address it is given; only the system refuses one.
TEST(PracticeServer, BindsTheAddressItIsGiven) {
    core::Runtime rt(1, 1);
    // An address of no interface here: refused by the system (unless it lets any address be bound).
    auto absent = testing::run_on(rt, TestServer::bind(testing::endpoint("192.0.2.1"), nullptr));
    if (absent) EXPECT_EQ(absent->addr().address().to_string(), "192.0.2.1");
    else
        EXPECT_EQ(absent.error(),
                  "bind test server: " +
                      boost::system::error_code(EADDRNOTAVAIL, boost::system::system_category()).message());
    for (const std::string address : {"127.0.0.1", "127.0.0.2", "::1"}) {
        SCOPED_TRACE(address);
        auto r = testing::run_on(rt, TestServer::bind(testing::endpoint(address), nullptr));
        if (!r && address == "::1") continue;  // a machine without IPv6 loopback
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->addr().address().to_string(), address);
        EXPECT_NE(r->addr().port(), 0);
        const auto json = run("curl -sS --max-time 30 " + shell_quote(r->base_url() + "/json")).text;
        EXPECT_EQ(json.size(), 122u) << r->base_url();
    }
    // A port in use is the system's reason.
    auto first = testing::run_on(rt, TestServer::bind(testing::endpoint(), nullptr));
    ASSERT_TRUE(first);
    auto second = testing::run_on(rt, TestServer::bind(testing::endpoint("127.0.0.1", first->addr().port()), nullptr));
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("bind test server: ")) << second.error();
    rt.stop();
}

// The listener is bound before the TLS settings are made: with both at fault, the port is told.
TEST(PracticeServer, BindsBeforeMakingItsTlsSettings) {
    core::Runtime rt(1, 1);
    TestCertificates broken;
    broken.leaf_pem = "not a certificate";
    broken.key_pem = "not a key";
    auto first = testing::run_on(rt, TestServer::bind(testing::endpoint(), nullptr));
    ASSERT_TRUE(first) << first.error();
    auto taken = testing::run_on(rt, TestServer::bind(testing::endpoint("127.0.0.1", first->addr().port()), &broken));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(),
              "bind test server: " + boost::system::error_code(EADDRINUSE, boost::system::system_category()).message());
    auto free = testing::run_on(rt, TestServer::bind(testing::endpoint(), &broken));
    ASSERT_FALSE(free);
    EXPECT_TRUE(free.error().starts_with("bind test server: ")) << free.error();
    EXPECT_NE(free.error(), taken.error());
    rt.stop();
}

TEST(PracticeServer, EachServerHasItsOwnPortAndState) {
    PracticePeer a, b;
    EXPECT_NE(a.server().addr().port(), b.server().addr().port());
    const auto token =
        Json::parse(run(a.curl() +
                        "-d grant_type=client_credentials -d client_id=demo-tenant -d client_secret=lamp-hollow " +
                        a.url("/oauth/token"))
                        .text)["access_token"]
            .get<std::string>();
    EXPECT_EQ(token, "access-0");
    EXPECT_EQ(fetch(a, "-H 'Authorization: Bearer " + token + "'", a.url("/oauth/protected")).status, 200);
    EXPECT_EQ(fetch(b, "-H 'Authorization: Bearer " + token + "'", b.url("/oauth/protected")).status, 401);
}

TEST(PracticeServer, DroppedServerRefusesNewConnections) {
    PracticePeer peer;
    const auto url = peer.url("/json");
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' " + url).text, "200");
    peer.drop_server();
    // Closing the listener runs on the runtime; curl fails to connect (exit 7) once it has.
    int status = 0;
    for (int i = 0; i < 200 && status != 7; ++i) status = run("curl -s -o /dev/null --max-time 30 " + url).status;
    EXPECT_EQ(status, 7);
}

// A program started while the server runs does not hold its listener: `ss` lists the test
// program alone as the port's owner, not itself or its shell.
TEST(PracticeServer, ProgramsStartedMeanwhileDoNotInheritTheListener) {
    PracticePeer peer;
    const auto owners = run("ss -Htlnp 'sport = :" + std::to_string(peer.server().addr().port()) + "'").text;
    EXPECT_NE(owners.find("tavrel_testkit"), std::string::npos) << owners;
    EXPECT_EQ(owners.find("\"ss\""), std::string::npos) << owners;
    EXPECT_EQ(owners.find("\"sh\""), std::string::npos) << owners;
}

TEST(PracticeServer, Http2SettingsAsAdvertised) {
    PracticePeer peer;
    const auto out = run("nghttp -v " + peer.url("/json") + " 2>&1").text;
    for (const std::string line :
         {"[SETTINGS_MAX_CONCURRENT_STREAMS(0x03):200]", "[SETTINGS_INITIAL_WINDOW_SIZE(0x04):1048576]",
          "[SETTINGS_MAX_HEADER_LIST_SIZE(0x06):16384]"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("ENABLE_CONNECT_PROTOCOL"), std::string::npos);
}

TEST(PracticeServer, CertificatesCarryTheirFields) {
    auto made = TestCertificates::generate();
    ASSERT_TRUE(made) << made.error();
    auto other = TestCertificates::generate();
    ASSERT_TRUE(other);
    testsupport::TempDir dir("tavrel-testkit-certs");
    const auto write = [&](std::string name, const std::string& text) {
        std::ofstream(dir.path / name) << text;
        return (dir.path / name).string();
    };
    const auto ca = write("ca.pem", made->ca_pem), leaf = write("leaf.pem", made->leaf_pem),
               key = write("key.pem", made->key_pem), other_ca = write("other.pem", other->ca_pem);
    EXPECT_EQ(run("openssl verify -CAfile " + ca + " " + leaf).status, 0);
    EXPECT_NE(run("openssl verify -CAfile " + other_ca + " " + leaf + " 2>/dev/null").status, 0);
    const auto ca_text = run("openssl x509 -noout -text -in " + ca).text;
    for (const std::string part :
         {"Issuer: CN = Tavrel Test CA", "Subject: CN = Tavrel Test CA", "ecdsa-with-SHA256", "NIST CURVE: P-256",
          "X509v3 Basic Constraints: critical\n                CA:TRUE\n",
          "X509v3 Key Usage: critical\n                Digital Signature, Certificate Sign, CRL Sign",
          "X509v3 Subject Key Identifier"})
        EXPECT_NE(ca_text.find(part), std::string::npos) << part << "\n" << ca_text;
    const auto leaf_text = run("openssl x509 -noout -text -in " + leaf).text;
    for (const std::string part : {"Issuer: CN = Tavrel Test CA", "Subject: CN = localhost",
                                   "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment",
                                   "X509v3 Extended Key Usage: \n                TLS Web Server Authentication",
                                   "DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1"})
        EXPECT_NE(leaf_text.find(part), std::string::npos) << part << "\n" << leaf_text;
    EXPECT_EQ(leaf_text.find("Basic Constraints"), std::string::npos);
    EXPECT_EQ(leaf_text.find("Authority Key Identifier"), std::string::npos);
    // Serial: the first 20 bytes of SHA-256 over the public point, top bit cleared; as an integer
    // it loses its leading zero bytes (one key in 128 gives a first byte of zero).
    const auto serial = run("openssl x509 -noout -serial -in " + leaf + " | cut -d= -f2").text;
    const auto point_hash =
        run("openssl pkey -in " + key + " -pubout -outform DER | tail -c 65 | sha256sum | cut -c1-40").text;
    std::string expected = point_hash.substr(0, 40);
    const int top = std::stoi(expected.substr(0, 1), nullptr, 16) & 7;
    expected[0] = "01234567"[top];
    for (auto& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (expected.size() > 2 && expected.starts_with("00")) expected.erase(0, 2);
    EXPECT_EQ(serial, expected + "\n");
    EXPECT_NE(run("openssl x509 -noout -dates -in " + leaf).text.find("notAfter"), std::string::npos);
    EXPECT_EQ(run("grep -c 'BEGIN PRIVATE KEY' " + key).text, "1\n");
    EXPECT_EQ(run("grep -c 'BEGIN CERTIFICATE' " + leaf).text, "1\n");
    EXPECT_EQ(made->ca_pem.find('\r'), std::string::npos);
}

TEST(PracticeServer, TlsVerifiesForTheLoopbackNamesOnly) {
    PracticePeer peer(true);
    const auto port = std::to_string(peer.server().addr().port());
    struct Case {
        std::string host;
        bool passes;
    };
    const Case cases[] = {{"localhost", true}, {"127.0.0.1", true}, {"[::1]", true}, {"127.0.0.2", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Every name is sent to this server's address; only the certificate check differs.
        const auto out =
            run(peer.curl() + "-o /dev/null -w '%{http_code} %{http_version}' --connect-to ::127.0.0.1:" + port +
                " https://" + c.host + ":" + port + "/json 2>/dev/null");
        EXPECT_EQ(out.status == 0, c.passes) << out.text;
        if (c.passes) EXPECT_EQ(out.text, "200 2");
    }
    // Without the CA the certificate is refused.
    EXPECT_EQ(run("curl -s -o /dev/null " + peer.url("/json")).status, 60);
    EXPECT_EQ(fetch(peer, "--http1.1", peer.url("/json")).version, "HTTP/1.1");
    // Plain HTTP to the TLS port gets no HTTP answer; the server goes on.
    const auto plain = run("curl -s --max-time 30 -o /dev/null -w '%{http_code}' http://127.0.0.1:" + port + "/json");
    EXPECT_NE(plain.status, 0);
    EXPECT_EQ(fetch(peer, "", peer.url("/json")).status, 200);
}

TEST(PracticeServer, TlsOffersH2ThenHttp11AndNothingBelowTls12) {
    PracticePeer peer(true);
    // Each handshake names the client's whole offer (versions, suites, groups, ALPN), so what the
    // server picks shows whatever the machine's OpenSSL configuration lists first.
    const auto connect = "echo | openssl s_client -connect 127.0.0.1:" + std::to_string(peer.server().addr().port()) +
                         " -CAfile " + peer.ca_path() + " -servername localhost ";
    const std::string tls12 =
        "-tls1_2 -groups P-384:P-256:X25519 -cipher "
        "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384 ";
    const std::string tls13 =
        "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384 ";
    EXPECT_NE(run(connect + tls13 + "-alpn h2,http/1.1 2>/dev/null").text.find("ALPN protocol: h2"), std::string::npos);
    EXPECT_NE(run(connect + tls13 + "-alpn http/1.1 2>/dev/null").text.find("ALPN protocol: http/1.1"),
              std::string::npos);
    const auto chain = run(connect + tls13 + "-showcerts 2>/dev/null").text;
    EXPECT_NE(chain.find("Verify return code: 0 (ok)"), std::string::npos) << chain;
    EXPECT_EQ(std::ranges::count(chain, '\n') > 0 && chain.find("1 s:") == std::string::npos, true) << chain;
    // A client that would settle for TLS 1.1 (any suite, any security level) is refused by the server.
    const auto v11 = run(connect + "-tls1_1 -cipher DEFAULT:@SECLEVEL=0 2>&1");
    EXPECT_NE(v11.status, 0);
    EXPECT_NE(v11.text.find("alert protocol version"), std::string::npos) << v11.text;
    // The server's own order decides the suite, and in TLS 1.2 the group, against an offer in the
    // reverse order.
    const auto v12 = run(connect + tls12 + "2>/dev/null").text;
    EXPECT_NE(v12.find("Cipher is ECDHE-ECDSA-AES256-GCM-SHA384"), std::string::npos) << v12;
    EXPECT_NE(v12.find("Server Temp Key: X25519"), std::string::npos) << v12;
    const auto v13 = run(connect + tls13 + "-groups X25519:P-256:P-384 2>/dev/null").text;
    EXPECT_NE(v13.find("Cipher is TLS_AES_256_GCM_SHA384"), std::string::npos) << v13;
    EXPECT_NE(v13.find("Server Temp Key: X25519"), std::string::npos) << v13;
    // In TLS 1.3 the client's key share decides among the server's three groups; others are refused.
    EXPECT_NE(run(connect + tls13 + "-groups P-384 2>/dev/null").text.find("Server Temp Key: ECDH, secp384r1"),
              std::string::npos);
    EXPECT_NE(run(connect + tls13 + "-groups X448 2>/dev/null").status, 0);
}

}  // namespace
}  // namespace tavrel::testkit
