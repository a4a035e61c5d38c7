#include "testsupport/recording_http.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace tavrel::testsupport {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Sends `bytes` on a fresh connection and reads until the peer ends it.
std::string exchange(std::uint16_t port, const std::string& bytes) {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(s, asio::buffer(bytes));
    std::string out;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
}

TEST(RecordingHttp, KeepsEachRequestOfAConnectionWithItsBody) {
    RecordingHttp peer;
    const auto answer =
        exchange(peer.port(),
                 "POST /a?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
                 "PUT /b HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n2;e=1\r\nde\r\n1\r\nf\r\n0\r\nX-T: "
                 "1\r\n\r\n"
                 "GET /c HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(peer.wait_for_requests(3, 5s));
    const auto ok = http_response(200, "ok", "Content-Type: text/plain\r\n");
    EXPECT_EQ(answer, ok + ok + ok);
    const auto seen = peer.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/a?x=1");
    EXPECT_EQ(seen[0].path(), "/a");
    EXPECT_EQ(seen[0].body, "abc");
    EXPECT_EQ(seen[0].raw, "POST /a?x=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(seen[1].body, "def");
    ASSERT_NE(seen[1].header("Transfer-Encoding"), nullptr);
    EXPECT_EQ(*seen[1].header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(seen[2].target, "/c");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].connection, 0);
        EXPECT_EQ(seen[static_cast<std::size_t>(i)].index, i);
    }
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(peer.take().size(), 3u);
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_EQ(peer.count(), 3u);  // taken requests still count
}

TEST(RecordingHttp, WaitingForARequestEndsAtTheEventOrFailsAtTheLimit) {
    RecordingHttp peer;
    EXPECT_FALSE(peer.wait_for_requests(1, 50ms));
    exchange(peer.port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(peer.wait_for_requests(1, 5s));
    EXPECT_FALSE(peer.wait_for_requests(2, 50ms));
}

TEST(RecordingHttp, AnswersAsTheHandlerSaysAndStopsAHeldConnectionAtOnce) {
    RecordingHttp peer([](const HttpRequest& r) {
        if (r.path() == "/none") return HttpReply{};
        if (r.path() == "/two") return HttpReply{"first ", true, {}, "second", 10ms};
        HttpReply held{"partial"};
        held.hold = true;
        return held;
    });
    EXPECT_EQ(exchange(peer.port(), "GET /none HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(exchange(peer.port(), "GET /two HTTP/1.1\r\n\r\n"), "first second");

    // The peer is stopped once the held answer has reached the client: a request counts as read
    // before its answer is written, so stopping at that count could end the connection first.
    std::string held;
    std::promise<void> answered;
    std::thread client([&] {
        asio::io_context io;
        asio::ip::tcp::socket s(io);
        boost::system::error_code ec;
        s.connect({asio::ip::make_address("127.0.0.1"), peer.port()}, ec);
        asio::write(s, asio::buffer(std::string_view("GET /held HTTP/1.1\r\n\r\n")), ec);
        held.resize(std::string_view("partial").size());
        held.resize(asio::read(s, asio::buffer(held), ec));
        answered.set_value();
        std::string rest;  // nothing more comes, until the peer stops
        asio::read(s, asio::dynamic_buffer(rest), ec);
        held += rest;
    });
    EXPECT_TRUE(peer.wait_for_requests(3, 5s));
    EXPECT_EQ(answered.get_future().wait_for(5s), std::future_status::ready);
    const auto before = std::chrono::steady_clock::now();
    peer.stop();
    client.join();
    EXPECT_EQ(held, "partial");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);  // not a time limit: a hang fails here
}

TEST(RecordingHttp, BytesThatStartNoRequestEndTheConnection) {
    RecordingHttp peer;
    // The start of a TLS client hello: a plain HTTP server cannot read it as a request.
    EXPECT_EQ(exchange(peer.port(), std::string("\x16\x03\x01\x00\xa5\x01\x00\x00", 8)), "");
    EXPECT_EQ(peer.count(), 0u);
    EXPECT_EQ(exchange(peer.port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n"),
              http_response(200, "ok", "Content-Type: text/plain\r\n"));
}

TEST(RecordingHttp, AnswersExpectContinueBeforeTheBody) {
    RecordingHttp peer;
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), peer.port()});
    asio::write(s, asio::buffer(std::string("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n")));
    std::string got(25, '\0');
    asio::read(s, asio::buffer(got));
    EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n");
    asio::write(s, asio::buffer(std::string("hi")));
    ASSERT_TRUE(peer.wait_for_requests(1, 5s));
    EXPECT_EQ(peer.last().body, "hi");
}

TEST(RecordingHttp, MultipartPartsLeaveTheBoundariesOut) {
    HttpRequest r;
    r.headers = {{"Content-Type", "multipart/form-data; boundary=\"XY\""}};
    r.body = "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--XY\r\nH: v\r\n\r\n\r\n--XY--\r\n";
    const auto parts = r.multipart_parts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].first, "Content-Disposition: form-data; name=\"a\"");
    EXPECT_EQ(parts[0].second, "1");
    EXPECT_EQ(parts[1].first, "H: v");
    EXPECT_EQ(parts[1].second, "");
}

}  // namespace
}  // namespace tavrel::testsupport
