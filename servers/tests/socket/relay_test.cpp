// The TCP relay between real clients and real targets: curl through the relay to openssl
// s_server over TLS (with and without a trusted certificate), and socat clients against a socat
// echo target for the cuts, the delay, the rate and the user's sends.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include "core/expected.hpp"
#include <future>
#include <thread>

#include "engine/http/tls.hpp"
#include "servers/socket/serve.hpp"
#include "servers/tests/socket/socket_peer.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::servers {
namespace relay_test {

using testing::MockPeer;
using testing::run;

std::string port_of(const std::string& url) { return url.substr(url.rfind(':') + 1); }

workspace::Server relay_to(const std::string& target) {
    auto def = testing::socket_server(workspace::ServerKind::tcp_proxy);
    def.proxy.target = target;
    return def;
}

// An echo target on 127.0.0.1.
struct EchoTarget {
    EchoTarget() {
        const auto socat = testsupport::find_program("socat");
        if (socat.empty()) return;
        port = testsupport::free_port();
        child = testsupport::Child({socat, fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", port), "PIPE"});
        ready = testsupport::wait_for_port(port);
    }
    std::uint16_t port = 0;
    testsupport::Child child;
    bool ready = false;
};

// openssl s_server answering every request with its status page.
struct TlsTarget {
    explicit TlsTarget(const std::filesystem::path& dir) {
        if (!testing::make_certificate(dir)) return;
        port = testsupport::free_port();
        child = testsupport::Child({"/usr/bin/openssl", "s_server", "-quiet", "-accept", std::to_string(port), "-cert",
                                    (dir / "cert.pem").string(), "-key", (dir / "key.pem").string(), "-www"});
        ready = testsupport::wait_for_port(port);
    }
    std::uint16_t port = 0;
    testsupport::Child child;
    bool ready = false;
};

std::uint64_t logged_bytes(MockPeer& peer, TrafficDirection direction) {
    std::uint64_t n = 0;
    for (const auto& e : peer.entries())
        if (e.kind == TrafficKind::data && e.direction == direction) n += e.size;
    return n;
}

TEST(TcpRelay, CurlReachesATlsTargetWhoseCertificateIsTrusted) {
    testsupport::TempDir dir;
    TlsTarget target(dir.path);
    ASSERT_TRUE(target.ready);
    engine::http::TlsConfigCache cache;
    mock::HttpClient client;
    client.tls_cache = &cache;
    client.options.tls_files.ca_cert_path = (dir.path / "cert.pem").string();
    ServerDeps deps;
    deps.client = client;
    auto def = relay_to(fmt::format("127.0.0.1:{}", target.port));
    def.proxy.upstream_tls = true;
    MockPeer peer;
    peer.start_or_fail(def, deps);
    ASSERT_TRUE(peer.url().starts_with("tcp://127.0.0.1:")) << peer.url();
    const auto out = run(fmt::format("curl -s --max-time 15 'http://127.0.0.1:{}/'", port_of(peer.url())));
    EXPECT_NE(out.text.find("s_server"), std::string::npos) << out.text;
    const auto info = peer.wait_for(TrafficKind::info, 1);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].summary.starts_with(fmt::format("#1 relayed to 127.0.0.1:{} (127.0.0.1:", target.port)))
        << info[0].summary;
    EXPECT_TRUE(info[0].summary.ends_with(" over TLS 1.3")) << info[0].summary;
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].summary == "Disconnected: target closed" ||
                closes[0].summary == "Disconnected: client closed")
        << closes[0].summary;
    // Bytes toward the target count as sent, bytes from it as received.
    const auto stats = peer.server().stats();
    EXPECT_EQ(stats.bytes_out, logged_bytes(peer, TrafficDirection::to_target));
    EXPECT_EQ(stats.bytes_in, logged_bytes(peer, TrafficDirection::from_target));
    EXPECT_GT(stats.bytes_in, 0u);
    EXPECT_EQ(stats.requests, 0u);
}

// A running relay checks each new target connection with the TLS settings as they stand then,
// not as they stood when it started: trusting the certificate, and no longer, reaches the very
// next client.
TEST(TcpRelay, EachTargetConnectionTakesTheTlsSettingsOfTheMoment) {
    testsupport::TempDir dir;
    TlsTarget target(dir.path);
    ASSERT_TRUE(target.ready);
    engine::http::TlsConfigCache cache;
    auto trusted = std::make_shared<std::atomic<bool>>(true);
    mock::HttpClient client;
    client.tls_cache = &cache;  // the settings at the start trust nothing of the test's own
    client.current =
        [trusted, ca = (dir.path / "cert.pem").string()]() -> std::expected<engine::http::ClientOptions, std::string> {
        engine::http::ClientOptions now;
        if (trusted->load()) now.tls_files.ca_cert_path = ca;
        return now;
    };
    ServerDeps deps;
    deps.client = client;
    auto def = relay_to(fmt::format("tls://127.0.0.1:{}", target.port));
    MockPeer peer;
    peer.start_or_fail(def, deps);
    const auto through = [&] {
        return run(fmt::format("curl -s --max-time 15 'http://127.0.0.1:{}/'", port_of(peer.url()))).text;
    };
    EXPECT_NE(through().find("s_server"), std::string::npos);
    ASSERT_EQ(peer.wait_for(TrafficKind::close, 1).size(), 1u);
    trusted->store(false);
    EXPECT_EQ(through(), "");
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].summary.find("certificate"), std::string::npos) << errors[0].summary;
}

TEST(TcpRelay, AnUntrustedTargetCertificateIsRefused) {
    testsupport::TempDir dir;
    TlsTarget target(dir.path);
    ASSERT_TRUE(target.ready);
    MockPeer peer;
    peer.start_or_fail(relay_to(fmt::format("tls://127.0.0.1:{}", target.port)));
    const auto out = run(fmt::format("curl -s --max-time 15 'http://127.0.0.1:{}/'", port_of(peer.url())));
    EXPECT_EQ(out.text, "");
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(
        errors[0].summary.starts_with(fmt::format("Could not connect to the target 127.0.0.1:{}: ", target.port)))
        << errors[0].summary;
    EXPECT_NE(errors[0].summary.find("certificate"), std::string::npos) << errors[0].summary;
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].summary.starts_with("Disconnected: target unreachable: ")) << closes[0].summary;
    EXPECT_TRUE(peer.wait_for(TrafficKind::info, 0).empty());
}

TEST(TcpRelay, TargetsThatCannotBeUsed) {
    // Nothing listens on the target.
    const auto down = testsupport::free_port();
    MockPeer peer;
    peer.start_or_fail(relay_to(fmt::format("127.0.0.1:{}", down)));
    run(fmt::format("printf x | timeout 10 socat -t2 - TCP:127.0.0.1:{} >/dev/null 2>&1", port_of(peer.url())));
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].summary.starts_with("Disconnected: target unreachable: ")) << closes[0].summary;
    EXPECT_EQ(peer.wait_for(TrafficKind::error, 1).size(), 1u);
    // The relay's own address, and targets that do not parse, keep it from starting.
    const auto own = testsupport::free_port();
    auto self = relay_to(fmt::format("127.0.0.1:{}", own));
    self.port = own;
    MockPeer loop;
    EXPECT_FALSE(loop.start(self));
    EXPECT_EQ(loop.error(),
              fmt::format("The target 127.0.0.1:{} is this relay itself: point it at another server", own));
    MockPeer blank;
    EXPECT_FALSE(blank.start(relay_to(" ")));
    EXPECT_EQ(blank.error(), "Set the target (host:port) the relay connects clients to");
}

// A port that is taken is the first thing told, whatever the target: the relay binds before it
// looks at where it would connect.
TEST(TcpRelay, ATakenPortIsReportedBeforeTheTarget) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = taken.local_endpoint().port();
    auto usable = relay_to("127.0.0.1:9");
    usable.port = port;
    MockPeer first;
    ASSERT_FALSE(first.start(usable));
    const auto bind_error = first.error();
    ASSERT_FALSE(bind_error.empty());
    for (const std::string& target : {std::string(" "), fmt::format("127.0.0.1:{}", port)}) {
        SCOPED_TRACE(target);
        auto def = relay_to(target);
        def.port = port;
        MockPeer peer;
        EXPECT_FALSE(peer.start(def));
        EXPECT_EQ(peer.error(), bind_error);
    }
}

TEST(TcpRelay, ATargetIsThisRelayOnlyWhereItsConnectionReachesTheListener) {
    struct Case {
        std::string_view listening;
        std::string_view target;
        bool same;
    };
    constexpr Case cases[] = {
        {"0.0.0.0", "0.0.0.0", true},
        {"0.0.0.0", "127.0.0.1", true},
        {"0.0.0.0", "127.9.9.9", true},
        {"0.0.0.0", "10.0.0.1", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "0.0.0.0", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"10.0.0.1", "10.0.0.1", true},
        {"10.0.0.1", "0.0.0.0", false},
        {"::", "::", true},
        {"::", "::1", true},
        {"::1", "::", true},
        {"::1", "::1", true},
        {"fd00::1", "fd00::1", true},
        {"fd00::1", "::", false},
        // An IPv6 address never reaches an IPv4 listener; a listener on "::" takes IPv4 as well.
        {"0.0.0.0", "::1", false},
        {"0.0.0.0", "::", false},
        {"127.0.0.1", "::", false},
        {"127.0.0.1", "::1", false},
        {"::1", "127.0.0.1", false},
        {"::", "127.0.0.1", true},
        {"::", "0.0.0.0", true},
        {"::", "10.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} <- {}", c.listening, c.target));
        const auto own = ::boost::asio::ip::make_address(std::string(c.listening));
        const auto to = ::boost::asio::ip::make_address(std::string(c.target));
        EXPECT_EQ(servers::socket::reaches_listener(own, to), c.same);
    }
}

// Only the relay's own address counts as itself: a relay on ::1 refuses [::1] at its port, and
// relays to a target on 127.0.0.1 at that same port.
TEST(TcpRelay, ATargetAtTheRelaysPortOnAnotherAddressIsRelayedTo) {
    EchoTarget target;
    if (!target.ready) GTEST_SKIP() << "socat is missing";
    const auto free = testsupport::free_port();
    auto self = relay_to(fmt::format("[::1]:{}", free));
    self.host = "::1";
    self.port = free;
    MockPeer refused;
    EXPECT_FALSE(refused.start(self));
    EXPECT_EQ(refused.error(),
              fmt::format("The target [::1]:{} is this relay itself: point it at another server", free));
    auto beside = relay_to(fmt::format("127.0.0.1:{}", target.port));
    beside.host = "::1";
    beside.port = target.port;
    MockPeer peer;
    ASSERT_TRUE(peer.start(beside)) << peer.error();
    const auto out =
        run(fmt::format("printf ping | timeout 10 socat -t2 - 'TCP6:[::1]:{}' 2>/dev/null", port_of(peer.url())));
    EXPECT_EQ(out.text, "ping");
    const auto info = peer.wait_for(TrafficKind::info, 1);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].summary.starts_with(fmt::format("#1 relayed to 127.0.0.1:{}", target.port))) << info[0].summary;
}

TEST(TcpRelay, CutsAfterBytesAndAfterTime) {
    EchoTarget target;
    if (!target.ready) GTEST_SKIP() << "socat is missing";
    auto def = relay_to(fmt::format("127.0.0.1:{}", target.port));
    def.proxy.drop_after_bytes = 100;
    MockPeer peer;
    peer.start_or_fail(def);
    const auto echoed = run(fmt::format("(printf '%150s' x; sleep 1) | timeout 10 socat -T5 - TCP:127.0.0.1:{} | wc -c",
                                        port_of(peer.url())));
    EXPECT_EQ(echoed.text, "0\n");  // the whole budget went toward the target
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: dropped by the relay after 100 bytes");
    EXPECT_EQ(logged_bytes(peer, TrafficDirection::to_target), 100u);

    auto timed = relay_to(fmt::format("127.0.0.1:{}", target.port));
    timed.proxy.drop_after_ms = 200;
    MockPeer second;
    second.start_or_fail(timed);
    run(fmt::format("(printf hi; sleep 2) | timeout 10 socat -T8 - TCP:127.0.0.1:{} >/dev/null",
                    port_of(second.url())));
    const auto cut = second.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].summary, "Disconnected: dropped by the relay after 200 ms");
}

TEST(TcpRelay, DelayAndRateKeepEveryByteInOrder) {
    EchoTarget target;
    if (!target.ready) GTEST_SKIP() << "socat is missing";
    auto def = relay_to(fmt::format("127.0.0.1:{}", target.port));
    def.proxy.delay_ms = 20;
    def.proxy.bytes_per_second = 400;
    MockPeer peer;
    peer.start_or_fail(def);
    const std::string text = "the quick brown fox jumps over the lazy dog, twice over";
    const auto out =
        run(fmt::format("(printf '{}'; sleep 2) | timeout 15 socat -T5 - TCP:127.0.0.1:{}", text, port_of(peer.url())));
    EXPECT_EQ(out.text, text);
    ASSERT_EQ(peer.wait_for(TrafficKind::close, 1).size(), 1u);
    EXPECT_EQ(logged_bytes(peer, TrafficDirection::to_target), text.size());
    EXPECT_EQ(logged_bytes(peer, TrafficDirection::from_target), text.size());
}

TEST(TcpRelay, AClientsHalfCloseReachesTheTargetWhoseAnswerStillComesBack) {
    EchoTarget target;
    if (!target.ready) GTEST_SKIP() << "socat is missing";
    MockPeer peer;
    peer.start_or_fail(relay_to(fmt::format("127.0.0.1:{}", target.port)));
    // socat ends its sending side at the end of its input and waits for the rest of the answer.
    const auto out = run(fmt::format("printf ping | timeout 10 socat -t5 - TCP:127.0.0.1:{}", port_of(peer.url())));
    EXPECT_EQ(out.text, "ping");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: client closed");
}

// A TLS 1.3 target in this process: it reads until its client's stream ends, notes whether the end
// came with the TLS close notice, answers "bye" and closes.
struct HalfCloseTlsTarget {
    explicit HalfCloseTlsTarget(const std::filesystem::path& dir) {
        namespace asio = boost::asio;
        if (!testing::make_certificate(dir)) return;
        tls.use_certificate_chain_file((dir / "cert.pem").string());
        tls.use_private_key_file((dir / "key.pem").string(), asio::ssl::context::pem);
        SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
        acceptor.open(asio::ip::tcp::v4());
        acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor.listen();
        port = acceptor.local_endpoint().port();
        worker = std::thread([this] { serve(); });
    }
    ~HalfCloseTlsTarget() {
        boost::system::error_code ignored;
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);  // wakes an accept that still waits
        acceptor.close(ignored);
        if (worker.joinable()) worker.join();
    }
    void serve() {
        namespace asio = boost::asio;
        boost::system::error_code ec;
        asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
        acceptor.accept(stream.next_layer(), ec);
        if (!ec) {
            timeval wait{10, 0};  // a relay that never ends its stream fails the test instead of stalling it
            ::setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        }
        if (!ec) stream.handshake(asio::ssl::stream_base::server, ec);
        if (ec) return ended.set_value("no client: " + ec.message());
        char buf[256];
        for (;;) {
            stream.read_some(asio::buffer(buf), ec);
            if (ec) break;
        }
        ended.set_value(ec == asio::error::eof ? "close notice" : "no close notice: " + ec.message());
        asio::write(stream, asio::buffer(std::string_view("bye")), ec);
        stream.next_layer().close(ec);
    }
    boost::asio::io_context io;
    boost::asio::ssl::context tls{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::promise<std::string> ended;
    std::thread worker;
};

// The client ends its sending side while the target still answers: the relay passes the end on
// with the TLS close notice and still brings the answer back.
TEST(TcpRelay, AHalfCloseTowardATlsTargetSendsTheCloseNoticeAndTheAnswerStillComesBack) {
    if (testsupport::find_program("socat").empty()) GTEST_SKIP() << "socat is missing";
    testsupport::TempDir dir;
    HalfCloseTlsTarget target(dir.path);
    ASSERT_NE(target.port, 0) << "openssl is missing";
    auto ended = target.ended.get_future();
    engine::http::TlsConfigCache cache;
    mock::HttpClient client;
    client.tls_cache = &cache;
    client.options.tls_files.ca_cert_path = (dir.path / "cert.pem").string();
    ServerDeps deps;
    deps.client = client;
    auto def = relay_to(fmt::format("tls://127.0.0.1:{}", target.port));
    MockPeer peer;
    peer.start_or_fail(def, deps);
    const auto out = run(fmt::format("printf hi | timeout 10 socat -t5 - TCP:127.0.0.1:{}", port_of(peer.url())));
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(ended.get(), "close notice");
    EXPECT_EQ(out.text, "bye");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: client closed");
}

TEST(TcpRelay, TheUsersSendsReachTheClientAndCloseEndsIt) {
    EchoTarget target;
    if (!target.ready) GTEST_SKIP() << "socat is missing";
    MockPeer peer;
    peer.start_or_fail(relay_to(fmt::format("127.0.0.1:{}", target.port)));
    auto& server = peer.server();
    using K = ServerCommand::Kind;
    EXPECT_EQ(testing::command(server, K::send_all, 0, testing::text_message("x")),
              CommandReply(std::unexpected("No client is connected")));
    auto client = std::async(std::launch::async, [&] {
        return run(fmt::format("(printf ping; sleep 3) | timeout 10 socat -T8 - TCP:127.0.0.1:{}", port_of(peer.url())))
            .text;
    });
    ASSERT_EQ(peer.wait_for(TrafficKind::data, 2).size(), 2u);  // ping there and back
    EXPECT_EQ(testing::command(server, K::send_to, 1, testing::text_message("-note")), CommandReply(1u));
    ASSERT_EQ(peer.wait_for(TrafficKind::data, 3).size(), 3u);
    testing::close_connection(server, 1);
    EXPECT_EQ(client.get(), "ping-note");
    const auto closes = peer.wait_for(TrafficKind::close, 1);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].summary, "Disconnected: closed by you");
    const auto data = peer.entries();
    std::vector<std::string> out;
    for (const auto& e : data)
        if (e.kind == TrafficKind::data && e.direction == TrafficDirection::out) out.push_back(*e.text);
    EXPECT_EQ(out, std::vector<std::string>{"-note"});
}

}  // namespace relay_test
}  // namespace tavrel::servers
