// TLS inspection against openssl s_server on 127.0.0.1 (TLS 1.2 only, TLS 1.3 only, TLS 1.0 and
// 1.1 allowed, chosen suites, a refused ALPN offer, an OCSP staple; expired, self-signed,
// wrong-name and long chains), with sslscan as the oracle of the versions and suites accepted;
// socat for ports that do not speak TLS.
#include "engine/tls_inspect/inspect.hpp"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "engine/tests/tls_inspect/pki.hpp"
#include "engine/tls_inspect/cert_decode.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::tls_inspect {
namespace {

namespace asio = boost::asio;
using testing::Pki;

// One s_server on a fresh loopback port. Its groups and suites are named (the inspection's three
// groups, OpenSSL's built-in suite lists), so what it agrees to does not come from the machine's
// OpenSSL configuration; a case's own options come after them and take their place.
struct SServer {
    std::uint16_t port = testsupport::free_port();
    testsupport::Child child;

    SServer(const Pki& pki, const std::string& cert, const std::string& key, std::vector<std::string> extra) {
        std::vector<std::string> argv{testsupport::find_program("openssl"),
                                      "s_server",
                                      "-accept",
                                      fmt::format("127.0.0.1:{}", port),
                                      "-cert",
                                      pki.at(cert).string(),
                                      "-key",
                                      pki.at(key).string(),
                                      "-quiet",
                                      "-groups",
                                      "X25519:P-256:P-384",
                                      "-cipher",
                                      "DEFAULT",
                                      "-ciphersuites",
                                      "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        child = testsupport::Child(argv, pki.at(fmt::format("s_server-{}.log", port)));
    }
    bool ready() const { return testsupport::wait_for_port(port, std::chrono::seconds(30)); }
    std::string target() const { return fmt::format("127.0.0.1:{}", port); }
};

// What sslscan finds: the versions it reports enabled and the suites it saw accepted.
struct Scan {
    std::set<std::string> versions;  // "TLSv1.2"
    std::set<std::string> suites;    // OpenSSL's names ("ECDHE-RSA-AES128-GCM-SHA256", "TLS_AES_128_GCM_SHA256")
};

Scan sslscan(const Pki& pki, std::uint16_t port) {
    const auto out = pki.run(fmt::format(
        "sslscan --no-colour --no-heartbleed --no-compression --no-fallback --no-renegotiation --no-check-certificate "
        "--no-groups --no-cipher-details 127.0.0.1:{}",
        port));
    Scan s;
    std::smatch m;
    for (auto it = out.cbegin(); std::regex_search(it, out.cend(), m, std::regex(R"((TLSv1\.\d)\s+enabled)"));
         it = m[0].second)
        s.versions.insert(m[1]);
    for (auto it = out.cbegin();
         std::regex_search(it, out.cend(), m, std::regex(R"((?:Accepted|Preferred)\s+TLSv1\.\d\s+\d+ bits\s+(\S+))"));
         it = m[0].second)
        s.suites.insert(m[1]);
    return s;
}

// The row names of the inspection against OpenSSL's names of the same suites.
const std::map<std::string, std::string> kOpensslName{
    {"TLS13_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
    {"TLS13_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"},
    {"TLS13_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
};
const std::map<std::string, std::string> kSslscanVersion{
    {"TLS 1.3", "TLSv1.3"}, {"TLS 1.2", "TLSv1.2"}, {"TLS 1.1", "TLSv1.1"}, {"TLS 1.0", "TLSv1.0"}};

std::vector<std::string> codes(const std::vector<ToolWarning>& ws) {
    std::vector<std::string> out;
    for (const auto& w : ws) out.push_back(w.code);
    return out;
}

// A TCP forwarder on 127.0.0.1 to `upstream`. It passes its first connection (the inspection's
// own handshake) straight on and holds the later ones, keeping what they send, until `want` of
// them are open at once; then it passes every one on. A held connection that closes no longer
// counts. It also keeps the most probe connections it saw open on the client's side at once: at
// each arrival it asks the kernel which of the earlier ones the client has not closed yet (on
// loopback a client's close has reached this side before its next connect returns).
class GatheringForwarder {
public:
    GatheringForwarder(std::uint16_t upstream, std::size_t want) : upstream_(upstream), want_(want) {
        release_.expires_at(asio::steady_timer::time_point::max());
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~GatheringForwarder() {
        io_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // How many were open and held when they were let through; 0 while none were.
    std::size_t held_at_once() const { return held_at_once_.load(); }
    // The most probe connections open together on the client's side.
    std::size_t most_open() const { return most_open_.load(); }

private:
    using tcp = asio::ip::tcp;
    static constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

    asio::awaitable<void> accept_loop() {
        for (std::size_t n = 0;; ++n) {
            auto [ec, s] = co_await acceptor_.async_accept(tuple);
            if (ec) co_return;
            if (n > 0) {
                std::size_t open = 1;
                for (auto* earlier : probes_)
                    if (client_has_not_closed(*earlier)) ++open;
                if (open > most_open_) most_open_ = open;
            }
            auto client = std::make_shared<tcp::socket>(std::move(s));
            if (n > 0) probes_.insert(client.get());
            asio::co_spawn(io_, serve(std::move(client), n == 0 || released_), asio::detached);
        }
    }

    static bool client_has_not_closed(tcp::socket& s) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(s.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
        return info.tcpi_state == TCP_ESTABLISHED;
    }

    asio::awaitable<void> serve(std::shared_ptr<tcp::socket> owned, bool at_once) {
        using namespace asio::experimental::awaitable_operators;
        auto& client = *owned;
        struct Leave {
            std::set<tcp::socket*>& probes;
            tcp::socket* self;
            ~Leave() { probes.erase(self); }
        } leave{probes_, owned.get()};
        std::string early;
        if (!at_once) {
            if (++open_held_ == want_) {
                held_at_once_ = open_held_;
                released_ = true;
                release_.cancel();
            }
            char buf[4096];
            while (!released_) {
                auto r = co_await (client.async_read_some(asio::buffer(buf), tuple) || release_.async_wait(tuple));
                if (r.index() == 1) break;
                auto [ec, n] = std::get<0>(r);
                if (ec) {
                    --open_held_;
                    co_return;
                }
                early.append(buf, n);
            }
        }
        tcp::socket up(io_);
        auto [cec] = co_await up.async_connect({asio::ip::make_address("127.0.0.1"), upstream_}, tuple);
        if (cec) co_return;
        if (!early.empty()) co_await asio::async_write(up, asio::buffer(early), tuple);
        co_await (pump(client, up) && pump(up, client));
    }

    static asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
        char buf[16384];
        for (;;) {
            auto [ec, n] = co_await from.async_read_some(asio::buffer(buf), tuple);
            if (ec) break;
            auto [wec, w] = co_await asio::async_write(to, asio::buffer(buf, n), tuple);
            if (wec) break;
        }
        boost::system::error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
    }

    std::uint16_t upstream_;
    std::size_t want_;
    std::set<tcp::socket*> probes_;  // the probe connections being served (before `io_`: its end ends them)
    asio::io_context io_;
    tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
    asio::steady_timer release_{io_};
    bool released_ = false;
    std::size_t open_held_ = 0;
    std::atomic<std::size_t> held_at_once_{0};
    std::atomic<std::size_t> most_open_{0};
    std::thread thread_;
};

class InspectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new Pki;
        auto& p = *pki_;
        p.self_signed("root", "/O=Tavrel Test/CN=Inspect Root", "ec:P-256",
                      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign");
        p.issued("inter", "root", "/O=Tavrel Test/CN=Inspect Intermediate", testing::kCaExt);
        p.issued("rsa", "inter", "/CN=localhost", testing::kServerExt, "rsa:2048");
        p.issued("ec", "inter", "/CN=localhost", testing::kServerExt, "ec:P-256");
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    void SetUp() override {
        if (testsupport::find_program("openssl").empty()) GTEST_SKIP() << "openssl missing";
    }

    http::Result<TlsInspection> inspect(std::string target, InspectionOptions options = trusting(),
                                        std::uint16_t port = 0) {
        auto fut = asio::co_spawn(::tavrel::core::runtime::fresh_strand(io_),
                                  inspect_tls(std::move(target), port, std::move(options)), asio::use_future);
        io_.run();
        io_.restart();
        return fut.get();
    }
    static InspectionOptions trusting() {
        InspectionOptions o;
        o.ca_cert_path = pki_->at("root.pem").string();
        o.sni = "localhost";
        o.connect_timeout = std::chrono::seconds(20);
        o.probe_timeout = std::chrono::seconds(20);
        o.budget = std::chrono::seconds(120);
        return o;
    }

    static Pki* pki_;
    asio::io_context io_;
};
Pki* InspectTest::pki_ = nullptr;

TEST_F(InspectTest, VersionsAndSuitesAgreeWithSslscan) {
    if (testsupport::find_program("sslscan").empty()) GTEST_SKIP() << "sslscan missing";
    struct Case {
        const char* name;
        const char* cert;  // "rsa" or "ec"
        std::vector<std::string> args;
        const char* version;  // negotiated
        const char* cipher;   // negotiated, by its standard name
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases{
        {"TLS 1.2 only", "rsa", {"-no_tls1_3"}, "TLS 1.2", "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", {"noTls13"}},
        {"TLS 1.3 only", "ec", {"-tls1_3"}, "TLS 1.3", "TLS13_AES_256_GCM_SHA384", {}},
        {"TLS 1.0 to 1.2",
         "rsa",
         {"-no_tls1_3", "-cipher", "DEFAULT:@SECLEVEL=0"},
         "TLS 1.2",
         "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
         {"noTls13"}},
        {"chosen suites",
         "rsa",
         {"-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
         "TLS 1.3",
         "TLS13_CHACHA20_POLY1305_SHA256",
         {}},
        {"ECDSA, every version", "ec", {"-cipher", "DEFAULT:@SECLEVEL=0"}, "TLS 1.3", "TLS13_AES_256_GCM_SHA384", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        args.insert(args.end(), {"-cert_chain", pki_->at("inter.pem").string()});
        SServer server(*pki_, std::string(c.cert) + ".pem", std::string(c.cert) + ".key", args);
        ASSERT_TRUE(server.ready()) << "s_server did not start";
        auto got = inspect(server.target());
        ASSERT_TRUE(got) << got.error().message;
        const auto scan = sslscan(*pki_, server.port);
        ASSERT_TRUE(scan.versions.contains("TLSv1.2") || scan.versions.contains("TLSv1.3")) << "sslscan saw nothing";

        EXPECT_EQ(got->version, c.version);
        EXPECT_EQ(got->cipher, c.cipher);
        EXPECT_EQ(got->host, "127.0.0.1");
        EXPECT_EQ(got->port, server.port);
        EXPECT_EQ(got->server_name, "localhost");
        EXPECT_EQ(got->remote_addr, server.target());
        EXPECT_EQ(got->proxy, std::nullopt);
        EXPECT_TRUE(got->trusted) << got->trust_error.value_or("");
        EXPECT_TRUE(got->hostname_matches);
        EXPECT_FALSE(got->ocsp_stapled);
        EXPECT_EQ(got->alpn, std::nullopt) << "s_server agrees to no protocol unless told one";
        EXPECT_EQ(got->key_exchange, "X25519");
        ASSERT_EQ(got->chain.size(), 2u);
        EXPECT_EQ(got->chain[0].subject, "CN=localhost");
        EXPECT_EQ(got->chain[1].common_name, "Inspect Intermediate");
        auto own = decode_certificates(pki_->file(std::string(c.cert) + ".pem"));
        ASSERT_TRUE(own);
        ASSERT_TRUE(own->items.at(0).certificate) << own->items.at(0).error.value_or("");
        EXPECT_EQ(got->chain[0].sha256, own->items.at(0).certificate->details.sha256);
        EXPECT_GT(got->handshake_ms, 0);
        EXPECT_GE(got->duration_ms, got->handshake_ms);

        // TLS 1.3 and 1.2 are probed; TLS 1.1 and 1.0 are fixed rows, whatever the server takes.
        ASSERT_EQ(got->versions.size(), 4u);
        EXPECT_EQ(std::vector(got->versions.begin() + 2, got->versions.end()), legacy_version_rows());
        for (const auto& row : std::vector(got->versions.begin(), got->versions.begin() + 2)) {
            SCOPED_TRACE(row.version);
            ASSERT_TRUE(row.supported) << row.detail.value_or("");
            EXPECT_EQ(*row.supported, scan.versions.contains(kSslscanVersion.at(row.version)));
            if (*row.supported) EXPECT_EQ(row.detail, std::nullopt);
            else EXPECT_TRUE(row.detail && !row.detail->empty());
        }
        ASSERT_EQ(got->ciphers.size(), 9u);
        for (const auto& row : got->ciphers) {
            SCOPED_TRACE(row.name);
            ASSERT_TRUE(row.accepted) << row.detail.value_or("");
            EXPECT_EQ(*row.accepted, scan.suites.contains(kOpensslName.at(row.name)));
            EXPECT_TRUE(row.forward_secrecy);
            EXPECT_EQ(row.version, row.name.starts_with("TLS13_") ? "TLS 1.3" : "TLS 1.2");
        }
        EXPECT_EQ(codes(got->warnings), c.warnings);
    }
}

TEST_F(InspectTest, RefusedAlpnIsInspectedWithoutItAndAgreedAlpnIsShown) {
    SServer refusing(*pki_, "ec.pem", "ec.key", {"-alpn", "tavrel-none"});
    SServer agreeing(*pki_, "ec.pem", "ec.key", {"-alpn", "h2"});
    ASSERT_TRUE(refusing.ready() && agreeing.ready());
    auto refused = inspect(refusing.target());
    ASSERT_TRUE(refused) << refused.error().message;
    EXPECT_EQ(refused->alpn, std::nullopt);
    EXPECT_EQ(refused->versions.at(0).supported, true) << "the probes offer no ALPN either";
    EXPECT_EQ(refused->ciphers.at(0).accepted, true);
    auto agreed = inspect(agreeing.target());
    ASSERT_TRUE(agreed) << agreed.error().message;
    EXPECT_EQ(agreed->alpn, "h2");
}

TEST_F(InspectTest, SeesAStapledOcspResponse) {
    auto& p = *pki_;
    const auto serial = p.run("openssl x509 -noout -serial -in ec.pem | cut -d= -f2 | tr -d '\\n'");
    p.run(fmt::format("printf 'V\\t{}\\t\\t{}\\tunknown\\t/CN=localhost\\n' > index.txt", "351231235959Z", serial));
    p.run("openssl ocsp -issuer inter.pem -cert ec.pem -no_nonce -reqout ocsp-req.der");
    p.run(
        "openssl ocsp -index index.txt -rsigner inter.pem -rkey inter.key -CA inter.pem -reqin ocsp-req.der "
        "-respout ocsp.der -ndays 1");
    ASSERT_FALSE(p.file("ocsp.der").empty()) << "openssl made no OCSP response";
    SServer server(p, "ec.pem", "ec.key", {"-status_file", p.at("ocsp.der").string()});
    ASSERT_TRUE(server.ready());
    auto got = inspect(server.target());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(got->ocsp_stapled);
}

TEST_F(InspectTest, ReportsUntrustedExpiredSelfSignedAndWrongNameCertificates) {
    auto& p = *pki_;
    p.self_signed_expired("stale", "/CN=stale.example",
                          "subjectAltName=DNS:a1.example,DNS:a2.example,DNS:a3.example,DNS:a4.example,DNS:a5.example,"
                          "DNS:a6.example\n");
    p.issued("other", "inter", "/CN=other.example", "subjectAltName=DNS:other.example\n");
    SServer stale(p, "stale.pem", "stale.key", {});
    SServer other(p, "other.pem", "other.key", {"-cert_chain", p.at("inter.pem").string()});
    ASSERT_TRUE(stale.ready() && other.ready());

    auto got = inspect(stale.target());
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_FALSE(got->trusted);
    EXPECT_EQ(got->trust_error, "Not issued by a trusted certificate authority (unknown issuer or incomplete chain)");
    EXPECT_FALSE(got->hostname_matches);
    EXPECT_EQ(codes(got->warnings),
              (std::vector<std::string>{"untrusted", "expired", "hostnameMismatch", "selfSigned"}));
    EXPECT_EQ(got->warnings[2].message,
              "The certificate is not valid for localhost (it covers a1.example, a2.example, a3.example, a4.example, "
              "a5.example, \u2026).");
    EXPECT_EQ(got->warnings[1].message,
              fmt::format("The certificate expired on {}.", date_part(got->chain[0].not_after)));
    EXPECT_LT(got->chain[0].days_left, 0);

    auto wrong = inspect(other.target());
    ASSERT_TRUE(wrong) << wrong.error().message;
    EXPECT_FALSE(wrong->trusted);
    EXPECT_EQ(wrong->trust_error, "The certificate is not valid for localhost");
    EXPECT_FALSE(wrong->hostname_matches);
    EXPECT_EQ(codes(wrong->warnings), (std::vector<std::string>{"untrusted", "hostnameMismatch"}));
    EXPECT_EQ(wrong->warnings[1].message, "The certificate is not valid for localhost (it covers other.example).");
}

TEST_F(InspectTest, KeepsSeventeenCertificatesOfALongChain) {
    auto& p = *pki_;
    std::string issuer = "root";
    std::string chain;
    for (int i = 1; i <= 20; ++i) {
        const auto name = fmt::format("link{}", i);
        p.issued(name, issuer, fmt::format("/CN=Link {}", i), testing::kCaExt);
        chain = p.file(name + ".pem") + chain;
        issuer = name;
    }
    p.issued("deep", issuer, "/CN=localhost", testing::kServerExt);
    std::ofstream(p.at("links.pem")) << chain;
    SServer server(p, "deep.pem", "deep.key", {"-cert_chain", p.at("links.pem").string()});
    ASSERT_TRUE(server.ready());
    auto options = trusting();
    options.probe = false;
    auto got = inspect(server.target(), options);
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_EQ(got->chain.size(), 17u);
    EXPECT_EQ(got->chain[0].subject, "CN=localhost");
    EXPECT_EQ(got->chain[1].subject, "CN=Link 20");
    EXPECT_EQ(got->chain[16].subject, "CN=Link 5");
    EXPECT_TRUE(got->trusted) << got->trust_error.value_or("");
    // Without probes every version row is untested and no suite is listed.
    const std::string note = "Can't be tested: the TLS library (OpenSSL) doesn't implement TLS 1.0/1.1";
    const std::vector<TlsVersionCheck> untested{{"TLS 1.3", std::nullopt, "Not tested"},
                                                {"TLS 1.2", std::nullopt, "Not tested"},
                                                {"TLS 1.1", std::nullopt, note},
                                                {"TLS 1.0", std::nullopt, note}};
    EXPECT_EQ(got->versions, untested);
    EXPECT_TRUE(got->ciphers.empty());
}

// The probes run as many at once as asked for, up to one per job, and never more: the forwarder
// lets none through before that many are open together, and counts how many were ever open.
TEST_F(InspectTest, RunsAsManyProbesAtOnceAsAskedFor) {
    SServer server(*pki_, "ec.pem", "ec.key", {"-cert_chain", pki_->at("inter.pem").string()});
    ASSERT_TRUE(server.ready()) << "s_server did not start";
    for (const unsigned concurrency : {1u, 5u, 11u}) {
        SCOPED_TRACE(concurrency);
        GatheringForwarder forwarder(server.port, concurrency);
        auto o = trusting();
        o.probe_concurrency = concurrency;
        o.probe_timeout = std::chrono::seconds(3);  // waited out only by probes that are never let through
        auto got = inspect(fmt::format("127.0.0.1:{}", forwarder.port()), o);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(forwarder.held_at_once(), concurrency);
        EXPECT_EQ(forwarder.most_open(), concurrency);
        ASSERT_GE(got->versions.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_TRUE(got->versions[i].supported.has_value())
                << got->versions[i].version << ": " << got->versions[i].detail.value_or("");
        for (const auto& c : got->ciphers) EXPECT_TRUE(c.accepted.has_value()) << c.name;
    }
}

TEST_F(InspectTest, FailuresNameTheirCause) {
    const auto socat = testsupport::find_program("socat");
    if (socat.empty()) GTEST_SKIP() << "socat missing";
    struct Listener {
        std::uint16_t port = testsupport::free_port();
        testsupport::Child child;
        Listener(const std::string& socat, const std::string& reply) {
            child =
                testsupport::Child({socat, fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", port), reply});
        }
    };
    Listener http(socat, "SYSTEM:echo HTTP/1.1 400 Bad Request; sleep 5");
    Listener hangs_up(socat, "EXEC:/bin/true");
    Listener silent(socat, "EXEC:sleep 30");
    ASSERT_TRUE(testsupport::wait_for_port(http.port) && testsupport::wait_for_port(hangs_up.port) &&
                testsupport::wait_for_port(silent.port));
    const auto closed = testsupport::free_port();
    SServer legacy_only(*pki_, "rsa.pem", "rsa.key", {"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_TRUE(legacy_only.ready()) << "s_server did not start";

    auto quick = trusting();
    quick.connect_timeout = std::chrono::milliseconds(300);
    struct Case {
        std::string target;
        InspectionOptions options;
        std::string message;  // a regular expression
    };
    auto blank_sni = trusting();
    blank_sni.sni = "  ";
    auto bad_sni = trusting();
    bad_sni.sni = "bad name!";
    // A CERTIFICATE block whose bytes are no certificate: the trust store cannot take it.
    const auto not_a_cert = pki_->at("not-a-cert.pem");
    {
        std::ofstream f(not_a_cert);
        f << "-----BEGIN CERTIFICATE-----\nAAECAwQFBgcICQ==\n-----END CERTIFICATE-----\n";
    }
    auto bad_ca = trusting();
    bad_ca.ca_cert_path = not_a_cert.string();
    auto missing_ca = trusting();
    missing_ca.ca_cert_path = pki_->at("missing.pem").string();
    const std::vector<Case> cases{
        {fmt::format("127.0.0.1:{}", http.port), trusting(),
         fmt::format(R"(TLS handshake with 127\.0\.0\.1:{} failed: .+\. Is this port speaking TLS\?)", http.port)},
        {fmt::format("127.0.0.1:{}", hangs_up.port), trusting(),
         fmt::format(R"(127\.0\.0\.1:{} closed the connection during the TLS handshake\. It may not speak TLS on this )"
                     R"(port, or only support TLS 1\.0/1\.1\.)",
                     hangs_up.port)},
        {legacy_only.target(), trusting(),
         fmt::format(R"(TLS handshake with 127\.0\.0\.1:{} failed: .+\. The server may only support TLS 1\.0/1\.1 )"
                     R"(\(not testable here\) or need a client certificate\.)",
                     legacy_only.port)},
        {fmt::format("127.0.0.1:{}", silent.port), quick, R"(TLS handshake timed out after 300ms)"},
        {fmt::format("127.0.0.1:{}", closed), trusting(),
         fmt::format(R"(Could not connect to 127\.0\.0\.1:{}: .*)", closed)},
        {"127.0.0.1", bad_sni, R"(Invalid TLS server name 'bad name!')"},
        {fmt::format("127.0.0.1:{}", closed), bad_ca, R"(Could not load trusted certificates: .+)"},
        {fmt::format("127.0.0.1:{}", closed), missing_ca, R"(.*CA certificate.*missing\.pem.*)"},
        {" ", trusting(), "Enter a host name or IP address"},
        {"h:70000", trusting(), "Port 70000 is out of range \\(1\u201365535\\)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto got = inspect(c.target, c.options);
        ASSERT_FALSE(got);
        EXPECT_TRUE(std::regex_match(got.error().message, std::regex(c.message))) << got.error().message;
    }
    // A blank sni falls back to the host, which here is an address: no name, so the TLS server
    // name is the address and the certificate (made for localhost and 127.0.0.1) fits it.
    SServer server(*pki_, "ec.pem", "ec.key", {"-cert_chain", pki_->at("inter.pem").string()});
    ASSERT_TRUE(server.ready());
    // Blanks are Unicode white space: a no-break space and an ideographic space are blank too.
    for (const std::string blank : {"  ", "\t\u00A0\u3000 "}) {
        SCOPED_TRACE(blank);
        blank_sni.sni = blank;
        blank_sni.probe = false;
        auto got = inspect(fmt::format("127.0.0.1:{}", server.port), blank_sni, 443);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->server_name, "127.0.0.1");
        EXPECT_TRUE(got->hostname_matches);
        EXPECT_EQ(got->port, server.port) << "the port in the target wins";
    }
}

TEST(TlsFindingsTest, RaisesEachFindingOnItsCondition) {
    const auto cert = [](std::string cn, std::int64_t days, bool self_signed = false) {
        CertificateFacts c;
        c.subject = "CN=" + cn;
        c.common_name = cn;
        c.days_left = days;
        c.not_after = "2030-01-02T00:00:00Z";
        c.not_before = "2020-01-02T00:00:00Z";
        c.key_type = "EC";
        c.key_bits = 256;
        c.signature_algorithm = "ECDSA with SHA-256";
        c.self_signed = self_signed;
        c.subject_alt_names = {cn};
        return c;
    };
    struct Case {
        const char* name;
        TlsInspection t;
        std::vector<std::string> expected;  // "code: message"
    };
    std::vector<Case> cases;
    {
        TlsInspection t;
        t.version = "TLS 1.2";
        t.cipher = "TLS_RSA_WITH_AES_128_GCM_SHA256";
        t.hostname_matches = true;
        auto leaf = cert("leaf", 1);
        leaf.key_type = "RSA";
        leaf.key_bits = 1024;
        auto inter = cert("inter", 10);
        inter.signature_algorithm = "SHA-1 with RSA";
        t.chain = {leaf, inter, cert("root", -5, true)};
        t.versions = {{"TLS 1.3", std::nullopt, "Skipped: the time limit was reached"}};
        const std::string no_forward_secrecy =
            "noForwardSecrecy: The connection uses TLS_RSA_WITH_AES_128_GCM_SHA256, which has no forward secrecy.";
        cases.push_back(
            {"TLS 1.2 without forward secrecy, untested TLS 1.3",
             t,
             {"expiresSoon: The certificate expires in 1 day (2030-01-02).",
              "expiresSoon: Chain certificate 'inter' expires in 10 days.",
              "weakKey: 'leaf' uses a 1024-bit RSA key (use RSA 2048+ or ECDSA P-256+).",
              "weakSignature: 'inter' is signed with SHA-1 with RSA, which is no longer secure.", no_forward_secrecy}});
        t.versions = {{"TLS 1.3", false, "Refused by the server (ProtocolVersion)"}};
        t.chain = {cert("leaf", 100)};
        t.cipher = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256";
        cases.push_back({"TLS 1.3 refused", t, {"noTls13: The server doesn't support TLS 1.3."}});
        t.chain = {cert("leaf", 100), cert("inter", -1)};
        t.trust_error = "The certificate has expired";
        t.hostname_matches = false;
        t.chain[0].subject_alt_names = {};
        cases.push_back({"expired intermediate",
                         t,
                         {"untrusted: Not trusted. The certificate has expired.",
                          "hostnameMismatch: The certificate is not valid for  (it lists no names).",
                          "chainExpired: Chain certificate 'inter' expired on 2030-01-02.",
                          "noTls13: The server doesn't support TLS 1.3."}});
    }
    {
        // Each side of the expiry warning's 30 days and of the weak key sizes.
        TlsInspection t;
        t.version = "TLS 1.3";
        t.cipher = "TLS_AES_128_GCM_SHA256";
        t.hostname_matches = true;
        t.versions = {{"TLS 1.3", true, ""}};
        auto leaf = cert("leaf", 29);
        leaf.key_type = "RSA";
        leaf.key_bits = 2048;
        auto inter = cert("inter", 29);
        inter.key_bits = 255;
        auto upper = cert("upper", 30);
        upper.key_type = "DSA";
        upper.key_bits = 2047;
        t.chain = {leaf, inter, upper};
        cases.push_back({"at the limits",
                         t,
                         {"expiresSoon: The certificate expires in 29 days (2030-01-02).",
                          "expiresSoon: Chain certificate 'inter' expires in 29 days.",
                          "weakKey: 'inter' uses a 255-bit EC key (use RSA 2048+ or ECDSA P-256+).",
                          "weakKey: 'upper' uses a 2047-bit DSA key (use RSA 2048+ or ECDSA P-256+)."}});
        t.chain = {cert("leaf", 30)};
        cases.push_back({"a leaf with 30 days left", t, {}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        for (const auto& w : tls_findings(c.t)) seen.push_back(w.code + ": " + w.message);
        EXPECT_EQ(seen, c.expected);
    }
    EXPECT_EQ(no_answer_text(std::chrono::seconds(5)), "No answer within 5s");
    EXPECT_EQ(no_answer_text(std::chrono::milliseconds(1250)), "No answer within 1250ms");
    EXPECT_EQ(no_answer_text(std::chrono::milliseconds(1000)), "No answer within 1s");
    EXPECT_EQ(no_answer_text(std::chrono::milliseconds(999)), "No answer within 999ms");
}

}  // namespace
}  // namespace tavrel::engine::tls_inspect
