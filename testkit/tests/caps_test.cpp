// The practice server's caps: 256 connections served at once (the next one waits in the listen
// queue until one leaves), 16 requests buffering a body at once (the next one waits for a slot),
// and at most 10,000 kept tokens, codes and nonces, the oldest going first.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit/limits.hpp"
#include "testkit/state.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::PracticePeer;

// A blocking loopback TCP client.
class Client {
public:
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    Client(Client&& o) noexcept : fd_(std::exchange(o.fd_, -1)), connected_(o.connected_) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Whether bytes arrive within `ms`.
    bool readable(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    // Reads until the text holds an answer's head and `want` more bytes after it (or 30 s pass).
    std::string read_answer(std::size_t body_bytes) {
        std::string got;
        char buf[4096];
        for (;;) {
            const auto end = got.find("\r\n\r\n");
            if (end != std::string::npos && got.size() >= end + 4 + body_bytes) return got;
            if (!readable(30'000)) return got;
            const auto n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return got;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_;
    bool connected_ = false;
};

constexpr std::string_view json_request = "GET /json HTTP/1.1\r\nHost: lab\r\n\r\n";

TEST(PracticeCaps, ConnectionsBeyondTheCapWaitUntilOneLeaves) {
    PracticePeer peer;
    const auto port = peer.server().addr().port();
    // Each held connection has had one answer, so the server has taken it; it stays open (keep-alive).
    std::vector<Client> held;
    for (std::size_t i = 0; i < limits::connections; ++i) {
        Client c(port);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send(json_request));
        ASSERT_TRUE(c.read_answer(122).starts_with("HTTP/1.1 200")) << i;
        held.push_back(std::move(c));
    }
    Client next(port);
    ASSERT_TRUE(next.connected());  // the listen queue takes it
    ASSERT_TRUE(next.send(json_request));
    EXPECT_FALSE(next.readable(500)) << "a connection beyond the cap was served";
    held.pop_back();
    EXPECT_TRUE(next.read_answer(122).starts_with("HTTP/1.1 200"));
}

TEST(PracticeCaps, BodiesBeyondTheCapWaitForASlot) {
    PracticePeer peer;
    const auto port = peer.server().addr().port();
    const std::string head =
        "POST /echo HTTP/1.1\r\nHost: lab\r\nContent-Type: text/plain\r\nContent-Length: 8\r\n\r\n";
    // Each of these has sent half its body: it holds a slot while the rest is on its way.
    std::vector<Client> slow;
    for (std::size_t i = 0; i < limits::bodies_at_once; ++i) {
        Client c(port);
        ASSERT_TRUE(c.connected());
        ASSERT_TRUE(c.send(head + "half"));
        slow.push_back(std::move(c));
    }
    // A request with no body is answered (the cap is for bodies only). It is answered before the
    // next body request is sent, so the slow requests, sent earlier, have had time to take every
    // slot even on a loaded machine.
    Client plain(port);
    ASSERT_TRUE(plain.send(json_request));
    EXPECT_TRUE(plain.read_answer(122).starts_with("HTTP/1.1 200"));
    // A body request with all its bytes waits for a slot.
    Client whole(port);
    ASSERT_TRUE(whole.send(head + "complete"));
    EXPECT_FALSE(whole.readable(500)) << "a 17th body was buffered";
    ASSERT_TRUE(slow.front().send("rest"));
    EXPECT_TRUE(slow.front().read_answer(1).starts_with("HTTP/1.1 200"));
    const auto answer = whole.read_answer(1);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

TEST(PracticeCaps, KeptEntriesDropTheOldestFirst) {
    PracticeState state;
    const auto first_token = state.mint_token("access");
    const auto second_token = state.mint_token("access");
    state.store_code("code-a", AuthCode{std::nullopt, "http://127.0.0.1:1/cb"});
    state.store_code("code-b", AuthCode{std::nullopt, "http://127.0.0.1:1/cb"});
    state.add_nonce("nonce-a");
    for (std::size_t i = 0; i + 2 < limits::kept_entries + 1; ++i) {
        state.mint_token("access");
        state.store_code("code-" + std::to_string(i), AuthCode{});
        state.add_nonce("nonce-" + std::to_string(i));
    }
    // One past the cap: exactly the oldest is gone.
    EXPECT_FALSE(state.token_issued(first_token));
    EXPECT_TRUE(state.token_issued(second_token));
    EXPECT_FALSE(state.take_code("code-a"));
    EXPECT_TRUE(state.take_code("code-b"));
    // Nonces are forgotten all at once when the collection is full.
    for (std::size_t i = 0; i < 2; ++i) state.add_nonce("late-" + std::to_string(i));
    EXPECT_FALSE(state.knows_nonce("nonce-a"));
    EXPECT_TRUE(state.knows_nonce("late-1"));
}

}  // namespace
}  // namespace tavrel::testkit
