// A mock at its cap of 1024 connections: the 1024th connection is still served, the 1025th is
// closed at once with one warning in the log, and once one of the 1024 ends a new one is served
// again.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <string>
#include <vector>

#include "servers/core/limits.hpp"
#include "servers/tests/mock_peer.hpp"

namespace tavrel::servers {
namespace {
namespace cap {

using testing::MockPeer;
using testing::route;

// Both ends of every connection live in this process.
bool enough_descriptors(rlim_t needed) {
    rlimit now{};
    if (::getrlimit(RLIMIT_NOFILE, &now) != 0) return false;
    if (now.rlim_cur >= needed) return true;
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max < needed) return false;
    now.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &now) == 0;
}

class Client {
public:
    explicit Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return;
        timeval wait{20, 0};  // a hang fails the test instead of stalling it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    Client(Client&& o) noexcept : fd_(o.fd_), got_(std::move(o.got_)) { o.fd_ = -1; }
    Client& operator=(Client&&) = delete;
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void hang_up() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool send(std::string_view text) {
        while (!text.empty()) {
            const auto n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // What arrived up to and including `needle`; empty when the connection ended first.
    std::string read_until(std::string_view needle) {
        for (;;) {
            if (const auto at = got_.find(needle); at != std::string::npos) {
                auto out = got_.substr(0, at + needle.size());
                got_.erase(0, at + needle.size());
                return out;
            }
            if (!fill()) return {};
        }
    }
    // True once the server closed the connection (an end of stream or a reset).
    bool closed_by_server() {
        while (fill()) {
        }
        return ended_;
    }

private:
    bool fill() {
        char buf[4096];
        const auto n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            got_.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        ended_ = n == 0 || errno == ECONNRESET;
        return false;
    }
    int fd_ = -1;
    std::string got_;
    bool ended_ = false;
};

constexpr std::string_view half_head = "GET / HTTP/1.1\r\nHost: mock\r\n";
constexpr std::string_view head_end = "\r\n";

// Finishes a half-sent head and reads the mock's answer.
std::string finish_and_answer(Client& c) {
    if (!c.send(head_end)) return "send failed";
    return c.read_until("\r\n\r\nok");
}

TEST(ConnectionCap, TheNextConnectionIsClosedUntilOneOfTheCapEnds) {
    constexpr auto cap = limits::connections_per_listener;
    if (!enough_descriptors(2 * cap + 256))
        GTEST_SKIP() << "cannot raise the open-file limit for " << 2 * cap << " sockets";
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({route("GET", "/", 200, "ok")}));
    const auto port = peer.server().port();
    std::vector<Client> slow;
    slow.reserve(cap);
    for (std::size_t i = 0; i < cap; ++i) {
        slow.emplace_back(port);
        ASSERT_TRUE(slow.back().connected()) << i;
        ASSERT_TRUE(slow.back().send(half_head)) << i;
    }
    // All of them were admitted: the last one is answered once its head is complete.
    EXPECT_TRUE(finish_and_answer(slow.back()).starts_with("HTTP/1.1 200")) << "the 1024th connection was not served";

    Client refused(port);
    ASSERT_TRUE(refused.connected());  // the kernel completes the handshake; the listener closes it
    EXPECT_TRUE(refused.closed_by_server());
    auto warning = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_EQ(warning[0].summary, "1024 connections are open: new ones are closed until some end");
    // The connections already in are untouched.
    EXPECT_TRUE(finish_and_answer(slow[0]).starts_with("HTTP/1.1 200"));

    // One of them ends; its place is free once its task has ended, which the client cannot see, so
    // newcomers try until one is let in (each one refused meanwhile is closed at once, without a
    // second warning within the minute).
    slow[1].hang_up();
    std::string answer;
    for (int attempt = 0; attempt < 200 && answer.empty(); ++attempt) {
        Client next(port);
        ASSERT_TRUE(next.connected());
        if (!next.send(std::string(half_head) + std::string(head_end))) continue;
        answer = next.read_until("\r\n\r\nok");
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << "no connection was let in after one ended";
    EXPECT_EQ(peer.server().stats().errors, 1u);
}

}  // namespace cap
}  // namespace
}  // namespace tavrel::servers
