// HTTP/3: the failure wording as tables of cases (for what no peer produces on demand), a UDP
// socket that never answers, and Caddy on 127.0.0.1 serving HTTP/3 with a generated certificate.
// A server the machine lacks fails the test; it is never skipped.
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "engine/http/send.hpp"
#include "engine/http3/h3.hpp"
#include "engine/http3/messages.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"

namespace tavrel::engine::http3 {
namespace {

using namespace http::testing;
using namespace std::chrono_literals;
using http::ErrorKind;
using workspace::HttpVersionPref;

// The QUIC peers of these tests (Caddy, gtlsserver) run one test program at a time: ctest runs
// each test in a process of its own, side by side, and a port number that two of them pick in
// the same moment sends one test's packets to the other's server (another certificate, another
// authority). The lock is held for the life of the process.
void hold_quic_peer_lock() {
    static const int fd = [] {
        const int f = ::open("/tmp/tavrel-quic-peer-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (f >= 0) ::flock(f, LOCK_EX);
        return f;
    }();
    (void)fd;
}

TEST(H3Messages, HandshakeFailuresByCategory) {
    using K = HandshakeFailureKind;
    struct Case {
        HandshakeFailure failure;
        std::string host;
        std::string message;
        ErrorKind kind;
    };
    const std::string addr = "192.0.2.1:443";
    const Case cases[] = {
        {{K::version_negotiation, 0, "x"},
         "192.0.2.1",
         "192.0.2.1:443 does not support QUIC version 1",
         ErrorKind::protocol},
        {{K::version_negotiation, 0, "x"},
         "example.test",
         "example.test (192.0.2.1:443) does not support QUIC version 1",
         ErrorKind::protocol},
        {{K::local_transport, 0xa, "ERR_PROTO"},
         "example.test",
         "QUIC handshake with example.test (192.0.2.1:443) failed: ERR_PROTO",
         ErrorKind::protocol},
        {{K::local_tls, 0, "invalid peer certificate: UnknownIssuer"},
         "example.test",
         "TLS handshake with example.test failed: invalid peer certificate: UnknownIssuer. The certificate is not "
         "trusted. If it comes from a corporate or private certificate authority, add that authority's certificate in "
         "Settings > Certificates (Extra CA certificate).",
         ErrorKind::tls},
        {{K::server_transport, 0x178, "TLS alert no_application_protocol"},
         "example.test",
         "example.test (192.0.2.1:443) speaks QUIC but not HTTP/3: it refused ALPN \"h3\"",
         ErrorKind::protocol},
        {{K::server_transport, 0x2, "CONNECTION_REFUSED"},
         "192.0.2.1",
         "192.0.2.1:443 closed the QUIC connection during the handshake: CONNECTION_REFUSED",
         ErrorKind::connect},
        {{K::server_transport, 0x12a, "bad certificate"},
         "example.test",
         "TLS handshake with example.test failed: the server rejected it (bad certificate). The server may require a "
         "client certificate (Settings > Certificates).",
         ErrorKind::tls},
        {{K::server_transport, 0x174, "certificate required"},
         "example.test",
         "TLS handshake with example.test failed: the server rejected it (certificate required). The server may "
         "require a client certificate (Settings > Certificates).",
         ErrorKind::tls},
        {{K::server_transport, 0x128, "handshake failure"},
         "example.test",
         "TLS handshake with example.test failed: the server rejected it (handshake failure).",
         ErrorKind::tls},
        {{K::server_application, 0x101, "go away"},
         "192.0.2.1",
         "192.0.2.1:443 closed the connection during the handshake: go away",
         ErrorKind::protocol},
        {{K::stateless_reset, 0, ""}, "192.0.2.1", "192.0.2.1:443 reset the QUIC connection", ErrorKind::connect},
        {{K::idle_timeout, 0, ""},
         "192.0.2.1",
         "QUIC handshake with 192.0.2.1:443 timed out: no reply over UDP. Is UDP port 443 blocked by a firewall or "
         "VPN, or does the server not support HTTP/3?",
         ErrorKind::connect},
        {{K::other, 0, "ids used up"},
         "192.0.2.1",
         "QUIC connection to 192.0.2.1:443 failed: ids used up",
         ErrorKind::connect},
    };
    for (const auto& c : cases) {
        const auto e = describe_quic_connect_error(c.failure, c.host, 443, addr);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.kind, c.kind) << c.message;
    }
}

TEST(H3Messages, HandshakeTimeoutDurationsAndAddresses) {
    struct Case {
        std::string host;
        std::optional<std::chrono::nanoseconds> d;
        std::string head;
    };
    const Case cases[] = {
        {"example.test", 999ms, "QUIC handshake with example.test:8443 timed out after 999ms:"},
        {"example.test", 1000ms, "QUIC handshake with example.test:8443 timed out after 1s:"},
        {"example.test", 1500ms, "QUIC handshake with example.test:8443 timed out after 1500ms:"},
        {"example.test", 60000ms, "QUIC handshake with example.test:8443 timed out after 60s:"},
        {"example.test", 0ms, "QUIC handshake with example.test:8443 timed out after 0ms:"},
        {"::1", 10s, "QUIC handshake with [::1]:8443 timed out after 10s:"},
        {"example.test", std::nullopt, "QUIC handshake with example.test:8443 timed out:"},
    };
    for (const auto& c : cases) {
        const auto e = quic_handshake_timeout_error(c.host, 8443, c.d);
        EXPECT_EQ(e.message, c.head +
                                 " no reply over UDP. Is UDP port 8443 blocked by a firewall or VPN, or does the "
                                 "server not support HTTP/3?");
        EXPECT_EQ(e.kind, ErrorKind::connect);
    }
}

// The HTTP/3 set-up gets what the connect time-out leaves, at least 1 ms: one that takes longer
// gives the handshake time-out, stating the whole time-out, as a connect failure; one that takes
// its whole budget still goes on.
TEST(H3Messages, SetUpTimeOut) {
    struct Case {
        std::chrono::nanoseconds budget, took;
        bool late;
    };
    const Case cases[] = {
        {1500ms, 0ms, false}, {1500ms, 1500ms, false}, {1500ms, 1500ms + 1ns, true},
        {1ms, 1ms, false},    {1ms, 1ms + 1ns, true},  {1ms, 0ms, false},
    };
    for (const auto& c : cases) {
        const auto late = h3_setup_timeout("example.test", 8443, 1500ms, c.budget, c.took);
        ASSERT_EQ(late.has_value(), c.late) << c.budget.count() << " " << c.took.count();
        if (!late) continue;
        EXPECT_EQ(late->message, quic_handshake_timeout_error("example.test", 8443, 1500ms).message);
        EXPECT_TRUE(late->message.starts_with("QUIC handshake with example.test:8443 timed out after 1500ms:"));
        EXPECT_EQ(late->kind, ErrorKind::connect);
    }
    const auto v6 = h3_setup_timeout("::1", 443, 10s, 1ms, 2ms);
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->message.starts_with("QUIC handshake with [::1]:443 timed out after 10s:")) << v6->message;
}

TEST(H3Messages, CipherSuiteNames) {
    const std::pair<std::uint16_t, std::string_view> cases[] = {
        {0x1301, "TLS13_AES_128_GCM_SHA256"},
        {0x1302, "TLS13_AES_256_GCM_SHA384"},
        {0x1303, "TLS13_CHACHA20_POLY1305_SHA256"},
        {0x1304, "TLS13_AES_128_CCM_SHA256"},
        {0x1305, "TLS13_AES_128_CCM_8_SHA256"},
        {0x1306, "CipherSuite(0x1306)"},
        {0x00ff, "CipherSuite(0x00ff)"},
        {0xc02f, "CipherSuite(0xc02f)"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(h3_cipher_name(code), name) << code;
}

TEST(H3Messages, ConnectionAndStreamErrors) {
    using CK = H3ConnectionErrorKind;
    struct Case {
        H3StreamError error;
        std::string message;
        ErrorKind kind;
    };
    H3StreamError too_large;
    too_large.kind = H3StreamErrorKind::headers_too_large;
    too_large.size = 409700;
    H3StreamError refused;
    refused.kind = H3StreamErrorKind::refused_goaway;
    const Case cases[] = {
        {stream_reset_error(0x10c), "The server reset the request stream (H3_REQUEST_CANCELLED)", ErrorKind::io},
        {stream_reset_error(0x100), "The server reset the request stream (H3_NO_ERROR)", ErrorKind::io},
        {stream_reset_error(0x4242), "The server reset the request stream (16962)", ErrorKind::io},
        {stream_connection_error({CK::server_closed, 0x200, ""}),
         "The server closed the HTTP/3 connection (QPACK_DECOMPRESSION_FAILED)", ErrorKind::protocol},
        {stream_connection_error({CK::timed_out, 0, ""}),
         "The HTTP/3 connection timed out (the server stopped answering)", ErrorKind::timeout},
        {stream_connection_error({CK::transport, 0, "lost"}), "HTTP/3 connection lost: lost", ErrorKind::io},
        {stream_connection_error({CK::other, 0, "bad frame"}), "HTTP/3 connection error: bad frame",
         ErrorKind::protocol},
        {too_large, "Response headers are too large (409700 bytes; the limit is 409600)", ErrorKind::protocol},
        {refused, "The server is shutting the connection down and refused the request", ErrorKind::io},
        {stream_other_error("odd"), "HTTP/3 error: odd", ErrorKind::protocol},
    };
    for (const auto& c : cases) {
        const auto e = describe_h3_error(c.error);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.kind, c.kind) << c.message;
    }
    EXPECT_EQ(h3_code_name(0x33), "H3_DATAGRAM_ERROR");
    // Each error code of HTTP/3 and QPACK by its name; the codes after each run by number.
    const std::pair<std::uint64_t, std::string_view> names[] = {
        {0x100, "H3_NO_ERROR"},
        {0x101, "H3_GENERAL_PROTOCOL_ERROR"},
        {0x102, "H3_INTERNAL_ERROR"},
        {0x103, "H3_STREAM_CREATION_ERROR"},
        {0x104, "H3_CLOSED_CRITICAL_STREAM"},
        {0x105, "H3_FRAME_UNEXPECTED"},
        {0x106, "H3_FRAME_ERROR"},
        {0x107, "H3_EXCESSIVE_LOAD"},
        {0x108, "H3_ID_ERROR"},
        {0x109, "H3_SETTINGS_ERROR"},
        {0x10a, "H3_MISSING_SETTINGS"},
        {0x10b, "H3_REQUEST_REJECTED"},
        {0x10c, "H3_REQUEST_CANCELLED"},
        {0x10d, "H3_REQUEST_INCOMPLETE"},
        {0x10e, "H3_MESSAGE_ERROR"},
        {0x10f, "H3_CONNECT_ERROR"},
        {0x110, "H3_VERSION_FALLBACK"},
        {0x111, "273"},
        {0x200, "QPACK_DECOMPRESSION_FAILED"},
        {0x201, "QPACK_ENCODER_STREAM_ERROR"},
        {0x202, "QPACK_DECODER_STREAM_ERROR"},
        {0x203, "515"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(h3_code_name(code), name);
}

// A QUIC close in the transport's words: each transport error by its name, the ends of the TLS
// alert range with TLS's name or the alert's number, the codes outside both in hex.
TEST(H3Messages, AQuicCloseIsNamedByItsTransportCode) {
    const std::pair<std::uint64_t, std::string_view> names[] = {
        {0x0, "NO_ERROR"},
        {0x1, "INTERNAL_ERROR"},
        {0x2, "CONNECTION_REFUSED"},
        {0x3, "FLOW_CONTROL_ERROR"},
        {0x4, "STREAM_LIMIT_ERROR"},
        {0x5, "STREAM_STATE_ERROR"},
        {0x6, "FINAL_SIZE_ERROR"},
        {0x7, "FRAME_ENCODING_ERROR"},
        {0x8, "TRANSPORT_PARAMETER_ERROR"},
        {0x9, "CONNECTION_ID_LIMIT_ERROR"},
        {0xa, "PROTOCOL_VIOLATION"},
        {0xb, "INVALID_TOKEN"},
        {0xc, "APPLICATION_ERROR"},
        {0xd, "CRYPTO_BUFFER_EXCEEDED"},
        {0xe, "KEY_UPDATE_ERROR"},
        {0xf, "AEAD_LIMIT_REACHED"},
        {0x10, "NO_VIABLE_PATH"},
        {0x11, "0x11"},
        {0xff, "0xff"},
        {0x100, "TLS alert 0"},
        {0x1ff, "TLS alert 255"},
        {0x200, "0x200"},
    };
    for (const auto& [code, name] : names) EXPECT_EQ(quic_close_text(code, "", ""), name) << code;
    EXPECT_EQ(quic_close_text(0x178, "", "No supported application protocol could be negotiated"),
              "TLS alert No supported application protocol could be negotiated");
    EXPECT_EQ(quic_close_text(0xa, "bad frame", ""), "PROTOCOL_VIOLATION: bad frame");
}

// What a request meets when its connection closes before the response head, or before its
// stream opens: a server's close with H3_NO_ERROR is named, not taken for a lost connection.
TEST(H3Messages, AClosedConnectionIsNamedByWhoClosedIt) {
    using CK = H3ConnectionErrorKind;
    const std::string ended = "HTTP/3 error: the stream ended before the response head";
    const std::string no_error = "The server closed the HTTP/3 connection (H3_NO_ERROR)";
    const std::string lost = "HTTP/3 connection lost: closed";
    struct Case {
        const char* name;
        std::optional<H3StreamError> stream_error;
        std::optional<H3ConnectionError> connection_error;
        bool closed, server_closed_no_error, stream_ended;
        std::optional<std::string> waiting;  // while waiting for the head
        std::string opening;                 // before the stream opens
    };
    const Case cases[] = {
        {"open", {}, {}, false, false, false, std::nullopt, lost},
        {"server, H3_NO_ERROR", {}, {}, true, true, false, no_error, no_error},
        {"server, H3_NO_ERROR after ending the stream", {}, {}, true, true, true, ended, no_error},
        {"this side", {}, {}, true, false, false, ended, lost},
        {"stream ended", {}, {}, false, false, true, ended, lost},
        {"server, another code",
         {},
         H3ConnectionError{CK::server_closed, 0x101, ""},
         true,
         false,
         false,
         "The server closed the HTTP/3 connection (H3_GENERAL_PROTOCOL_ERROR)",
         "The server closed the HTTP/3 connection (H3_GENERAL_PROTOCOL_ERROR)"},
        {"stream reset, then H3_NO_ERROR",
         stream_reset_error(0x10c),
         {},
         true,
         true,
         false,
         "The server reset the request stream (H3_REQUEST_CANCELLED)",
         no_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const H3RequestState state{c.stream_error,           c.connection_error, c.closed,
                                   c.server_closed_no_error, c.stream_ended,     std::nullopt};
        const auto waiting = head_wait_error(state);
        EXPECT_EQ(waiting ? std::optional(waiting->message) : std::nullopt, c.waiting);
        EXPECT_EQ(closed_before_open_error(state).message, c.opening);
        if (c.waiting == no_error) {
            EXPECT_EQ(waiting->kind, ErrorKind::protocol);
        }
    }
}

// An upload the server stopped before it went out whole: with no response head that is what the
// request reports, whatever the wait met after it; a server that answers is answered.
TEST(H3Messages, AStoppedUploadIsReportedWhenNoHeadCame) {
    const auto stopped = upload_stopped_error(0x102);
    EXPECT_EQ(describe_h3_error(stopped).message, "HTTP/3 error: the server stopped the upload (H3_INTERNAL_ERROR)");
    H3RequestState state;
    state.upload_error = stopped;
    EXPECT_EQ(head_wait_error(state), std::nullopt) << "still waiting: the head may come";
    state.stream_error = stream_reset_error(0x102);
    ASSERT_TRUE(head_wait_error(state));
    EXPECT_EQ(head_wait_error(state)->message, "HTTP/3 error: the server stopped the upload (H3_INTERNAL_ERROR)");
    state.stream_error.reset();
    state.closed = state.server_closed_no_error = true;
    EXPECT_EQ(head_wait_error(state)->message, "HTTP/3 error: the server stopped the upload (H3_INTERNAL_ERROR)");
    state.upload_error.reset();
    EXPECT_EQ(head_wait_error(state)->message, "The server closed the HTTP/3 connection (H3_NO_ERROR)");
}

TEST(H3Messages, PickConnectErrorKeepsTheMostTelling) {
    const http::EngineError plain{"refused", ErrorKind::connect};
    const http::EngineError timed{"QUIC handshake with a:1 timed out", ErrorKind::connect};
    const http::EngineError proto{"protocol", ErrorKind::protocol};
    const http::EngineError tls1{"tls one", ErrorKind::tls}, tls2{"tls two", ErrorKind::tls};
    EXPECT_EQ(pick_connect_error(std::nullopt, plain), plain);
    EXPECT_EQ(pick_connect_error(pick_connect_error(plain, proto), tls1), tls1);
    EXPECT_EQ(pick_connect_error(tls1, tls2), tls1);
    EXPECT_EQ(pick_connect_error(plain, timed), timed);
    EXPECT_EQ(pick_connect_error(proto, timed), proto);
    EXPECT_EQ(pick_connect_error(timed, plain), timed);
}

TEST(H3Messages, CertificateVerdictsMeetTheTrustHints) {
    struct Case {
        unsigned status;
        std::string text;
    };
    const Case cases[] = {
        {GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNER_NOT_FOUND, "invalid peer certificate: UnknownIssuer"},
        {GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER, "invalid peer certificate: NotValidForName"},
        {GNUTLS_CERT_INVALID | GNUTLS_CERT_EXPIRED, "invalid peer certificate: Expired"},
        {GNUTLS_CERT_INVALID | GNUTLS_CERT_NOT_ACTIVATED, "invalid peer certificate: NotValidYet"},
        {GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNER_NOT_CA, "invalid peer certificate: UnknownIssuer"},
        {GNUTLS_CERT_INVALID | GNUTLS_CERT_REVOKED, "invalid peer certificate: Revoked"},
        {GNUTLS_CERT_INVALID | GNUTLS_CERT_PURPOSE_MISMATCH, "invalid peer certificate: InvalidPurpose"},
        {GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNATURE_FAILURE, "invalid peer certificate: BadSignature"},
        // The most telling verdict names a certificate with several faults.
        {GNUTLS_CERT_INVALID | GNUTLS_CERT_EXPIRED | GNUTLS_CERT_SIGNER_NOT_FOUND,
         "invalid peer certificate: UnknownIssuer"},
        {GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNATURE_FAILURE | GNUTLS_CERT_PURPOSE_MISMATCH,
         "invalid peer certificate: InvalidPurpose"},
        {0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(certificate_status_text(c.status), c.text) << c.status;
    // A fault outside the table is named by the library's own words.
    EXPECT_TRUE(certificate_status_text(GNUTLS_CERT_INVALID | GNUTLS_CERT_INSECURE_ALGORITHM)
                    .starts_with("invalid peer certificate: Other"));
    // Each text carries its hint through the shared handshake message.
    EXPECT_NE(
        http::tls_failure_message(certificate_status_text(GNUTLS_CERT_INVALID | GNUTLS_CERT_UNEXPECTED_OWNER), "h")
            .message.find("does not match the host name"),
        std::string::npos);
    EXPECT_NE(http::tls_failure_message(certificate_status_text(GNUTLS_CERT_INVALID | GNUTLS_CERT_EXPIRED), "h")
                  .message.find("has expired"),
              std::string::npos);
}

http::Result<http::HttpResponse> send_h3(core::Runtime& rt, http::TlsConfigCache& cache, http::ClientOptions options,
                                         http::EngineRequest request) {
    options.http_version = HttpVersionPref::http3;
    return run_task(rt, http::http_send(std::move(request), cache, rt.blocking(), std::move(options), nullptr));
}

int open_sockets() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(e.path(), ec);
        if (!ec && target.string().starts_with("socket:")) ++n;
    }
    return n;
}

TEST(H3Silent, AnUnansweredHandshakeTimesOutWithTheUdpText) {
    core::Runtime rt{2, 1};
    http::TlsConfigCache cache;
    asio::io_context io;
    struct Case {
        std::string ip, url_host, address;
    };
    for (const auto& c : {Case{"127.0.0.1", "127.0.0.1", "127.0.0.1"}, Case{"::1", "[::1]", "[::1]"}}) {
        asio::ip::udp::socket silent(io, {asio::ip::make_address(c.ip), 0});  // bound, never read
        const auto port = silent.local_endpoint().port();
        http::ClientOptions options;
        options.connect_timeout = 1500ms;
        options.timeout = 10s;
        const auto started = std::chrono::steady_clock::now();
        auto r = send_h3(rt, cache, options, {"GET", fmt::format("https://{}:{}/", c.url_host, port), {}, nullptr, {}});
        ASSERT_FALSE(r) << c.ip;
        EXPECT_EQ(r.error().message,
                  fmt::format("QUIC handshake with {}:{} timed out after 1500ms: no reply over UDP. Is UDP port {} "
                              "blocked by a firewall or VPN, or does the server not support HTTP/3?",
                              c.address, port, port));
        EXPECT_EQ(r.error().kind, ErrorKind::connect);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    }
}

// The total time-out abandons a handshake that is still waiting: its attempt and socket go.
TEST(H3Silent, AHandshakeAbandonedByTheTotalTimeOutLeavesNoSocket) {
    core::Runtime rt{2, 1};
    http::TlsConfigCache cache;
    asio::io_context io;
    asio::ip::udp::socket silent(io, {asio::ip::make_address("127.0.0.1"), 0});  // bound, never read
    const auto port = silent.local_endpoint().port();
    const int before = open_sockets();
    http::ClientOptions options;
    options.connect_timeout = 10s;
    options.timeout = 100ms;
    auto r = send_h3(rt, cache, options, {"GET", fmt::format("https://127.0.0.1:{}/", port), {}, nullptr, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::timeout) << r.error().message;
    EXPECT_TRUE(testsupport::eventually([&] { return open_sockets() == before; }, 10s)) << open_sockets();
}

TEST(H3Silent, NonHttpsRequestsAreRefusedBeforeConnecting) {
    core::Runtime rt{2, 1};
    http::TlsConfigCache cache;
    http::ClientOptions options;
    auto r = send_h3(rt, cache, options, {"GET", "http://127.0.0.1:9/", {}, nullptr, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_request);
    EXPECT_NE(r.error().message.find("HTTP/3 needs an https:// URL"), std::string::npos);
}

// ---- libraries ------------------------------------------------------------------------------

// The QUIC, HTTP/3 and GnuTLS libraries load at the first HTTP/3 connection, once per process, so
// a machine that lacks one runs everything else and HTTP/3 fails with the loader's reason. Each
// library in turn is shadowed by an empty file of its name on the loader's path of a fresh copy of
// this program, which sends one HTTP/3 request (the role below) and prints the failure.
constexpr const char* library_child_env = "TAVREL_H3_LIBRARY_CHILD";

TEST(H3Libraries, ChildRole) {
    if (!std::getenv(library_child_env)) return;  // only in the copy the test below starts
    core::Runtime rt{2, 1};
    http::TlsConfigCache cache;
    auto r = send_h3(rt, cache, {}, {"GET", "https://127.0.0.1:9/", {}, nullptr, {}});
    if (r) std::printf("answered\n");
    else std::printf("%d %s\n", static_cast<int>(r.error().kind), r.error().message.c_str());
}

TEST(H3Libraries, AMissingLibraryFailsHttp3WithTheLoadersReason) {
    const auto self = fs::read_symlink("/proc/self/exe").string();
    for (const std::string library :
         {"libgnutls.so.30", "libngtcp2.so.9", "libngtcp2_crypto_gnutls.so.2", "libnghttp3.so.3"}) {
        SCOPED_TRACE(library);
        testsupport::TempDir dir("tavrel-h3-libraries");
        std::ofstream(dir.path / library).flush();  // empty: the loader refuses it
        const auto r =
            testsupport::run_shell(fmt::format("LD_LIBRARY_PATH='{}' {}=1 '{}' --gtest_filter=H3Libraries.ChildRole",
                                               dir.path.string(), library_child_env, self),
                                   60s);
        ASSERT_EQ(r.status, 0) << r.out;
        const auto want = fmt::format("{} HTTP/3 is not available here: {}", static_cast<int>(ErrorKind::connect),
                                      (dir.path / library).string());
        EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    }
}

// ---- Caddy ----------------------------------------------------------------------------------

struct CaddyPeer {
    fs::path dir;
    CertFiles cert, other;
    std::string big;
    std::uint16_t port = 0;
    Child caddy;
};

CaddyPeer* caddy = nullptr;

class Caddy : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hold_quic_peer_lock();
        caddy = new CaddyPeer;
        auto& p = *caddy;
        p.dir = temp_dir("caddy");
        // The name and 127.0.0.1: a request to ::1 meets a certificate not valid for it.
        p.cert = make_cert(p.dir, "localhost", "localhost", "DNS:localhost,IP:127.0.0.1");
        p.other = make_cert(p.dir, "other", "other.test", "DNS:other.test");
        fs::create_directories(p.dir / "www");
        fs::create_directories(p.dir / "home");
        p.big.resize(20u << 20);  // beyond the receive window the client announces
        for (std::size_t i = 0; i < p.big.size(); ++i) p.big[i] = static_cast<char>((i * 131 + i / 8191) & 0xff);
        std::ofstream(p.dir / "www" / "big.bin", std::ios::binary) << p.big;
        p.port = free_port();
        const auto d = p.dir.string();
        std::ofstream(p.dir / "Caddyfile")
            << fmt::format(R"({{
	admin off
	skip_install_trust
	default_sni localhost
	auto_https disable_redirects
	storage file_system {0}/data
	http_port {1}
	https_port {2}
	servers {{
		protocols h1 h2 h3
	}}
}}
https://localhost:{2}, https://127.0.0.1:{2}, https://[::1]:{2} {{
	bind 127.0.0.1 ::1
	tls {3} {4}
	header X-Served-By caddy
	root * {0}/www
	redir /old /hello 302
	respond /hello "hello over h3" 200
	respond /echo "{{method}}|{{header.X-Test}}|{{http.request.body}}" 200
	respond /teapot 418
	header /bighead X-Big {5}
	respond /bighead "big head" 200
	file_server
}}
)",
                           d, free_port(), p.port, p.cert.cert.string(), p.cert.key.string(), std::string(420000, 'h'));
        const auto bin = need_program("caddy");
        if (bin.empty()) return;
        p.caddy =
            Child({"/usr/bin/env", "HOME=" + d + "/home", "XDG_CONFIG_HOME=" + d + "/home",
                   "XDG_DATA_HOME=" + d + "/home", bin, "run", "--config", d + "/Caddyfile", "--adapter", "caddyfile"},
                  p.dir / "caddy.out");
        EXPECT_TRUE(wait_for_port(p.port)) << "caddy did not start; see " << (p.dir / "caddy.out");
    }
    static void TearDownTestSuite() {
        caddy->caddy.stop();
        fs::remove_all(caddy->dir);
        delete caddy;
    }

    core::Runtime rt{2, 2};
    http::TlsConfigCache cache;
    http::ClientOptions options;

    void SetUp() override {
        options.tls_files.ca_cert_path = caddy->cert.cert.string();
        options.timeout = 20s;
        options.connect_timeout = 5s;
    }
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
        return fmt::format("https://{}:{}{}", host, caddy->port, path);
    }
    http::Result<http::HttpResponse> send(std::string method, std::string u, http::Headers headers = {},
                                          std::string body = {}) {
        return send_h3(rt, cache, options,
                       {std::move(method),
                        std::move(u),
                        std::move(headers),
                        body.empty() ? nullptr : std::make_shared<const std::string>(std::move(body)),
                        {}});
    }
};

TEST_F(Caddy, GetsItsAnswerOverHttp3WithTimingAndTlsFacts) {
    auto r = send("GET", url("/hello"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->body, "hello over h3");
    EXPECT_EQ(r->head.http_version, "HTTP/3");
    EXPECT_EQ(r->head.connection.protocol, "HTTP/3");
    EXPECT_EQ(r->head.connection.remote_ip, "127.0.0.1");
    ASSERT_TRUE(r->head.tls);
    EXPECT_EQ(r->head.tls->version, "TLS 1.3");
    const std::string_view suites[] = {"TLS13_AES_128_GCM_SHA256", "TLS13_AES_256_GCM_SHA384",
                                       "TLS13_CHACHA20_POLY1305_SHA256"};
    EXPECT_NE(std::find(std::begin(suites), std::end(suites), r->head.tls->cipher), std::end(suites))
        << r->head.tls->cipher;
    EXPECT_EQ(r->head.tls->alpn, "h3");
    ASSERT_TRUE(r->head.tls->certificate);
    EXPECT_NE(r->head.tls->certificate->subject.find("localhost"), std::string::npos);
    EXPECT_GT(r->timing.connect_ms, 0);
    EXPECT_EQ(r->timing.tls_ms, 0);
    EXPECT_GT(r->timing.ttfb_ms, 0);
    bool served_by = false;
    for (const auto& h : r->head.headers) served_by = served_by || (h.name == "X-Served-By" && h.value == "caddy");
    EXPECT_TRUE(served_by);
}

// The two steps on their own: the connection's facts before anything is sent, then the exchange
// over it and the body read to its end, after which the body answers its end again.
TEST_F(Caddy, ConnectsThenExchangesAndReadsTheBodyToItsEnd) {
    auto connection = run_task(rt, h3_connect(5s, "127.0.0.1", caddy->port, options.tls_files, cache));
    ASSERT_TRUE(connection) << connection.error().message;
    EXPECT_EQ(connection->tls.version, "TLS 1.3");
    EXPECT_TRUE(connection->tls.cipher.starts_with("TLS13_")) << connection->tls.cipher;
    EXPECT_EQ(connection->tls.alpn, "h3");
    EXPECT_TRUE(connection->tls.certificate);
    EXPECT_EQ(connection->tls_time, 0ns);
    EXPECT_GT(connection->connect, 0ns);
    EXPECT_EQ(connection->remote_addr.address().to_string(), "127.0.0.1");
    EXPECT_EQ(connection->remote_addr.port(), caddy->port);
    EXPECT_TRUE(connection->sender && connection->quic && connection->driver.active());

    auto exchange = run_task(
        rt, h3_exchange(std::move(*connection),
                        {"GET", fmt::format("localhost:{}", caddy->port), "/big.bin", {{"X-Test", "yes"}}}, nullptr));
    ASSERT_TRUE(exchange) << exchange.error().message;
    EXPECT_EQ(exchange->head.status, 200);
    EXPECT_EQ(exchange->head.version, http::HttpVersion::http3);
    EXPECT_FALSE(exchange->body.finished);
    std::string body;
    for (;;) {
        auto chunk = run_task(rt, h3_next_chunk(exchange->body));
        ASSERT_TRUE(chunk) << chunk.error().message;
        if (!*chunk) break;
        ASSERT_FALSE((*chunk)->empty());
        body += **chunk;
    }
    EXPECT_TRUE(body == caddy->big) << body.size();
    EXPECT_TRUE(exchange->body.finished);
    auto again = run_task(rt, h3_next_chunk(exchange->body));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(*again);
}

// A connection let go of before any request, and a body let go of before its end, close their
// connection: its UDP socket goes, and the next request is unaffected.
TEST_F(Caddy, ReleasingAConnectionOrABodyEarlyClosesIt) {
    const int before = open_sockets();
    {
        auto connection = run_task(rt, h3_connect(5s, "127.0.0.1", caddy->port, options.tls_files, cache));
        ASSERT_TRUE(connection) << connection.error().message;
        EXPECT_EQ(open_sockets(), before + 1);
    }
    EXPECT_TRUE(testsupport::eventually([&] { return open_sockets() == before; }, 10s)) << open_sockets();
    {
        auto connection = run_task(rt, h3_connect(5s, "127.0.0.1", caddy->port, options.tls_files, cache));
        ASSERT_TRUE(connection) << connection.error().message;
        auto exchange =
            run_task(rt, h3_exchange(std::move(*connection),
                                     {"GET", fmt::format("localhost:{}", caddy->port), "/big.bin", {}}, nullptr));
        ASSERT_TRUE(exchange) << exchange.error().message;
        auto chunk = run_task(rt, h3_next_chunk(exchange->body));
        ASSERT_TRUE(chunk && *chunk);
        EXPECT_EQ(open_sockets(), before + 1);
    }
    EXPECT_TRUE(testsupport::eventually([&] { return open_sockets() == before; }, 10s)) << open_sockets();
    auto r = send("GET", url("/hello"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "hello over h3");
}

// A server that answers without reading the upload, and then stops it: the answer is taken whole
// and the stopped upload is not reported, for a body within the server's window and one far
// beyond it.
TEST_F(Caddy, AnAnswerGivenWithoutReadingTheUploadIsTaken) {
    for (const std::size_t size : {std::size_t{1000}, std::size_t{12u << 20}}) {
        auto r = send("POST", url("/hello"), {}, std::string(size, 'u'));
        ASSERT_TRUE(r) << size << ": " << r.error().message;
        EXPECT_EQ(r->head.status, 200) << size;
        EXPECT_EQ(r->body, "hello over h3") << size;
    }
}

// The attempts race in the order given: an address that never answers holds the next back for
// the 250 ms stagger, and then the answering one wins, whatever the silent one's family.
TEST_F(Caddy, ASilentFirstAddressHoldsTheNextBackForTheStagger) {
    asio::io_context io;
    for (const auto* ip : {"127.0.0.1", "::1"}) {
        asio::ip::udp::socket silent(io, {asio::ip::make_address(ip), 0});  // bound, never read
        const std::vector<asio::ip::udp::endpoint> addresses{silent.local_endpoint(),
                                                             {asio::ip::make_address("127.0.0.1"), caddy->port}};
        auto connection =
            run_task(rt, h3_connect_to(addresses, 5s, "localhost", caddy->port, options.tls_files, cache));
        ASSERT_TRUE(connection) << ip << ": " << connection.error().message;
        EXPECT_EQ(connection->remote_addr, addresses[1]) << ip;
        EXPECT_GE(connection->connect, 250ms) << ip;
    }
}

// A TLS failure on one address outweighs the silence of the other: it is reported at the deadline
// instead of the time-out, whichever address comes first. When the failing address is the only
// one, its failure is reported at once.
TEST_F(Caddy, ATlsFailureOutweighsSilenceAndEndsTheRaceWhenNothingElseRuns) {
    options.tls_files.ca_cert_path = caddy->other.cert.string();
    asio::io_context io;
    asio::ip::udp::socket silent(io, {asio::ip::make_address("127.0.0.1"), 0});  // bound, never read
    const asio::ip::udp::endpoint failing{asio::ip::make_address("127.0.0.1"), caddy->port};
    struct Case {
        std::vector<asio::ip::udp::endpoint> addresses;
        std::chrono::milliseconds timeout;
        bool at_deadline;
    };
    const Case cases[] = {
        {{failing, silent.local_endpoint()}, 1000ms, true},
        {{silent.local_endpoint(), failing}, 1000ms, true},
        {{failing}, 20s, false},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        auto connection =
            run_task(rt, h3_connect_to(c.addresses, c.timeout, "localhost", caddy->port, options.tls_files, cache));
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(connection) << c.addresses.size();
        EXPECT_EQ(connection.error().kind, ErrorKind::tls) << connection.error().message;
        EXPECT_TRUE(
            connection.error().message.starts_with("TLS handshake with localhost failed: invalid peer "
                                                   "certificate: UnknownIssuer"))
            << connection.error().message;
        if (c.at_deadline) EXPECT_GE(took, c.timeout) << c.addresses.size();
        else EXPECT_LT(took, c.timeout / 2);
    }
}

TEST_F(Caddy, MethodsHeadersAndBodiesGoThrough) {
    struct Case {
        std::string method, body, expect;
    };
    for (const auto& c : {Case{"GET", "", "GET|yes|"}, Case{"POST", "a=1&b=2", "POST|yes|a=1&b=2"},
                          Case{"PUT", std::string(70000, 'x'), "PUT|yes|" + std::string(70000, 'x')},
                          Case{"DELETE", "", "DELETE|yes|"}, Case{"PATCH", "{}", "PATCH|yes|{}"}}) {
        auto r = send(c.method, url("/echo"), {{"X-Test", "yes"}}, c.body);
        ASSERT_TRUE(r) << c.method << ": " << r.error().message;
        EXPECT_EQ(r->head.status, 200) << c.method;
        EXPECT_EQ(r->body, c.expect) << c.method;
    }
    auto teapot = send("GET", url("/teapot"));
    ASSERT_TRUE(teapot) << teapot.error().message;
    EXPECT_EQ(teapot->head.status, 418);
}

TEST_F(Caddy, FollowsRedirectsOverHttp3) {
    auto r = send("GET", url("/old"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->body, "hello over h3");
    ASSERT_EQ(r->head.redirects.size(), 1u);
    EXPECT_EQ(r->head.redirects[0].status, 302);
}

TEST_F(Caddy, LargeBodiesArriveIntact) {
    auto r = send("GET", url("/big.bin"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body.size(), caddy->big.size());
    EXPECT_TRUE(r->body == caddy->big);
}

TEST_F(Caddy, AResponseHeadBeyondTheLimitIsRefused) {
    auto r = send("GET", url("/bighead"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::protocol) << r.error().message;
    EXPECT_TRUE(r.error().message.starts_with("Response headers are too large (")) << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with(" bytes; the limit is 409600)")) << r.error().message;
    auto fine = send("GET", url("/hello"));  // the next request on a new connection is unaffected
    ASSERT_TRUE(fine) << fine.error().message;
}

TEST_F(Caddy, UntrustedOrMisnamedCertificatesAreRefused) {
    struct Case {
        std::string ca, host, named, hint;  // `named`: the host as the message names it
    };
    for (const auto& c :
         {Case{caddy->other.cert.string(), "127.0.0.1", "127.0.0.1", "The certificate is not trusted."},
          Case{caddy->cert.cert.string(), "[::1]", "::1", "The certificate does not match the host name."}}) {
        options.tls_files.ca_cert_path = c.ca;
        auto r = send("GET", url("/hello", c.host));
        ASSERT_FALSE(r) << c.host;
        EXPECT_EQ(r.error().kind, ErrorKind::tls) << r.error().message;
        EXPECT_TRUE(
            r.error().message.starts_with("TLS handshake with " + c.named + " failed: invalid peer certificate"))
            << r.error().message;
        EXPECT_NE(r.error().message.find(c.hint), std::string::npos) << r.error().message;
    }
    // With verification off the same server answers.
    options.tls_files.verify_tls = false;
    auto r = send("GET", url("/hello", "127.0.0.1"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "hello over h3");
}

// ---- ngtcp2's own server: a second HTTP/3 stack ----------------------------------------------

namespace gtls {

struct Peer {
    fs::path dir;
    CertFiles cert, client;
    std::string big;
    std::uint16_t plain = 0, lossy = 0, mutual = 0, trailers = 0, early = 0, aes256 = 0, chacha = 0;
    Child servers[7];
};

Peer* peer = nullptr;

// gtlsserver listens on UDP only: wait until it answers a QUIC handshake.
bool wait_for_quic(core::Runtime& rt, std::uint16_t port, const fs::path& ca) {
    for (int i = 0; i < 100; ++i) {
        http::TlsOptions tls;
        tls.ca_cert_path = ca.string();
        tls.verify_tls = false;
        http::TlsConfigCache cache;
        auto r = run_task(rt, h3_connect(200ms, "127.0.0.1", port, tls, cache));
        if (r || r.error().message.find("no reply over UDP") == std::string::npos) return true;
    }
    return false;
}

}  // namespace gtls

class NgtcpServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        hold_quic_peer_lock();
        gtls::peer = new gtls::Peer;
        auto& p = *gtls::peer;
        p.dir = temp_dir("gtlsserver");
        p.cert = make_cert(p.dir, "server", "localhost", "DNS:localhost,IP:127.0.0.1");
        p.client = make_cert(p.dir, "client", "client", "DNS:client");
        fs::create_directories(p.dir / "www");
        p.big.resize(5u << 20);
        for (std::size_t i = 0; i < p.big.size(); ++i) p.big[i] = static_cast<char>((i * 7 + i / 4099) & 0xff);
        std::ofstream(p.dir / "www" / "big.bin", std::ios::binary) << p.big;
        std::ofstream(p.dir / "www" / "small.txt") << "small file\n";
        const auto bin = need_program("gtlsserver");
        if (bin.empty()) return;
        p.plain = free_port();
        p.lossy = free_port();
        p.mutual = free_port();
        p.trailers = free_port();
        p.early = free_port();
        p.aes256 = free_port();
        p.chacha = free_port();
        const auto www = (p.dir / "www").string();
        const std::vector<std::string> common{"-q", "-d", www};
        auto start = [&](std::uint16_t port, std::vector<std::string> extra, const std::string& log) {
            std::vector<std::string> argv{bin};
            argv.insert(argv.end(), common.begin(), common.end());
            argv.insert(argv.end(), extra.begin(), extra.end());
            for (auto a : {std::string("127.0.0.1"), std::to_string(port), p.cert.key.string(), p.cert.cert.string()})
                argv.push_back(a);
            return Child(argv, p.dir / log);
        };
        p.servers[0] = start(p.plain, {}, "plain.out");
        p.servers[1] = start(p.lossy, {"-t", "0.05", "-r", "0.05"}, "lossy.out");
        p.servers[2] = start(p.mutual, {"--verify-client"}, "mutual.out");
        p.servers[3] = start(p.trailers, {"--send-trailers"}, "trailers.out");
        p.servers[4] = start(p.early, {"--early-response"}, "early.out");
        const std::string one_suite = "--ciphers=NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+";
        p.servers[5] = start(p.aes256, {one_suite + "AES-256-GCM"}, "aes256.out");
        p.servers[6] = start(p.chacha, {one_suite + "CHACHA20-POLY1305"}, "chacha.out");
        core::Runtime rt{2, 1};
        for (auto port : {p.plain, p.mutual, p.trailers, p.early, p.aes256, p.chacha})
            EXPECT_TRUE(gtls::wait_for_quic(rt, port, p.cert.cert)) << port;
    }
    static void TearDownTestSuite() {
        for (auto& s : gtls::peer->servers) s.stop();
        fs::remove_all(gtls::peer->dir);
        delete gtls::peer;
    }

    core::Runtime rt{2, 2};
    http::TlsConfigCache cache;
    http::ClientOptions options;

    void SetUp() override {
        options.tls_files.ca_cert_path = gtls::peer->cert.cert.string();
        options.timeout = 30s;
        options.connect_timeout = 10s;
    }
    http::Result<http::HttpResponse> get(std::uint16_t port, std::string_view path, std::string method = "GET") {
        return send_h3(rt, cache, options,
                       {std::move(method), fmt::format("https://127.0.0.1:{}{}", port, path), {}, nullptr, {}});
    }
};

TEST_F(NgtcpServer, ServesFilesWholeAndHeadWithoutBody) {
    auto r = get(gtls::peer->plain, "/big.bin");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->head.status, 200);
    EXPECT_EQ(r->head.http_version, "HTTP/3");
    EXPECT_TRUE(r->body == gtls::peer->big) << r->body.size();
    ASSERT_TRUE(r->head.tls);
    EXPECT_EQ(r->head.tls->alpn, "h3");
    auto head = get(gtls::peer->plain, "/small.txt", "HEAD");
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->head.status, 200);
    EXPECT_EQ(head->body, "");
    auto missing = get(gtls::peer->plain, "/missing.txt");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->head.status, 404);
}

TEST_F(NgtcpServer, LargeBodyIntactThroughPacketLoss) {
    auto r = get(gtls::peer->lossy, "/big.bin");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->body == gtls::peer->big) << r->body.size();
}

TEST_F(NgtcpServer, RequiredClientCertificate) {
    auto refused = get(gtls::peer->mutual, "/small.txt");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::tls) << refused.error().message;
    EXPECT_NE(refused.error().message.find("The server may require a client certificate"), std::string::npos)
        << refused.error().message;
    options.tls_files.client_cert_path = gtls::peer->client.cert.string();
    options.tls_files.client_key_path = gtls::peer->client.key.string();
    auto r = get(gtls::peer->mutual, "/small.txt");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "small file\n");
}

// The cipher suite the server agreed is named as the TLS library names TLS 1.3 suites.
TEST_F(NgtcpServer, NamesTheAgreedCipherSuite) {
    const std::pair<std::uint16_t, std::string_view> cases[] = {
        {gtls::peer->aes256, "TLS13_AES_256_GCM_SHA384"},
        {gtls::peer->chacha, "TLS13_CHACHA20_POLY1305_SHA256"},
    };
    for (const auto& [port, name] : cases) {
        auto r = get(port, "/small.txt");
        ASSERT_TRUE(r) << name << ": " << r.error().message;
        ASSERT_TRUE(r->head.tls);
        EXPECT_EQ(r->head.tls->cipher, name);
    }
}

// Trailers end the body and are not reported: the head is the one a server without them gives.
TEST_F(NgtcpServer, TrailersEndTheBodyUnreported) {
    auto plain = get(gtls::peer->plain, "/small.txt");
    auto with = get(gtls::peer->trailers, "/small.txt");
    ASSERT_TRUE(plain) << plain.error().message;
    ASSERT_TRUE(with) << with.error().message;
    EXPECT_EQ(with->body, "small file\n");
    auto names = [](const http::HttpResponse& r) {
        std::vector<std::string> out;
        for (const auto& h : r.head.headers) out.push_back(http::ascii_lower(h.name));
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(names(*with), names(*plain));
}

// A server that answers before the upload has arrived and then stops it: the answer is taken and
// the stopped upload is not reported, for a body that fits the windows and one far beyond them.
TEST_F(NgtcpServer, AnEarlyAnswerThatStopsTheUploadIsTaken) {
    for (const std::size_t size : {std::size_t{100}, std::size_t{9u << 20}}) {
        auto r = send_h3(rt, cache, options,
                         {"POST",
                          fmt::format("https://127.0.0.1:{}/big.bin", gtls::peer->early),
                          {},
                          std::make_shared<const std::string>(size, 'u'),
                          {}});
        ASSERT_TRUE(r) << size << ": " << r.error().message;
        EXPECT_EQ(r->head.status, 200) << size;
        EXPECT_TRUE(r->body == gtls::peer->big) << size << ": " << r->body.size();
    }
}

TEST_F(NgtcpServer, ABodyLeftEarlyOrCutByTheTimeoutClosesItsConnection) {
    // Read one chunk of a large body, then let the body go: the connection and its driver end.
    const int before = open_sockets();
    auto o = options;
    o.http_version = HttpVersionPref::http3;
    auto open =
        run_task(rt, http::open_with_timeout(
                         {"GET", fmt::format("https://127.0.0.1:{}/big.bin", gtls::peer->plain), {}, nullptr, {}},
                         cache, o, nullptr));
    ASSERT_TRUE(open) << open.error().message;
    auto first = run_task(rt, open->body->next_chunk());
    ASSERT_TRUE(first && *first) << (first ? "end" : first.error().message);
    EXPECT_FALSE((*first)->empty());
    open->body.reset();
    EXPECT_TRUE(testsupport::eventually([&] { return open_sockets() == before; }, 10s)) << open_sockets();

    // The total time-out abandons a download in the middle.
    options.timeout = 40ms;
    auto cut = get(gtls::peer->lossy, "/big.bin");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, ErrorKind::timeout) << cut.error().message;
    EXPECT_TRUE(testsupport::eventually([&] { return open_sockets() == before; }, 10s)) << open_sockets();

    // Nothing of either is left in the way of the next request.
    options.timeout = 30s;
    auto r = get(gtls::peer->plain, "/small.txt");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "small file\n");
}

}  // namespace
}  // namespace tavrel::engine::http3
