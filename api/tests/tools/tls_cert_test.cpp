// "tools.certDecode" and "tools.tlsInspect" through the rpc entry: where the input comes from and
// its limits, the errors' codes, the JSON form of both results, and cancelling an inspection by
// its runId. Certificates come from the openssl program, the server is openssl s_server and a
// socat listener that never answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "api/tests/method_fixture.hpp"
#include "engine/tests/tls_inspect/pki.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api {
namespace {

using engine::tls_inspect::testing::Pki;
using methods_testing::Fixture;

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

const std::vector<std::string> kFactsKeys{"subject",
                                          "commonName",
                                          "issuer",
                                          "issuerCommonName",
                                          "notBefore",
                                          "notAfter",
                                          "daysLeft",
                                          "notYetValid",
                                          "subjectAltNames",
                                          "keyType",
                                          "keyBits",
                                          "keyCurve",
                                          "signatureAlgorithm",
                                          "sha256",
                                          "serial",
                                          "isCa",
                                          "selfSigned",
                                          "parseError"};

class CertDecodeMethodTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = new Pki;
        pki_->self_signed("ca", "/CN=Method CA");
        pki_->run("cat ca.pem ca.key > both.pem");
    }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    static Pki* pki_;
    Fixture f;
};
Pki* CertDecodeMethodTest::pki_ = nullptr;

TEST_F(CertDecodeMethodTest, ReadsTextOrAFileAndWritesEveryKey) {
    const auto both = pki_->at("both.pem").string();
    auto from_file = f.ok("tools.certDecode", Json{{"path", both}});
    EXPECT_EQ(keys_of(from_file), (std::vector<std::string>{"items", "warnings"}));
    ASSERT_EQ(from_file["items"].size(), 2u);
    const auto& cert = from_file["items"][0];
    EXPECT_EQ(keys_of(cert),
              (std::vector<std::string>{"kind", "label", "certificate", "request", "key", "note", "error"}));
    EXPECT_EQ(cert["kind"], "certificate");
    EXPECT_EQ(cert["request"], nullptr);
    EXPECT_EQ(cert["key"], nullptr);
    EXPECT_EQ(keys_of(cert["certificate"]),
              (std::vector<std::string>{"details", "version", "keyUsage", "extendedKeyUsage", "pem"}));
    EXPECT_EQ(keys_of(cert["certificate"]["details"]), kFactsKeys);
    EXPECT_EQ(cert["certificate"]["details"]["commonName"], "Method CA");
    EXPECT_EQ(cert["certificate"]["details"]["parseError"], nullptr);
    const auto& key = from_file["items"][1];
    EXPECT_EQ(key["kind"], "privateKey");
    EXPECT_EQ(keys_of(key["key"]),
              (std::vector<std::string>{"keyType", "keyBits", "keyCurve", "private", "encrypted", "matches"}));
    EXPECT_EQ(key["key"]["matches"], Json::array({0}));
    EXPECT_EQ(key["key"]["keyCurve"], "P-256");
    EXPECT_EQ(from_file["warnings"], Json::array());

    // Text wins over a path, which is then not read at all.
    auto from_text = f.ok("tools.certDecode", Json{{"text", pki_->file("ca.pem")},
                                                   {"path", (pki_->dir.path / "missing" / "x.pem").string()}});
    EXPECT_EQ(from_text["items"].size(), 1u);
    // The array form: text, then path.
    EXPECT_EQ(f.ok("tools.certDecode", Json::array({nullptr, both}))["items"].size(), 2u);
}

TEST_F(CertDecodeMethodTest, RefusesMissingInputUnreadableFilesAndTooMuch) {
    const auto limit = pki_->at("limit.pem");
    std::string body = pki_->file("ca.pem");
    body.resize(1048576, '\n');
    std::ofstream(limit, std::ios::binary) << body;
    const auto over = pki_->at("over.pem");
    std::ofstream(over, std::ios::binary) << body << '\n';
    std::ofstream(pki_->at("words.txt")) << "just words";

    EXPECT_EQ(f.ok("tools.certDecode", Json{{"path", limit.string()}})["items"].size(), 1u);
    struct Case {
        Json params;
        std::string expected;
    };
    const std::string missing = (pki_->dir.path / "missing" / "x.pem").string();
    const std::vector<Case> cases{
        {Json::object(), "invalidInput: Give text or path"},
        {Json{{"path", missing}}, fmt::format("io: Could not open {}: No such file or directory", missing)},
        {Json{{"path", pki_->dir.path.string()}},
         fmt::format("io: Could not read {}: Is a directory", pki_->dir.path.string())},
        {Json{{"path", over.string()}}, fmt::format("invalidInput: {} is larger than 1 MB", over.string())},
        {Json{{"path", pki_->at("words.txt").string()}},
         "invalidInput: Paste a certificate, a chain, a certificate request or a key in PEM format (-----BEGIN "
         "CERTIFICATE----- \u2026), or open a .pem, .crt, .cer or .der file"},
        {Json{{"text", 5}}, ""},  // a decoding error: only its code and prefix are fixed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        const auto got = f.error("tools.certDecode", c.params);
        if (c.expected.empty()) EXPECT_TRUE(got.starts_with("invalidInput: Invalid parameters: ")) << got;
        else EXPECT_EQ(got, c.expected);
    }
}

// A file is read through the bounded reader: a FIFO is refused at once instead of blocking the
// open and the read, and the bytes are not held to UTF-8, so a binary DER file decodes.
TEST_F(CertDecodeMethodTest, RefusesAFifoWithoutBlockingAndReadsABinaryDerFile) {
    pki_->run("openssl x509 -in ca.pem -outform der -out ca.der");
    const auto der = pki_->at("ca.der");
    ASSERT_EQ(pki_->file("ca.der").substr(0, 2), "\x30\x82");  // not UTF-8: a two-byte DER length
    auto decoded = f.ok("tools.certDecode", Json{{"path", der.string()}});
    ASSERT_EQ(decoded["items"].size(), 1u);
    EXPECT_EQ(decoded["items"][0]["label"], "DER");
    EXPECT_EQ(decoded["items"][0]["certificate"]["details"]["commonName"], "Method CA");

    const auto fifo = pki_->at("pipe.pem");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pending = std::async(std::launch::async, [&] {
        return f.error("tools.certDecode", Json{{"path", fifo.string()}});
    });
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Blocked in the open: a writer that comes and goes lets it end, and the test fails.
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) ::close(w);
        ADD_FAILURE() << "certDecode blocked on a FIFO";
    }
    EXPECT_EQ(pending.get(), fmt::format("io: Could not read {}: not a regular file", fifo.string()));
}

class TlsInspectMethodTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::find_program("openssl").empty() || testsupport::find_program("socat").empty())
            GTEST_SKIP() << "openssl or socat missing";
    }
    Fixture f;
};

TEST_F(TlsInspectMethodTest, WritesTheInspectionWithItsKeysInOrder) {
    Pki pki;
    pki.self_signed("srv", "/CN=localhost", "ec:P-256", "-addext subjectAltName=DNS:localhost,IP:127.0.0.1");
    const auto port = testsupport::free_port();
    testsupport::Child server({testsupport::find_program("openssl"), "s_server", "-accept",
                               fmt::format("127.0.0.1:{}", port), "-cert", pki.at("srv.pem").string(), "-key",
                               pki.at("srv.key").string(), "-quiet", "-no_tls1_3"});
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(30)));
    // The port written in the host wins over "port".
    auto got =
        f.ok("tools.tlsInspect", Json{{"host", fmt::format("127.0.0.1:{}", port)}, {"port", 1}, {"runId", "t1"}});
    EXPECT_EQ(keys_of(got), (std::vector<std::string>{"host", "port", "serverName", "remoteAddr", "proxy", "version",
                                                      "cipher", "keyExchange", "alpn", "trusted", "trustError",
                                                      "hostnameMatches", "ocspStapled", "chain", "versions", "ciphers",
                                                      "warnings", "handshakeMs", "durationMs"}));
    EXPECT_EQ(got["port"], port);
    EXPECT_EQ(got["serverName"], "127.0.0.1");
    EXPECT_EQ(got["version"], "TLS 1.2");
    EXPECT_EQ(got["proxy"], nullptr);
    EXPECT_EQ(got["alpn"], nullptr);
    EXPECT_EQ(got["trusted"], false);
    EXPECT_EQ(got["hostnameMatches"], true);
    ASSERT_EQ(got["chain"].size(), 1u);
    EXPECT_EQ(keys_of(got["chain"][0]), kFactsKeys);
    EXPECT_EQ(keys_of(got["versions"][0]), (std::vector<std::string>{"version", "supported", "detail"}));
    EXPECT_EQ(got["versions"][0]["version"], "TLS 1.3");
    EXPECT_EQ(got["versions"][0]["supported"], false);
    EXPECT_EQ(got["versions"][1]["supported"], true);
    EXPECT_EQ(got["versions"][1]["detail"], nullptr);
    EXPECT_EQ(keys_of(got["ciphers"][0]),
              (std::vector<std::string>{"name", "version", "accepted", "forwardSecrecy", "detail"}));
    EXPECT_EQ(keys_of(got["warnings"][0]), (std::vector<std::string>{"level", "code", "message"}));
    EXPECT_EQ(got["warnings"][0]["code"], "untrusted");
    EXPECT_EQ(got["warnings"].back()["code"], "noTls13");
    EXPECT_TRUE(got["handshakeMs"].is_number());

    EXPECT_TRUE(f.error("tools.tlsInspect", Json::object()).starts_with("invalidInput: Invalid parameters: "));
    EXPECT_EQ(f.error("tools.tlsInspect", Json{{"host", "-bad"}}),
              "network: '-bad' is not a valid host name or IP address");
}

// The request time-out of the settings bounds the inspection (at most 30 s); the connect
// time-out has no say.
TEST_F(TlsInspectMethodTest, TheRequestTimeOutOfTheSettingsBoundsTheInspection) {
    const auto port = testsupport::free_port();
    testsupport::Child silent({testsupport::find_program("socat"),
                               fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", port), "EXEC:sleep 60"});
    ASSERT_TRUE(testsupport::wait_for_port(port));
    Json s = f.ok("settings.get");
    s["request"]["timeoutMs"] = 300;
    s["request"]["connectTimeoutMs"] = 20000;
    f.ok("settings.save", Json{{"settings", s}});
    EXPECT_EQ(f.error("tools.tlsInspect", Json{{"host", fmt::format("127.0.0.1:{}", port)}}),
              "network: TLS handshake timed out after 300ms");
}

TEST_F(TlsInspectMethodTest, ACancelledInspectionAnswersRequestCancelled) {
    const auto port = testsupport::free_port();
    testsupport::Child silent({testsupport::find_program("socat"),
                               fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", port), "EXEC:sleep 60"});
    ASSERT_TRUE(testsupport::wait_for_port(port));
    boost::asio::io_context io;
    auto inspection = boost::asio::co_spawn(
        ::tavrel::core::runtime::fresh_strand(io),
        rpc(f.api, "tools.tlsInspect", Json{{"host", fmt::format("127.0.0.1:{}", port)}, {"runId", "slow"}}),
        boost::asio::use_future);
    std::thread runner([&] { io.run(); });
    // The run is registered before it connects; until then a cancel finds nothing, so ask again
    // until the inspection has answered.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    while (inspection.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < give_up)
        EXPECT_EQ(f.ok("tools.cancel", Json{{"runId", "slow"}}), nullptr);
    runner.join();
    auto got = inspection.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::network);
    EXPECT_EQ(got.error().message, "Request cancelled");
}

// A second inspection under the same runId stops the first; the first's clean-up leaves the
// second's entry, so "tools.cancel" still reaches the second. The test's own listener accepts and
// never answers: each accepted connection shows that its inspection is registered.
TEST_F(TlsInspectMethodTest, ASecondInspectionUnderTheSameRunIdStopsTheFirst) {
    Json s = f.ok("settings.get");
    s["request"]["timeoutMs"] = 20000;
    f.ok("settings.save", Json{{"settings", s}});
    boost::asio::io_context accepting;
    boost::asio::ip::tcp::acceptor acceptor(accepting, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto host = fmt::format("127.0.0.1:{}", acceptor.local_endpoint().port());
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    const auto start = [&] {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                     rpc(f.api, "tools.tlsInspect", Json{{"host", host}, {"runId", "same"}}),
                                     boost::asio::use_future);
    };
    auto first = start();
    auto first_peer = acceptor.accept();
    auto second = start();
    auto second_peer = acceptor.accept();
    auto first_got = first.get();
    ASSERT_FALSE(first_got);
    EXPECT_EQ(first_got.error().code_name(), "network");
    EXPECT_EQ(first_got.error().message, "Request cancelled");
    EXPECT_EQ(f.ok("tools.cancel", Json{{"runId", "same"}}), nullptr);
    auto second_got = second.get();
    guard.reset();
    runner.join();
    ASSERT_FALSE(second_got);
    EXPECT_EQ(second_got.error().message, "Request cancelled");
}

}  // namespace
}  // namespace tavrel::api
