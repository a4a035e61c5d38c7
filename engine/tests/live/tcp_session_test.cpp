// Raw TCP sessions against socat peers on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ssl.hpp>
#include <fmt/format.h>

#include "engine/tests/live/live_peer.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "core/tests/wait_until.hpp"
#include "engine/live/limits.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::engine::live {
namespace {

using namespace testing;
using workspace::Framing;
using workspace::LineEnding;

class TcpSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::find_program("socat").empty())
            GTEST_FAIL() << "the test peer socat is not installed (see scripts/bootstrap)";
    }
    // A peer on a fresh port; `peer` is socat's second address.
    std::uint16_t start(std::string peer) {
        const auto port = testsupport::free_port();
        server_ = socat({"-T", "20", fmt_listen(port), std::move(peer)});
        EXPECT_TRUE(testsupport::wait_for_port(port));
        return port;
    }
    static std::string fmt_listen(std::uint16_t port) {
        return "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork";
    }
    SocketSession connect(std::uint16_t port, workspace::SocketOptions options, std::stop_token stop = {}) {
        SocketOpenRequest req{workspace::RequestKind::tcp, "127.0.0.1:" + std::to_string(port), options, false, stop};
        auto s = open(rt_, cache_, std::move(req));
        EXPECT_TRUE(s) << (s ? "" : s.error().message);
        return s ? std::move(*s) : SocketSession{};
    }
    std::string next(SocketSession& s, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return text_of(next_event(rt_, s.events, limit));
    }
    // The echo of a send and the peer's answer, in either order (they race).
    void expect_sent_and_got(SocketSession& s, const std::string& sent, const std::string& got) {
        std::set<std::string> seen{next(s), next(s)};
        EXPECT_EQ(seen, (std::set<std::string>{"sent " + sent, "got " + got}));
    }
    // A peer that sends `bytes` to each client and closes.
    std::uint16_t start_sending(std::string_view bytes) {
        const auto file = dir_.path / "reply.bin";
        std::ofstream(file, std::ios::binary) << bytes;
        return start("OPEN:" + file.string() + ",rdonly");
    }

    testsupport::TempDir dir_;

    core::Runtime rt_{2, 1};
    http::TlsConfigCache cache_;
    testsupport::Child server_;
};

TEST_F(TcpSession, EchoesFramedMessagesAndClosesInOrderWhenTheSendersAreDropped) {
    struct Case {
        Framing framing;
        std::uint8_t length_bytes;
        LineEnding ending;
        std::string echo;      // what the echo of "hi" shows
        std::string received;  // what comes back
    };
    const Case cases[] = {
        {Framing::line, 2, LineEnding::lf, "hi\n", "hi"},
        {Framing::line, 2, LineEnding::cr_lf, "hi\r\n", "hi"},
        {Framing::length_prefixed, 4, LineEnding::cr_lf, "hi\r\n", "hi\r\n"},
        {Framing::length_prefixed, 3, LineEnding::none, "hi", "hi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.echo);
        auto s = connect(start("PIPE"), {c.framing, c.length_bytes, c.ending, false});
        EXPECT_EQ(s.protocol, "TCP");
        ASSERT_TRUE(SocketSession::send(s.commands, workspace::SocketText{"hi"}));
        expect_sent_and_got(s, c.echo, c.received);
        s.commands.reset();
        EXPECT_EQ(next(s), "closed by client Disconnected");
        EXPECT_EQ(next(s), "<none>");  // the channel ended after Closed
    }
}

TEST_F(TcpSession, CommandsWithoutBytesFailAndTheSessionGoesOn) {
    auto s = connect(start("PIPE"), {Framing::line, 2, LineEnding::lf, false});
    ASSERT_TRUE(s.commands.send(workspace::SocketPublish{"t", "x", std::nullopt, 0, false}));
    EXPECT_EQ(next(s), "error Not supported on a TCP connection");
    ASSERT_TRUE(s.commands.send(workspace::SocketBinary{"not base64"}));
    EXPECT_TRUE(next(s).starts_with("error Binary payload is not valid base64: "));
    auto bad = SocketSession::send(s.commands, workspace::SocketEmit{"", "[]", std::nullopt, false});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Enter the name of the event to emit");
    ASSERT_TRUE(SocketSession::send(s.commands, workspace::SocketText{"still"}));
    expect_sent_and_got(s, "still\n", "still");
}

TEST_F(TcpSession, LeftoverBytesArriveBeforeClosedByServer) {
    auto s = connect(start_sending("a\r\nb"), {Framing::line, 2, LineEnding::none, false});
    EXPECT_EQ(next(s), "got a");
    EXPECT_EQ(next(s), "got b");
    EXPECT_EQ(next(s), "closed Closed by server");
    auto after = SocketSession::send(s.commands, workspace::SocketText{"late"});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "The connection is closed");
}

TEST_F(TcpSession, AnOversizedLengthPrefixEndsTheConnection) {
    auto s = connect(start_sending("\xff\xff\xff\xff"), {Framing::length_prefixed, 4, LineEnding::none, false});
    EXPECT_EQ(next(s), "closed by client Message length 4294967295 is larger than the 16 MB limit");
}

TEST_F(TcpSession, AStopEndsTheSessionAtOnce) {
    std::stop_source stop;
    auto s = connect(start("PIPE"), {Framing::raw, 2, LineEnding::none, false}, stop.get_token());
    ASSERT_TRUE(SocketSession::send(s.commands, workspace::SocketText{"x"}));
    expect_sent_and_got(s, "x", "x");
    stop.request_stop();
    EXPECT_EQ(next(s), "closed by client Disconnected");
    EXPECT_EQ(next(s), "<none>");
}

TEST_F(TcpSession, TlsAddressesConnectOverTlsAndAreLabelledSo) {
    const auto cert = http::testing::make_cert(dir_.path, "peer", "localhost", "IP:127.0.0.1");
    const auto port = testsupport::free_port();
    server_ = socat({"OPENSSL-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                         cert.cert.string() + ",key=" + cert.key.string(),
                     "PIPE"});
    ASSERT_TRUE(testsupport::wait_for_port(port));
    http::ClientOptions options;
    options.tls_files.ca_cert_path = cert.cert.string();
    // Both names of the scheme.
    for (const std::string scheme : {"tls", "ssl"}) {
        SCOPED_TRACE(scheme);
        SocketOpenRequest req{workspace::RequestKind::tcp,
                              scheme + "://127.0.0.1:" + std::to_string(port),
                              {Framing::line, 2, LineEnding::lf, false},
                              false,
                              {}};
        auto s = open(rt_, cache_, std::move(req), options);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_TRUE(s->protocol.starts_with("TCP + TLS 1.")) << s->protocol;
        ASSERT_TRUE(s->tls);
        ASSERT_TRUE(SocketSession::send(s->commands, workspace::SocketText{"secret"}));
        expect_sent_and_got(*s, "secret\n", "secret");
        s->commands.reset();
        EXPECT_EQ(next(*s), "closed by client Disconnected");
    }
}

// Closing a TLS connection ends it with the close notice, so the peer reads a clean end of the
// stream, not a cut; the peer sends nothing and reads until that end.
TEST_F(TcpSession, ClosingATlsConnectionSendsTheCloseNotice) {
    namespace asio = boost::asio;
    const auto cert = http::testing::make_cert(dir_.path, "peer", "localhost", "IP:127.0.0.1");
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.use_certificate_chain_file(cert.cert.string());
    tls.use_private_key_file(cert.key.string(), asio::ssl::context::pem);
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    asio::ssl::stream<asio::ip::tcp::socket> conn(io, tls);
    std::promise<boost::system::error_code> ended;
    auto end = ended.get_future();
    std::thread peer([&] {
        boost::system::error_code ec;
        acceptor.accept(conn.next_layer(), ec);
        if (!ec) conn.handshake(asio::ssl::stream_base::server, ec);
        char buf[256];
        while (!ec) conn.read_some(asio::buffer(buf), ec);
        ended.set_value(ec);
    });
    // Whatever happens below, the peer thread is woken and joined.
    struct Join {
        std::thread& t;
        asio::ip::tcp::acceptor& a;
        asio::ip::tcp::socket& s;
        ~Join() {
            boost::system::error_code ignored;
            a.close(ignored);
            s.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            t.join();
        }
    } join{peer, acceptor, conn.next_layer()};
    http::ClientOptions options;
    options.tls_files.ca_cert_path = cert.cert.string();
    SocketOpenRequest req{workspace::RequestKind::tcp,
                          "tls://127.0.0.1:" + std::to_string(port),
                          {Framing::raw, 2, LineEnding::none, false},
                          false,
                          {}};
    auto s = open(rt_, cache_, std::move(req), options);
    ASSERT_TRUE(s) << s.error().message;
    s->commands.reset();
    EXPECT_EQ(next(*s), "closed by client Disconnected");
    ASSERT_EQ(end.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto how = end.get();
    EXPECT_EQ(how, asio::error::eof) << how.message();
}

// A peer on 127.0.0.1 that never reads: its receive buffer is set small before it listens, so
// what a writer can hand the kernel is bounded by that buffer and the writer's own send buffer,
// which the kernel grows at most to the last figure of net.ipv4.tcp_wmem. The connection stays
// open as long as the peer lives, however slow the writer is.
class DeafPeer {
public:
    DeafPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 4) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        port_ = ntohs(a.sin_port);
        int got = 0;
        len = sizeof got;
        ::getsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &got, &len);
        receive_buffer_ = static_cast<std::size_t>(got);
    }
    ~DeafPeer() {
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }
    DeafPeer(const DeafPeer&) = delete;
    DeafPeer& operator=(const DeafPeer&) = delete;

    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }
    // More bytes than the connection can hold while nobody reads: a write of this many stalls.
    std::size_t more_than_it_holds() const { return largest_send_buffer() + receive_buffer_ + (1u << 20); }
    // Accepts the connection and waits for its first bytes: from then on a write is under way.
    bool wait_for_bytes(std::chrono::milliseconds limit) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection_ < 0) return false;
        p = {connection_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }
    // Reads until `want` bytes came, the stream ended or nothing came for `limit`; the count.
    std::size_t drain(std::size_t want, std::chrono::milliseconds limit) {
        std::size_t got = 0;
        std::vector<char> buf(1 << 16);
        while (got < want) {
            pollfd p{connection_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) break;
            const auto n = ::read(connection_, buf.data(), buf.size());
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

private:
    static std::size_t largest_send_buffer() {
        std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
        std::size_t least = 0, initial = 0, most = 0;
        in >> least >> initial >> most;
        return most ? most : std::size_t{4u << 20};
    }

    int listener_ = -1;
    int connection_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::size_t receive_buffer_ = 0;
};

// A write that a peer does not take waits for it, with no time limit: the connection stays open
// while the peer is deaf and the write completes once it reads.
TEST_F(TcpSession, AWriteWaitsForAPeerThatStopsReading) {
    DeafPeer peer;
    ASSERT_TRUE(peer.ok());
    const auto bytes = peer.more_than_it_holds();
    ASSERT_LT(bytes, std::size_t{16u << 20}) << "this machine's TCP send buffers hold a whole message";
    SocketOpenRequest req{workspace::RequestKind::tcp, "127.0.0.1:" + std::to_string(peer.port()), {}, false, {}};
    auto s = open(rt_, cache_, std::move(req));
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_TRUE(s->commands.send(workspace::SocketBinary{workspace::encode_base64(std::string(bytes, 'x'))}));
    ASSERT_TRUE(peer.wait_for_bytes(std::chrono::seconds(30))) << "the write never reached the peer";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // deaf for a while: the write stays stalled
    EXPECT_EQ(peer.drain(bytes, std::chrono::seconds(30)), bytes);
    const auto echo = next_event(rt_, s->events, std::chrono::seconds(30));
    const auto* sent = echo ? std::get_if<SessionMessage>(&*echo) : nullptr;
    ASSERT_TRUE(sent) << text_of(echo);
    EXPECT_FALSE(sent->incoming);
    EXPECT_EQ(sent->size, bytes);
    s->commands.reset();
    EXPECT_EQ(next(*s), "closed by client Disconnected");
}

TEST_F(TcpSession, ClosingWhileAWriteIsStalledGivesUpAfterTheGrace) {
    DeafPeer peer;
    ASSERT_TRUE(peer.ok());
    const auto bytes = peer.more_than_it_holds();
    ASSERT_LT(bytes, std::size_t{16u << 20}) << "this machine's TCP send buffers hold a whole message";
    SocketOpenRequest req{workspace::RequestKind::tcp, "127.0.0.1:" + std::to_string(peer.port()), {}, false, {}};
    req.tcp_limits.close_grace = std::chrono::milliseconds(300);
    auto s = open(rt_, cache_, std::move(req));
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_TRUE(s->commands.send(workspace::SocketBinary{workspace::encode_base64(std::string(bytes, 'x'))}));
    ASSERT_TRUE(s->commands.send(workspace::SocketText{"queued"}));
    ASSERT_TRUE(peer.wait_for_bytes(std::chrono::seconds(30))) << "the first write never reached the peer";
    s->commands.reset();
    EXPECT_EQ(next(*s, std::chrono::seconds(30)), "closed by client Disconnected");  // no echo: the write was abandoned
    EXPECT_EQ(next(*s), "<none>");
}

// A peer on 127.0.0.1 that writes `bytes` to the one connection it accepts and then closes it.
// Its writes wait while the client does not read; going away wakes a write or accept that waits.
class WritingPeer {
public:
    explicit WritingPeer(std::string bytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener_, 4) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, bytes = std::move(bytes)] {
            const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            connection_ = c;
            for (std::size_t at = 0; at < bytes.size();) {
                const auto n = ::send(c, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
        });
    }
    ~WritingPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (const int c = connection_.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
        thread_.join();
        if (const int c = connection_.load(); c >= 0) ::close(c);
        ::close(listener_);
    }
    WritingPeer(const WritingPeer&) = delete;
    WritingPeer& operator=(const WritingPeer&) = delete;

    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::atomic<int> connection_{-1};
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// `count` lines holding their numbers ("%08d" and a line feed).
std::string numbered_lines(std::size_t count) {
    std::string out;
    out.reserve(count * 9);
    for (std::size_t i = 0; i < count; ++i) out += fmt::format("{:08}\n", i);
    return out;
}

// What the session handed over until its close, put together again (a line message lost its line
// feed), and the close.
core::Task<std::pair<std::string, std::string>> take_stream(EventReceiver& events, bool lines) {
    std::pair<std::string, std::string> out;
    for (;;) {
        auto e = co_await events.receive();
        if (!e) break;
        if (const auto* m = std::get_if<SessionMessage>(&*e); m && m->text) {
            out.first += *m->text;
            if (lines) out.first += '\n';
            continue;
        }
        out.second = text_of(e);
        break;
    }
    co_return out;
}

// An owner that takes no events holds the peer back through TCP: the session stops reading once
// its queue holds the bound (of many small messages, or of weight in a few large ones), and goes
// on as the owner takes them, until every byte has arrived, in order.
TEST_F(TcpSession, AnOwnerThatFallsBehindHoldsThePeerBackAndLosesNothing) {
    struct Case {
        const char* name;
        Framing framing;
        std::string bytes;
    };
    const Case cases[] = {
        {"many lines", Framing::line, numbered_lines(3 * session_event_bound.values)},
        {"raw bytes, three times the weight", Framing::raw, numbered_lines(3 * session_event_bound.bytes / 9)},
    };
    const auto full = [](const EventReceiver& events) {
        return events.queued() >= session_event_bound.values || events.queued_weight() >= session_event_bound.bytes;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WritingPeer peer(c.bytes);
        ASSERT_TRUE(peer.ok());
        auto s = connect(peer.port(), {c.framing, 2, LineEnding::lf, false});
        ASSERT_TRUE(core::tests::wait_until([&] { return full(s.events); }, std::chrono::seconds(30)))
            << s.events.queued() << " events queued";
        // Past the bound at most the one message read before the session looked.
        EXPECT_LE(s.events.queued(), session_event_bound.values);
        EXPECT_LT(s.events.queued_weight(), session_event_bound.bytes + tcp_read_buffer_bytes);
        const auto [got, end] = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                               take_stream(s.events, c.framing == Framing::line), asio::use_future)
                                    .get();
        EXPECT_EQ(got.size(), c.bytes.size());
        EXPECT_TRUE(got == c.bytes) << "the bytes arrived changed or out of order";
        EXPECT_EQ(end, "closed Closed by server");
    }
}

TEST(TcpOpen, RefusalsAndKindsNotServed) {
    core::Runtime rt(1, 1);
    http::TlsConfigCache cache;
    const auto port = testsupport::free_port();
    auto refused = open(rt, cache, {workspace::RequestKind::tcp, "127.0.0.1:" + std::to_string(port), {}, false, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, http::ErrorKind::connect);
    auto http_kind = open(rt, cache, {workspace::RequestKind::http, "127.0.0.1:1", {}, false, {}});
    ASSERT_FALSE(http_kind);
    EXPECT_EQ(http_kind.error().message, "This request is not a TCP, UDP, MQTT or Socket.IO connection");
    auto no_port = open(rt, cache, {workspace::RequestKind::udp, "udp://127.0.0.1", {}, false, {}});
    ASSERT_FALSE(no_port);
    EXPECT_EQ(no_port.error().message, "'udp://127.0.0.1' has no port (e.g. udp://127.0.0.1:9000)");
}

}  // namespace
}  // namespace tavrel::engine::live
