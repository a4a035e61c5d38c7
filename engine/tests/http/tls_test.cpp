// TLS configuration and failures: the files of the settings, the configuration cache, server
// names, certificate facts, and handshakes against openssl s_server that fail for each reason a
// user can act on (untrusted, wrong name, expired, client certificate required).
#include <arpa/inet.h>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "core/tests/wait_until.hpp"
#include "engine/http/send.hpp"
#include "engine/http/transport.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/tests/http/test_peers.hpp"

namespace tavrel::engine::http {
namespace {

using namespace testing;
using namespace std::chrono_literals;

class Tls : public ::testing::Test {
protected:
    core::Runtime rt{2, 2};
    TlsConfigCache cache;
    fs::path dir = temp_dir("tls");
    std::vector<Child> servers;

    ~Tls() override { fs::remove_all(dir); }

    // A certificate valid only in 2020, made with `openssl ca`.
    CertFiles expired_cert() {
        CertFiles f{dir / "old.pem", dir / "old.key"};
        std::ofstream(dir / "ca.conf") << fmt::format(
            "[ca]\ndefault_ca = d\n[d]\ndatabase = {0}/index.txt\nnew_certs_dir = {0}\nserial = {0}/serial\n"
            "default_md = sha256\npolicy = p\ncopy_extensions = copy\n[p]\ncommonName = supplied\n",
            dir.string());
        { std::ofstream empty(dir / "index.txt"); }
        std::ofstream(dir / "serial") << "05\n";
        EXPECT_EQ(
            shell(fmt::format("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {} -out "
                              "{}/old.csr -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1",
                              f.key.string(), dir.string())),
            0);
        EXPECT_EQ(
            shell(fmt::format("openssl ca -batch -config {0}/ca.conf -selfsign -keyfile {1} -in {0}/old.csr -out {2} "
                              "-startdate 20200101000000Z -enddate 20200102000000Z",
                              dir.string(), f.key.string(), f.cert.string())),
            0);
        return f;
    }

    std::uint16_t s_server(const CertFiles& cert, std::vector<std::string> extra = {}) {
        const auto port = free_port();
        std::vector<std::string> argv{
            need_program("openssl"), "s_server", "-quiet",           "-www", "-tls1_2",        "-accept",
            std::to_string(port),    "-cert",    cert.cert.string(), "-key", cert.key.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        servers.emplace_back(argv, dir / fmt::format("s{}.log", port));
        EXPECT_TRUE(wait_for_port(port));
        return port;
    }

    Result<ConnectedTransport> handshake(std::string host, std::uint16_t port, TlsOptions files) {
        ConnectTarget t;
        t.host = std::move(host);
        t.port = port;
        t.tls = true;
        t.tls_files = std::move(files);
        t.alpn = AlpnChoice::auto_;
        return run_task(rt, connect_transport(std::move(t), cache));
    }
};

// A TLS 1.3 server on 127.0.0.1 for one connection, which runs the test's `script` once the
// handshake is done: OpenSSL on a blocking socket, so the test says exactly what goes out when.
// Accepting and reading give up after 20 s, so a client that never comes cannot hang the test.
class ScriptedTlsServer {
public:
    using Script = std::function<void(SSL*, int fd)>;
    ScriptedTlsServer(const CertFiles& cert, Script script, int version = TLS1_3_VERSION)
        : ctx_(SSL_CTX_new(TLS_server_method())) {
        SSL_CTX_set_min_proto_version(ctx_, version);
        SSL_CTX_set_max_proto_version(ctx_, version);
        SSL_CTX_set_num_tickets(ctx_, 0);
        EXPECT_EQ(SSL_CTX_use_certificate_chain_file(ctx_, cert.cert.c_str()), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, cert.key.c_str(), SSL_FILETYPE_PEM), 1);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        const timeval limit{20, 0};
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        thread_ = std::thread([this, script = std::move(script), limit] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) script(ssl, fd);
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
        });
    }
    ~ScriptedTlsServer() {
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }
    std::uint16_t port() const { return port_; }

    // Reads a request head whole; false when the client went away first.
    static bool read_head(SSL* ssl) {
        std::string got;
        char b[4096];
        while (got.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl, b, sizeof b);
            if (n <= 0) return false;
            got.append(b, static_cast<std::size_t>(n));
        }
        return true;
    }
    static void write(SSL* ssl, std::string_view bytes) {
        EXPECT_EQ(SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    }

private:
    SSL_CTX* ctx_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 29 + i / 251) & 0xff);
    return s;
}

// A server that renews its keys in the middle of a body (and asks the client to renew its own,
// which the client does before it writes again): the body arrives whole across the change.
TEST_F(Tls, AKeyUpdateInTheMiddleOfABodyChangesNothingOfIt) {
    const auto cert = make_cert(dir, "local", "localhost", "DNS:localhost,IP:127.0.0.1");
    const auto body = pattern(200'000);
    std::optional<Result<HttpResponse>> r;
    {
        ScriptedTlsServer server(cert, [&](SSL* ssl, int) {
            if (!ScriptedTlsServer::read_head(ssl)) return;
            ScriptedTlsServer::write(ssl, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body.size()));
            ScriptedTlsServer::write(ssl, std::string_view(body).substr(0, 100'000));
            EXPECT_EQ(SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED), 1);
            ScriptedTlsServer::write(ssl, std::string_view(body).substr(100'000));  // goes after the update
        });
        ClientOptions o;
        o.tls_files.ca_cert_path = cert.cert.string();
        o.http_version = workspace::HttpVersionPref::http1;
        EngineRequest req{"GET", fmt::format("https://127.0.0.1:{}/", server.port()), {}, nullptr, {}};
        r.emplace(run_task(rt, http_send(req, cache, rt.blocking(), o, nullptr)));
    }
    ASSERT_TRUE(*r) << (*r).error().message;
    EXPECT_EQ((*r)->body.size(), body.size());
    EXPECT_TRUE((*r)->body == body);
}

// A body that runs to the end of the connection arrives whole whether the server ends it with
// its close notice or drops the connection without one, its last records read together with
// the end.
TEST_F(Tls, ABodyToTheCloseEndsWithOrWithoutTheCloseNotice) {
    const auto cert = make_cert(dir, "local", "localhost", "DNS:localhost,IP:127.0.0.1");
    const auto body = pattern(300'000);
    for (const bool notice : {true, false}) {
        SCOPED_TRACE(notice ? "close notice" : "no close notice");
        std::optional<Result<HttpResponse>> r;
        {
            ScriptedTlsServer server(cert, [&](SSL* ssl, int) {
                if (!ScriptedTlsServer::read_head(ssl)) return;
                ScriptedTlsServer::write(ssl, "HTTP/1.0 200 OK\r\n\r\n");
                ScriptedTlsServer::write(ssl, body);
                if (!notice) SSL_set_quiet_shutdown(ssl, 1);  // the socket closes with nothing more
            });
            ClientOptions o;
            o.tls_files.ca_cert_path = cert.cert.string();
            o.http_version = workspace::HttpVersionPref::http1;
            EngineRequest req{"GET", fmt::format("https://127.0.0.1:{}/", server.port()), {}, nullptr, {}};
            r.emplace(run_task(rt, http_send(req, cache, rt.blocking(), o, nullptr)));
        }
        ASSERT_TRUE(*r) << (*r).error().message;
        EXPECT_EQ((*r)->body.size(), body.size());
        EXPECT_TRUE((*r)->body == body);
    }
}

TEST_F(Tls, HandshakeFailuresSayWhatToDo) {
    const auto good = make_cert(dir, "good", "localhost", "DNS:localhost,IP:127.0.0.1");
    const auto named = make_cert(dir, "named", "localhost", "DNS:localhost");
    const auto old = expired_cert();
    const auto good_port = s_server(good);
    const auto named_port = s_server(named);
    const auto old_port = s_server(old);
    const auto client = make_cert(dir, "client", "client", "DNS:client");
    const auto mtls_port = s_server(good, {"-Verify", "1", "-CAfile", client.cert.string()});
    struct Case {
        std::string_view name;
        std::string host;
        std::uint16_t port;
        TlsOptions files;
        std::string_view error;  // contained in the message; empty: success
    };
    const Case cases[] = {
        {"trusted", "127.0.0.1", good_port, {good.cert.string(), {}, {}, true}, ""},
        {"self-signed, not trusted",
         "127.0.0.1",
         good_port,
         {},
         "The certificate is not trusted. If it comes from a corporate or private certificate authority"},
        {"wrong name",
         "127.0.0.1",
         named_port,
         {named.cert.string(), {}, {}, true},
         "The certificate does not match the host name."},
        {"expired", "127.0.0.1", old_port, {old.cert.string(), {}, {}, true}, "The certificate has expired."},
        {"client certificate missing",
         "127.0.0.1",
         mtls_port,
         {good.cert.string(), {}, {}, true},
         "TLS handshake with 127.0.0.1 failed: "},
        {"client certificate given",
         "127.0.0.1",
         mtls_port,
         {good.cert.string(), client.cert.string(), client.key.string(), true},
         ""},
        {"nothing verified", "127.0.0.1", old_port, {std::nullopt, {}, {}, false}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = handshake(c.host, c.port, c.files);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            ASSERT_TRUE(r->tls);
            EXPECT_EQ(r->tls->version, "TLS 1.2");
            EXPECT_EQ(r->tls->alpn, std::nullopt);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::tls);
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    }
}

TEST_F(Tls, ARefusedClientCertificateUnderTls13IsATlsFailure) {
    const auto good = make_cert(dir, "good", "localhost", "DNS:localhost,IP:127.0.0.1");
    const auto client = make_cert(dir, "client", "client", "DNS:client");
    const auto port = free_port();
    servers.emplace_back(std::vector<std::string>{need_program("openssl"), "s_server", "-quiet", "-www", "-tls1_3",
                                                  "-accept", std::to_string(port), "-cert", good.cert.string(), "-key",
                                                  good.key.string(), "-Verify", "1", "-CAfile", client.cert.string()},
                         dir / "s13.log");
    ASSERT_TRUE(wait_for_port(port));
    ClientOptions o;
    o.tls_files.ca_cert_path = good.cert.string();
    EngineRequest req{"GET", fmt::format("https://127.0.0.1:{}/", port), {}, nullptr, {}};
    auto r = run_task(rt, http_send(req, cache, rt.blocking(), o, nullptr));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (EngineError{"TLS handshake with 127.0.0.1 failed: received fatal alert: CertificateRequired.",
                                      ErrorKind::tls}));
}

TEST_F(Tls, Http2IsRefusedWithoutAlpn) {
    const auto good = make_cert(dir, "good", "localhost", "DNS:localhost,IP:127.0.0.1");
    const auto port = s_server(good);
    ClientOptions o;
    o.tls_files.ca_cert_path = good.cert.string();
    o.http_version = workspace::HttpVersionPref::http2;
    EngineRequest req{"GET", fmt::format("https://127.0.0.1:{}/", port), {}, nullptr, {}};
    auto r = run_task(rt, http_send(req, cache, rt.blocking(), o, nullptr));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (EngineError{"Server did not agree to HTTP/2 (ALPN)", ErrorKind::protocol}));
    o.http_version = workspace::HttpVersionPref::auto_;
    r = run_task(rt, http_send(req, cache, rt.blocking(), o, nullptr));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.connection.protocol, "HTTP/1.1");
}

TEST_F(Tls, ConfigurationFilesAndCache) {
    const auto good = make_cert(dir, "good", "localhost", "DNS:localhost");
    std::ofstream(dir / "empty.pem") << "nothing here\n";
    std::ofstream(dir / "cert_then_key.pem") << std::ifstream(good.cert).rdbuf() << std::ifstream(good.key).rdbuf();
    struct Case {
        std::string_view name;
        TlsOptions files;
        std::string error;  // empty: builds
    };
    const auto empty = (dir / "empty.pem").string();
    const Case cases[] = {
        {"no CA certificate in file",
         {empty, {}, {}, true},
         fmt::format("No certificates found in CA certificate file '{}' (expected PEM)", empty)},
        {"missing CA file", {"/no/ca.pem", {}, {}, true}, "Could not read CA certificate file '/no/ca.pem': "},
        {"CA path is a folder",
         {dir.string(), {}, {}, true},
         fmt::format("Could not read CA certificate file '{}': ", dir.string())},
        {"key only",
         {{}, {}, good.key.string(), true},
         "Client certificate and client key must both be set for mutual TLS"},
        {"no key in key file",
         {{}, good.cert.string(), good.cert.string(), true},
         fmt::format("No usable private key in '{}': no items found", good.cert.string())},
        {"certificate before key", {{}, good.cert.string(), (dir / "cert_then_key.pem").string(), true}, ""},
        {"missing CA unread when not verifying", {"/no/ca.pem", {}, {}, false}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check_tls_config(cache, c.files, AlpnChoice::auto_);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    }
    TlsConfigCache fresh;
    const TlsOptions with_ca{good.cert.string(), {}, {}, true};
    ASSERT_TRUE(check_tls_config(fresh, with_ca, AlpnChoice::auto_));
    ASSERT_TRUE(check_tls_config(fresh, with_ca, AlpnChoice::auto_));
    EXPECT_EQ(fresh.size(), 1u);
    fs::last_write_time(good.cert, fs::last_write_time(good.cert) + 5s);
    ASSERT_TRUE(check_tls_config(fresh, with_ca, AlpnChoice::auto_));
    EXPECT_EQ(fresh.size(), 2u);
}

// The cache holds up to 33 configurations; the next one empties it and stays alone in it. A CA
// path that is not read (the check is off) still tells the configurations apart.
TEST_F(Tls, TheCacheIsEmptiedPastThirtyThreeConfigurations) {
    TlsConfigCache fresh;
    auto unread_ca = [](int i) { return TlsOptions{fmt::format("/no/ca-{}.pem", i), {}, {}, false}; };
    for (int i = 1; i <= 33; ++i) ASSERT_TRUE(check_tls_config(fresh, unread_ca(i), AlpnChoice::auto_));
    EXPECT_EQ(fresh.size(), 33u);
    ASSERT_TRUE(check_tls_config(fresh, unread_ca(1), AlpnChoice::auto_));
    EXPECT_EQ(fresh.size(), 33u);  // found, not built again
    ASSERT_TRUE(check_tls_config(fresh, unread_ca(34), AlpnChoice::auto_));
    EXPECT_EQ(fresh.size(), 1u);
}

// The cache tells files apart by their paths as paths compare: "//" and "/./" name the same
// file, while "link/../ca.pem" past a symbolic link names another one, even with the same time.
TEST_F(Tls, CacheKeysComparePathsByComponents) {
    const auto good = make_cert(dir, "good", "localhost", "DNS:localhost");
    fs::create_directories(dir / "deep" / "inner");
    fs::copy_file(good.cert, dir / "ca.pem");
    std::ofstream(dir / "deep" / "ca.pem") << "nothing here\n";
    fs::create_directory_symlink(dir / "deep" / "inner", dir / "link");
    fs::last_write_time(dir / "deep" / "ca.pem", fs::last_write_time(dir / "ca.pem"));

    auto ca = [](fs::path p) { return TlsOptions{p.string(), {}, {}, true}; };
    TlsConfigCache fresh;
    ASSERT_TRUE(check_tls_config(fresh, ca(dir / "ca.pem"), AlpnChoice::auto_));
    ASSERT_TRUE(check_tls_config(fresh, ca(dir.string() + "//ca.pem"), AlpnChoice::auto_));
    ASSERT_TRUE(check_tls_config(fresh, ca(dir.string() + "/./ca.pem"), AlpnChoice::auto_));
    EXPECT_EQ(fresh.size(), 1u);

    const auto other = dir.string() + "/link/../ca.pem";
    auto r = check_tls_config(fresh, ca(other), AlpnChoice::auto_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              fmt::format("No certificates found in CA certificate file '{}' (expected PEM)", other));
}

TEST_F(Tls, ServerNamesMessagesAndFacts) {
    EXPECT_EQ(tls_server_name("::1"), "::1");
    EXPECT_EQ(tls_server_name("[::1]").error(),
              (EngineError{"Invalid TLS server name '[::1]'", ErrorKind::invalid_request}));
    EXPECT_EQ(tls_server_name("a..b").error().kind, ErrorKind::invalid_request);
    // At most 253 bytes, in labels of at most 63, of letters, digits, "-" and "_".
    const std::string l63(63, 'l');
    const std::string longest = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'l');
    ASSERT_EQ(longest.size(), 253u);
    const std::pair<std::string, bool> names[] = {
        {"az.AZ.09.-_.example", true}, {longest, true}, {longest + "l", false}, {l63 + "l.example", false},
        {".example", false},           {"", false},     {"a b", false},
    };
    for (const auto& [name, ok] : names) EXPECT_EQ(tls_server_name(name).has_value(), ok) << name;
    EXPECT_EQ(
        tls_failure_message("unknown issuer, expired", "h").message,
        "TLS handshake with h failed: unknown issuer, expired. The certificate is not trusted. If it comes from a "
        "corporate or private certificate authority, add that authority's certificate in Settings > Certificates "
        "(Extra CA certificate).");
    EXPECT_EQ(tls_failure_message("protocol version", "h").message, "TLS handshake with h failed: protocol version.");

    const auto c =
        make_cert(dir, "facts", "facts.test",
                  "'DNS:facts.test,IP:10.1.2.3,IP:::1,email:a@b.c,otherName:1.3.6.1.4.1.311.20.2.3;UTF8:u@d'",
                  "-days 2 -set_serial 0xff");
    auto der = run_task(rt, [](std::string path) -> core::Task<std::string> {
        co_return *read_pem_certificates(path, "certificate")->begin();
    }(c.cert.string()));
    auto f = peer_certificate_facts(der);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->subject, "CN=facts.test");
    EXPECT_EQ(f->issuer, "CN=facts.test");
    EXPECT_EQ(f->serial, "00:ff");
    EXPECT_EQ(f->subject_alt_names, (std::vector<std::string>{"facts.test", "10.1.2.3", "::1", "RFC822Name(a@b.c)",
                                                              "OtherName(1.3.6.1.4.1.311.20.2.3, [...])"}));
    EXPECT_TRUE(f->not_after.ends_with("Z"));
    EXPECT_EQ(peer_certificate_facts("not a certificate"), std::nullopt);
}

// A certificate's validity bounds as written in it: a GeneralizedTime with a fraction of a second
// keeps the fraction without its trailing zeros, and a zero fraction is left out.
TEST(CertificateFacts, ValidityBoundsKeepAFractionOfASecond) {
    auto der_with_bounds = [](const char* not_before, const char* not_after) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* x = X509_new();
        X509_set_version(x, X509_VERSION_3);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 5);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("times.test"), -1,
                                   -1, 0);
        X509_set_issuer_name(x, name);
        ASN1_GENERALIZEDTIME* from = ASN1_GENERALIZEDTIME_new();
        ASN1_GENERALIZEDTIME* to = ASN1_GENERALIZEDTIME_new();
        EXPECT_EQ(ASN1_GENERALIZEDTIME_set_string(from, not_before), 1);
        EXPECT_EQ(ASN1_GENERALIZEDTIME_set_string(to, not_after), 1);
        X509_set1_notBefore(x, from);
        X509_set1_notAfter(x, to);
        X509_set_pubkey(x, key);
        EXPECT_GT(X509_sign(x, key, EVP_sha256()), 0);
        unsigned char* der = nullptr;
        const int n = i2d_X509(x, &der);
        std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(std::max(n, 0)));
        OPENSSL_free(der);
        ASN1_GENERALIZEDTIME_free(from);
        ASN1_GENERALIZEDTIME_free(to);
        X509_free(x);
        EVP_PKEY_free(key);
        return out;
    };
    auto f = peer_certificate_facts(der_with_bounds("20260131235959.250Z", "20270101000000.000Z"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->not_before, "2026-01-31T23:59:59.25Z");
    EXPECT_EQ(f->not_after, "2027-01-01T00:00:00Z");
    EXPECT_EQ(f->serial, "05");
    f = peer_certificate_facts(der_with_bounds("20260131235959Z", "20270101000000.5Z"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->not_before, "2026-01-31T23:59:59Z");
    EXPECT_EQ(f->not_after, "2027-01-01T00:00:00.5Z");
}

// a server of TLS 1.2 asks for a new handshake and sends "A"; the client reads "A" (its
// hello for the new handshake goes out then), writes "B" and expects "C" back.
TEST_F(Tls, AWriteWhileTheServerRenegotiatesGoesOut) {
    const auto cert = make_cert(dir, "local", "localhost", "DNS:localhost,IP:127.0.0.1");
    {
        std::atomic<int> server_got{-1};
        std::optional<ScriptedTlsServer> server;
        server.emplace(
            cert,
            [&](SSL* ssl, int) {
                EXPECT_EQ(SSL_renegotiate(ssl), 1);
                EXPECT_EQ(SSL_do_handshake(ssl), 1);
                ScriptedTlsServer::write(ssl, "A");
                char b[16];
                const int n = SSL_read(ssl, b, sizeof b);
                server_got = n;
                if (n == 1 && b[0] == 'B') ScriptedTlsServer::write(ssl, "C");
            },
            TLS1_2_VERSION);
        TlsOptions files;
        files.ca_cert_path = cert.cert.string();
        auto conn = handshake("127.0.0.1", server->port(), files);
        ASSERT_TRUE(conn) << conn.error().message;
        auto& s = *conn->stream;
        auto out = run_task(rt, [&]() -> core::Task<std::string> {
            char b[64];
            auto [ec1, n1] = co_await s.read_some(asio::buffer(b), Clock::now() + 10s);
            if (ec1 || n1 != 1) co_return fmt::format("first read: {} {}", ec1.message(), n1);
            if (auto ec = co_await s.write_all(asio::buffer(std::string_view("B")), Clock::now() + 10s))
                co_return "write: " + ec.message();
            auto [ec2, n2] = co_await s.read_some(asio::buffer(b), Clock::now() + 10s);
            if (ec2) co_return "second read: " + ec2.message();
            co_return std::string(b, n2);
        }());
        EXPECT_EQ(out, "C");
        s.close();
        server.reset();
        EXPECT_EQ(server_got.load(), 1);
    }
}

// a server of TLS 1.2 whose answer comes in the same segment as its handshake's last
// message, before the request: the client's first read has it.
TEST_F(Tls, AnAnswerInTheHandshakesLastSegmentArrives) {
    const auto cert = make_cert(dir, "local", "localhost", "DNS:localhost,IP:127.0.0.1");
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(ctx, cert.cert.c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, cert.key.c_str(), SSL_FILETYPE_PEM), 1);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    const timeval limit{20, 0};
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
    std::thread t([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(ctx);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        auto drain = [&] {
            char* p = nullptr;
            const long n = BIO_get_mem_data(out, &p);
            if (n > 0) EXPECT_EQ(::send(fd, p, static_cast<std::size_t>(n), 0), n);
            (void)BIO_reset(out);
        };
        char b[16384];
        for (;;) {
            const int r = SSL_accept(ssl);
            if (r == 1) break;
            if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) goto done;
            drain();
            const auto n = ::recv(fd, b, sizeof b, 0);
            if (n <= 0) goto done;
            BIO_write(in, b, static_cast<int>(n));
        }
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        drain();  // the handshake's last records and the answer in one send
        while (::recv(fd, b, sizeof b, 0) > 0) {
        }
    done:
        SSL_free(ssl);
        ::close(fd);
    });
    ClientOptions o;
    o.tls_files.ca_cert_path = cert.cert.string();
    o.http_version = workspace::HttpVersionPref::http1;
    o.timeout = std::chrono::milliseconds(10'000);
    EngineRequest req{"GET", fmt::format("https://127.0.0.1:{}/", ntohs(a.sin_port)), {}, nullptr, {}};
    auto r = run_task(rt, http_send(req, cache, rt.blocking(), o, nullptr));
    t.join();
    ::close(listener);
    SSL_CTX_free(ctx);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "hello");
}

}  // namespace
}  // namespace tavrel::engine::http
