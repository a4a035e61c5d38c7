// Event streams, the WebSocket echo and delays, seen by curl and python3-websockets.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "core/runtime/channel.hpp"
#include "testkit/routes/routes.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::fetch;
using testing::PracticePeer;
using testing::run;

const std::string event0 = ": welcome\nretry: 2000\nid: 0\ndata: {\"n\":0}\n\n";
const std::string event1 = "event: tick\nid: 1\ndata: line one 1\ndata: line two\n\n";
const std::string event2 = "id: 2\ndata: {\"n\":2}\n\n";

TEST(PracticeStreaming, EventStreamsSendTheirEventsAndEnd) {
    PracticePeer peer;
    struct Case {
        std::string query, body;
    };
    const Case cases[] = {
        {"?count=0", ""},
        {"?count=1", event0},
        {"?count=3&interval=0", event0 + event1 + event2},
        {"?count=%2B2&interval=1", event0 + event1},
    };
    for (const std::string version : {"--http1.1", "--http2-prior-knowledge"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(version + c.query);
            const auto r = fetch(peer, version, peer.url("/sse" + c.query));
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.header("content-type"), "text/event-stream");
            EXPECT_EQ(r.header("cache-control"), "no-cache");
            EXPECT_FALSE(r.header("content-length"));
            EXPECT_EQ(r.body, c.body);
        }
    }
    // Unreadable numbers fall back to five events.
    const auto defaults = fetch(peer, "", peer.url("/sse?count=abc&interval=-5")).body;
    EXPECT_EQ(defaults, event0 + event1 + event2 + "event: tick\nid: 3\ndata: line one 3\ndata: line two\n\n" +
                            "id: 4\ndata: {\"n\":4}\n\n");
    // One chunk per event on the wire.
    const auto raw = run(peer.curl() + "--raw " + peer.url("/sse?count=2&interval=0")).text;
    EXPECT_EQ(raw, fmt::format("{:x}\r\n{}\r\n{:x}\r\n{}\r\n0\r\n\r\n", event0.size(), event0, event1.size(), event1));
}

// The next piece of a streamed body that puts bytes on the wire, as the connection takes it.
core::Task<std::optional<std::string>> next_piece(servers::http::BodyQueue& queue) {
    for (;;) {
        auto piece = co_await queue.next();
        if (!piece || !piece->empty()) co_return piece;
    }
}

core::Task<void> mark_when_rung(std::shared_ptr<boost::asio::steady_timer> timer, std::vector<std::string>& seen,
                                std::string mark) {
    co_await timer->async_wait(boost::asio::use_awaitable);
    seen.push_back(std::move(mark));
}

// The waits of a stream paced by the test: the length of each wait begun, and a bell that ends
// the one in progress.
struct Pace {
    std::vector<std::uint64_t> begun;
    core::runtime::Doorbell over;
};

core::Task<bool> paced_wait(std::shared_ptr<Pace> pace, std::uint64_t ms) {
    pace->begun.push_back(ms);
    co_return co_await pace->over.wait();
}

// The connection's part is played here, taking the events slowly, and the test keeps the time:
// the interval before an event starts when the connection asks for it, not when the event
// before it was made.
TEST(PracticeStreaming, EventWaitStartsWhenTheNextEventIsAskedFor) {
    boost::asio::io_context io;
    // Runs everything that can run now, until only waits are left.
    const auto settle = [&] {
        io.restart();
        while (io.poll() > 0) {
        }
    };
    PracticeCall call;
    call.query = {{"count", "2"}, {"interval", "20"}};
    auto pace = std::make_shared<Pace>();
    const EventWait wait = [pace](std::uint64_t ms, servers::StopToken) { return paced_wait(pace, ms); };
    core::runtime::Doorbell ask;
    std::vector<std::string> seen;
    auto reader = [&]() -> core::Task<void> {
        auto answer = co_await practice_sse_paced(call, wait);
        auto queue = answer.stream;
        if (co_await next_piece(*queue) == event0) seen.push_back("event 0");
        co_await ask.wait();
        if (co_await next_piece(*queue) == event1) seen.push_back("event 1");
        if (!co_await next_piece(*queue)) seen.push_back("end");
    };
    boost::asio::co_spawn(io, reader(), boost::asio::detached);
    settle();
    EXPECT_EQ(seen, std::vector<std::string>{"event 0"});
    EXPECT_TRUE(pace->begun.empty()) << "the interval began before the next event was asked for";
    ask.ring();
    settle();
    EXPECT_EQ(pace->begun, std::vector<std::uint64_t>{20});
    EXPECT_EQ(seen, std::vector<std::string>{"event 0"}) << "the next event came before its interval";
    pace->over.ring();
    settle();
    EXPECT_EQ(seen, (std::vector<std::string>{"event 0", "event 1", "end"}));
    EXPECT_EQ(pace->begun, std::vector<std::uint64_t>{20}) << "no wait before the end of the body";
}

// An interval beyond what the clock counts in nanoseconds (from 9,223,372,036,855 ms on) still
// holds the next event back; the event stream ends when the client leaves.
TEST(PracticeStreaming, EventIntervalsBeyondTheClocksRangeStillWait) {
    using std::chrono::milliseconds;
    for (const std::string interval : {"9223372036854", "9223372036855", "18446744073709551615"}) {
        SCOPED_TRACE(interval);
        boost::asio::io_context io;
        PracticeCall call;
        call.query = {{"count", "2"}, {"interval", interval}};
        std::vector<std::string> seen;
        auto reader = [&]() -> core::Task<void> {
            auto answer = co_await practice_sse(call);
            auto queue = answer.stream;
            if (co_await next_piece(*queue) == event0) seen.push_back("event 0");
            auto later = std::make_shared<boost::asio::steady_timer>(io, milliseconds(50));
            boost::asio::co_spawn(io, mark_when_rung(later, seen, "a while later"), boost::asio::detached);
            auto leave = [](std::shared_ptr<boost::asio::steady_timer> t,
                            std::shared_ptr<servers::http::BodyQueue> q) -> core::Task<void> {
                boost::system::error_code ec;
                co_await t->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
                q->abandon();
            };
            boost::asio::co_spawn(io, leave(later, queue), boost::asio::detached);
            seen.push_back(co_await next_piece(*queue) ? "event 1" : "left");
        };
        boost::asio::co_spawn(io, reader(), boost::asio::detached);
        io.run();
        EXPECT_EQ(seen, (std::vector<std::string>{"event 0", "a while later", "left"}));
    }
}

TEST(PracticeStreaming, DelayAnswersWithTheAskedTime) {
    PracticePeer peer;
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/delay/0", 200, R"({"delayedMs":0})"},
        {"/delay/+20", 200, R"({"delayedMs":20})"},
        {"/delay/abc", 400, "Invalid URL: Cannot parse `abc` to a `u64`"},
        {"/delay/-1", 400, "Invalid URL: Cannot parse `-1` to a `u64`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = fetch(peer, "-X POST", peer.url(c.path));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(PracticeStreaming, WebSocketEchoOnPlainAndTls) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        PracticePeer peer(tls);
        auto url = peer.url("/ws?delay=x");
        url.replace(0, 4, "ws");
        const auto out = run(testing::python() + " " + testing::peers_dir() + "/ws_client.py '" + url + "' " +
                             (tls ? peer.ca_path() : std::string()) + " 2>&1")
                             .text;
        EXPECT_EQ(out, "protocol chat\nfirst welcome\ntext hello\nbytes b'close'\ntext Close\nclosed 4000 bye\n");
    }
}

TEST(PracticeStreaming, WebSocketTakesTheFirstOfferedSubProtocolWhenItsHeaderIsVisibleAscii) {
    PracticePeer peer;
    const auto base = peer.url();
    const auto port = base.substr(base.rfind(':') + 1);
    // Sends the opening handshake with the offered list as given (in hexadecimal) and prints the
    // answer's status and its sub-protocol headers.
    const std::string script =
        "import socket,sys\n"
        "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
        "s.sendall(b'GET /ws HTTP/1.1\\r\\nHost: t\\r\\nConnection: Upgrade\\r\\nUpgrade: websocket\\r\\n'\n"
        "  b'Sec-WebSocket-Version: 13\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n'\n"
        "  b'Sec-WebSocket-Protocol: '+bytes.fromhex(sys.argv[2])+b'\\r\\n\\r\\n')\n"
        "head=b''\n"
        "while b'\\r\\n\\r\\n' not in head:\n"
        "  d=s.recv(4096)\n"
        "  if not d: break\n"
        "  head+=d\n"
        "lines=head.split(b'\\r\\n\\r\\n')[0].split(b'\\r\\n')\n"
        "print(lines[0].split()[1].decode(),[l.split(b':',1)[1].strip().decode('latin-1') for l in lines[1:]\n"
        "  if l.lower().startswith(b'sec-websocket-protocol:')])\n";
    struct Case {
        std::string offered, answer;
    };
    const Case cases[] = {
        {"chat, superchat", "101 ['chat']\n"},
        {" chat ", "101 ['chat']\n"},
        {"\tchat", "101 ['chat']\n"},
        // A byte outside visible ASCII: no sub-protocol is chosen.
        {"\xC3\xA9, chat", "101 []\n"},
        {"chat\xFF", "101 []\n"},
    };
    for (const auto& c : cases) {
        std::string hex;
        for (unsigned char b : c.offered) hex += fmt::format("{:02x}", b);
        SCOPED_TRACE(hex);
        const auto out = run(testing::python() + " -c " + testing::shell_quote(script) + " " + port + " " + hex).text;
        EXPECT_EQ(out, c.answer);
    }
}

TEST(PracticeStreaming, WebSocketCloseWordEndsTheConnectionWithoutWaitingForTheAnswer) {
    PracticePeer peer;
    const auto base = peer.url();
    const auto port = base.substr(base.rfind(':') + 1);
    // Opens the WebSocket by hand, sends "close", prints the frames received and then how the
    // connection ended; it never answers the server's close frame. The time-out only ends a
    // failing run.
    const std::string script =
        "import socket,struct,sys\n"
        "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
        "s.settimeout(5)\n"
        "s.sendall(b'GET /ws HTTP/1.1\\r\\nHost: t\\r\\nConnection: Upgrade\\r\\nUpgrade: websocket\\r\\n'\n"
        "  b'Sec-WebSocket-Version: 13\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\n\\r\\n')\n"
        "buf=b''\n"
        "while b'\\r\\n\\r\\n' not in buf: buf+=s.recv(4096)\n"
        "buf=buf.split(b'\\r\\n\\r\\n',1)[1]\n"
        "def frame():\n"
        "  global buf\n"
        "  while len(buf)<2 or len(buf)<2+(buf[1]&127): buf+=s.recv(4096)\n"
        "  op,n=buf[0]&15,buf[1]&127\n"
        "  body,buf=buf[2:2+n],buf[2+n:]\n"
        "  return op,body\n"
        "op,body=frame()\n"
        "print(op,body.decode())\n"
        "s.sendall(b'\\x81\\x85\\0\\0\\0\\0close')\n"
        "op,body=frame()\n"
        "print(op,struct.unpack('!H',body[:2])[0],body[2:].decode())\n"
        "try:\n"
        "  rest=s.recv(4096)\n"
        "  print('ended' if rest==b'' else 'more')\n"
        "except socket.timeout: print('still open')\n"
        "except ConnectionResetError: print('reset')\n";
    const auto out = run(testing::python() + " -c " + testing::shell_quote(script) + " " + port + " 2>&1").text;
    EXPECT_EQ(out, "1 welcome\n8 4000 bye\nended\n");
}

TEST(PracticeStreaming, WebSocketHandshakeProblemsAreNamed) {
    PracticePeer peer;
    struct Case {
        std::string headers, body;
    };
    const Case cases[] = {
        {"", "Connection header did not include 'upgrade'"},
        {"-H 'Connection: Upgrade' ", "`Upgrade` header did not include 'websocket'"},
        {"-H 'Connection: keep-alive, Upgrade' -H 'Upgrade: websocket' ",
         "`Sec-WebSocket-Version` header did not include '13'"},
        {"-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Sec-WebSocket-Version: 13' ",
         "`Sec-WebSocket-Key` header missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const auto r = fetch(peer, "--http1.1 " + c.headers, peer.url("/ws?delay=600000"));
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, c.body);
    }
}

}  // namespace
}  // namespace tavrel::testkit
