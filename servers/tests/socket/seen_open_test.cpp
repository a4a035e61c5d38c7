// A connection of the WebSocket, TCP and relay mocks is reachable the moment it is logged as
// open, and no longer the moment it is logged as closed. A hook on the log acts as soon as it sees
// the entry: at the open it sends to the connection, sends to all or closes it; at the close it
// sends to it and to all. Each round is one client, so a connection that left the table late
// would be counted by the next round's sends.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <map>

#include "servers/tests/socket/socket_peer.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::servers {
namespace seen_open_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using testing::MockPeer;
using K = ServerCommand::Kind;

constexpr auto as_tuple = asio::as_tuple(asio::use_awaitable);
constexpr int rounds = 50;

using Answer = std::shared_future<CommandReply>;

Answer command_sent(ServerHandle& server, K kind, std::uint64_t conn, workspace::OutgoingMessage message) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future().share();
    ServerCommand cmd;
    cmd.kind = kind;
    cmd.conn = conn;
    cmd.message = std::move(message);
    cmd.reply = [promise](CommandReply r) { promise->set_value(std::move(r)); };
    server.send(std::move(cmd));
    return future;
}

// The answer within 5 s, or none.
std::optional<CommandReply> within(const Answer& answer) {
    if (!answer.valid() || answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

// "took 1", "refused: No client is connected", "no answer".
std::string shown(const std::optional<CommandReply>& r) {
    if (!r) return "no answer";
    if (!*r) return "refused: " + r->error();
    return fmt::format("took {}", **r);
}

// Refused by every socket kind without touching a connection: once its answer came, the
// commands sent before it were carried out.
workspace::OutgoingMessage barrier() { return workspace::OutgoingMessage{workspace::OutgoingEmit{"e", "[]", ""}}; }

enum class Act { send_to, send_all, close };

// Sent at the open of connection `conn`: seven bytes for the first 999 connections.
std::string to_it(std::uint64_t conn) { return fmt::format("to #{:03}", conn); }

// What the hook did, by connection. A connection task that logs its open in the first steps it
// takes, before it ever waits, takes them inside the accept loop, which carries out the user's
// commands between its own steps: there the hook sends without waiting for the answer, and the
// command is carried out the moment the task first waits.
class Seen {
public:
    Seen(MockPeer& peer, bool wait_at_open) : wait_at_open_(wait_at_open) {
        peer.on_entry([this](ServerHandle& server, const TrafficEntry& e) { take(server, e); });
    }
    std::atomic<Act> act{Act::send_to};

    struct Replies {
        Answer at_open;
        std::optional<CommandReply> to_it_at_close, to_all_at_close;
        std::string closed;  // the close entry's summary
    };
    // The replies once the hook is done with the connection's close; none after 20 s.
    std::optional<Replies> after_close(std::uint64_t conn) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !replies_[conn].closed.empty(); }))
            return std::nullopt;
        return replies_[conn];
    }

private:
    void take(ServerHandle& server, const TrafficEntry& e) {
        if (!e.conn) return;
        const auto conn = *e.conn;
        if (e.kind == TrafficKind::open) {
            Answer r;
            switch (act.load()) {
                case Act::send_to:
                    r = command_sent(server, K::send_to, conn, testing::text_message(to_it(conn)));
                    break;
                case Act::send_all: r = command_sent(server, K::send_all, 0, testing::text_message("to all")); break;
                case Act::close:
                    testing::close_connection(server, conn);
                    r = command_sent(server, K::send_all, 0, barrier());
                    break;
            }
            if (wait_at_open_) (void)within(r);
            std::lock_guard lock(mutex_);
            replies_[conn].at_open = std::move(r);
        } else if (e.kind == TrafficKind::close) {
            auto to_it = within(command_sent(server, K::send_to, conn, testing::text_message("late")));
            auto to_all = within(command_sent(server, K::send_all, 0, testing::text_message("late")));
            std::lock_guard lock(mutex_);
            auto& r = replies_[conn];
            r.to_it_at_close = std::move(to_it);
            r.to_all_at_close = std::move(to_all);
            r.closed = e.summary;
            cv_.notify_all();
        }
    }

    const bool wait_at_open_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::uint64_t, Replies> replies_;
};

// What a client got: the messages (for TCP, the bytes), and how the server ended it.
struct Probe {
    std::vector<std::string> messages;
    std::optional<std::uint16_t> close_code;  // the server's Close frame
    bool eof = false;                         // TCP: the server ended the stream
    bool ended = false;                       // the exchange was over within its time
    std::string failure;
};

// `want` messages, then the client's own close; with `want` 0, until the server closes.
asio::awaitable<void> ws_exchange(std::shared_ptr<Probe> p, std::uint16_t port, std::size_t want) {
    websocket::stream<beast::tcp_stream> ws(co_await asio::this_coro::executor);
    const tcp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(to, as_tuple);
    if (cec) {
        p->failure = "connect: " + cec.message();
        co_return;
    }
    auto [hec] = co_await ws.async_handshake("127.0.0.1", "/", as_tuple);
    if (hec) {
        p->failure = "handshake: " + hec.message();
        co_return;
    }
    beast::flat_buffer buffer;
    for (;;) {
        if (want != 0 && p->messages.size() == want) {
            auto [close_ec] = co_await ws.async_close(websocket::close_code::normal, as_tuple);
            if (close_ec) p->failure = "close: " + close_ec.message();
            p->ended = !close_ec;
            co_return;
        }
        auto [ec, n] = co_await ws.async_read(buffer, as_tuple);
        if (ec == websocket::error::closed) {
            p->close_code = static_cast<std::uint16_t>(ws.reason().code);
            p->ended = true;
            co_return;
        }
        if (ec) {
            p->failure = "read: " + ec.message();
            co_return;
        }
        p->messages.push_back(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
    }
}

// `want` bytes, then the client's close; with `want` 0, until the server ends the stream.
template <class Stream>
asio::awaitable<void> read_bytes(std::shared_ptr<Probe> p, Stream& stream, std::size_t want) {
    std::string got;
    std::array<char, 4096> buffer;
    while (want == 0 || got.size() < want) {
        auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), as_tuple);
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            p->eof = true;
            break;
        }
        if (ec) {
            p->failure = "read: " + ec.message();
            co_return;
        }
        got.append(buffer.data(), n);
    }
    p->messages.push_back(std::move(got));
    p->ended = true;
}

asio::awaitable<void> tcp_exchange(std::shared_ptr<Probe> p, std::uint16_t port, std::size_t want) {
    tcp::socket socket(co_await asio::this_coro::executor);
    const tcp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    auto [cec] = co_await socket.async_connect(to, as_tuple);
    if (cec) {
        p->failure = "connect: " + cec.message();
        co_return;
    }
    co_await read_bytes(p, socket, want);
}

// The same over TLS (the server's certificate is not checked).
asio::awaitable<void> tls_exchange(std::shared_ptr<Probe> p, std::uint16_t port, std::size_t want) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<tcp::socket> stream(co_await asio::this_coro::executor, context);
    const tcp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    auto [cec] = co_await stream.next_layer().async_connect(to, as_tuple);
    if (cec) {
        p->failure = "connect: " + cec.message();
        co_return;
    }
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, as_tuple);
    if (hec) {
        p->failure = "handshake: " + hec.message();
        co_return;
    }
    co_await read_bytes(p, stream, want);
}

// Runs one client on an io_context of its own for at most 10 s.
Probe probe(asio::awaitable<void> (*exchange)(std::shared_ptr<Probe>, std::uint16_t, std::size_t), std::uint16_t port,
            std::size_t want) {
    asio::io_context io;
    auto p = std::make_shared<Probe>();
    asio::co_spawn(io, exchange(p, port, want), asio::detached);
    io.run_for(std::chrono::seconds(10));
    if (!p->ended && p->failure.empty()) p->failure = "no end within 10 s";
    return *p;
}

std::uint16_t port_of(const std::string& url) {
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

using Replies = Seen::Replies;

// What each round of an act must show.
struct Expectation {
    Act act;
    const char* name;
    std::size_t want;  // messages (TCP: bytes) the client waits for; 0: until the server closes
    std::function<void(std::uint64_t conn, const Probe&, const Replies&)> check;
};
void check_close_side(std::uint64_t conn, const Replies& r) {
    EXPECT_EQ(shown(r.to_it_at_close), fmt::format("refused: Connection #{} is closed", conn));
    EXPECT_EQ(shown(r.to_all_at_close), "refused: No client is connected");
}

// Runs `rounds` clients one after the other for each act against one server.
void run_rounds(MockPeer& peer, Seen& seen,
                asio::awaitable<void> (*exchange)(std::shared_ptr<Probe>, std::uint16_t, std::size_t),
                const std::vector<Expectation>& acts) {
    const auto port = port_of(peer.url());
    std::uint64_t conn = 0;
    for (const auto& a : acts) {
        seen.act = a.act;
        for (int i = 0; i < rounds; ++i) {
            SCOPED_TRACE(fmt::format("{}, round {}", a.name, i + 1));
            ++conn;
            const auto got = probe(exchange, port, a.want);
            const auto replies = seen.after_close(conn);
            ASSERT_TRUE(replies) << "connection #" << conn << " was not logged as closed";
            a.check(conn, got, *replies);
            check_close_side(conn, *replies);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(WsServer, AConnectionTakesSendsAndClosesTheMomentItIsSeenOpen) {
    auto def = testing::socket_server(workspace::ServerKind::websocket);
    def.websocket.mode = workspace::ReplyMode::manual;
    MockPeer peer;
    Seen seen(peer, true);
    peer.start_or_fail(def);
    const std::vector<Expectation> acts = {
        {Act::send_to, "send to it", 1,
         [](std::uint64_t conn, const Probe& got, const Replies& r) {
             EXPECT_EQ(shown(within(r.at_open)), "took 1");
             EXPECT_EQ(got.failure, "");
             EXPECT_EQ(got.messages, std::vector<std::string>{to_it(conn)});
         }},
        {Act::send_all, "send to all", 1,
         [](std::uint64_t, const Probe& got, const Replies& r) {
             EXPECT_EQ(shown(within(r.at_open)), "took 1");
             EXPECT_EQ(got.failure, "");
             EXPECT_EQ(got.messages, std::vector<std::string>{"to all"});
         }},
        {Act::close, "close it", 0,
         [](std::uint64_t, const Probe& got, const Replies& r) {
             EXPECT_NE(shown(within(r.at_open)), "no answer");
             EXPECT_EQ(r.closed, "Disconnected: closed by you");
             EXPECT_EQ(got.failure, "");
             EXPECT_TRUE(got.messages.empty());
             EXPECT_EQ(got.close_code, std::optional<std::uint16_t>(1000));
         }},
    };
    run_rounds(peer, seen, ws_exchange, acts);
    const auto closes = peer.wait_for(TrafficKind::close, 3 * rounds);
    ASSERT_EQ(closes.size(), 3u * rounds);
    EXPECT_EQ(closes.back().summary, "Disconnected: closed by you");
    EXPECT_EQ(peer.server().stats().connections_open, 0u);
}

// Over TLS the connection is logged as open before its handshake: what the user sends meanwhile
// waits in its queue, and a close ends the handshake.
TEST(TcpServer, AConnectionTakesSendsAndClosesTheMomentItIsSeenOpen) {
    testsupport::TempDir dir;
    ASSERT_TRUE(testing::make_certificate(dir.path));
    const std::vector<Expectation> acts = {
        {Act::send_to, "send to it", 7,
         [](std::uint64_t conn, const Probe& got, const Replies& r) {
             EXPECT_EQ(shown(within(r.at_open)), "took 1");
             EXPECT_EQ(got.failure, "");
             EXPECT_EQ(got.messages, std::vector<std::string>{to_it(conn)});
         }},
        {Act::send_all, "send to all", 6,
         [](std::uint64_t, const Probe& got, const Replies& r) {
             EXPECT_EQ(shown(within(r.at_open)), "took 1");
             EXPECT_EQ(got.failure, "");
             EXPECT_EQ(got.messages, std::vector<std::string>{"to all"});
         }},
        {Act::close, "close it", 0,
         [](std::uint64_t, const Probe& got, const Replies& r) {
             EXPECT_NE(shown(within(r.at_open)), "no answer");
             EXPECT_EQ(r.closed, "Disconnected: closed by you");
             // Closed during its TLS handshake, the client may see a reset instead of the end.
             EXPECT_NE(got.failure, "no end within 10 s");
             EXPECT_TRUE(got.messages.empty() || got.messages == std::vector<std::string>{""});
         }},
    };
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        auto def = testing::socket_server(workspace::ServerKind::tcp);
        def.socket.mode = workspace::ReplyMode::manual;
        def.tls.enabled = tls;
        def.tls.cert_path = (dir.path / "cert.pem").string();
        def.tls.key_path = (dir.path / "key.pem").string();
        MockPeer peer;
        Seen seen(peer, false);
        peer.start_or_fail(def);
        run_rounds(peer, seen, tls ? tls_exchange : tcp_exchange, acts);
        const auto closes = peer.wait_for(TrafficKind::close, 3 * rounds);
        ASSERT_EQ(closes.size(), 3u * rounds);
        EXPECT_EQ(closes.back().summary, "Disconnected: closed by you");
    }
}

// The relay takes the user's sends before its target is connected, so a send at the open is
// written to the client early.
TEST(TcpRelay, AConnectionTakesSendsAndClosesTheMomentItIsSeenOpen) {
    const auto socat = testsupport::find_program("socat");
    if (socat.empty()) GTEST_SKIP() << "socat is missing";
    const auto target_port = testsupport::free_port();
    testsupport::Child target({socat, fmt::format("TCP-LISTEN:{},bind=127.0.0.1,reuseaddr,fork", target_port), "PIPE"});
    ASSERT_TRUE(testsupport::wait_for_port(target_port));
    auto def = testing::socket_server(workspace::ServerKind::tcp_proxy);
    def.proxy.target = fmt::format("127.0.0.1:{}", target_port);
    MockPeer peer;
    Seen seen(peer, false);
    peer.start_or_fail(def);
    const std::vector<Expectation> acts = {
        {Act::send_to, "send to it", 7,
         [](std::uint64_t conn, const Probe& got, const Replies& r) {
             EXPECT_EQ(shown(within(r.at_open)), "took 1");
             EXPECT_EQ(got.failure, "");
             EXPECT_EQ(got.messages, std::vector<std::string>{to_it(conn)});
         }},
        {Act::close, "close it", 0,
         [](std::uint64_t, const Probe& got, const Replies& r) {
             EXPECT_NE(shown(within(r.at_open)), "no answer");
             EXPECT_EQ(r.closed, "Disconnected: closed by you");
             EXPECT_EQ(got.failure, "");
             EXPECT_TRUE(got.eof);
         }},
    };
    run_rounds(peer, seen, tcp_exchange, acts);
    const auto closes = peer.wait_for(TrafficKind::close, 2 * rounds);
    ASSERT_EQ(closes.size(), 2u * rounds);
    EXPECT_EQ(closes.back().summary, "Disconnected: closed by you");
}

}  // namespace seen_open_test
}  // namespace tavrel::servers
