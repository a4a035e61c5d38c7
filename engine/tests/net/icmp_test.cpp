// ICMP echo as bytes: the request, replies told apart by sequence and cookie, and ICMP errors
// (quoted in a datagram, or read from a ping socket's error queue) mapped to their texts.
#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "engine/net/icmp.hpp"

namespace tavrel::engine::net {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kCookie = 0x0102030405060708ull;

Bytes reply(bool ipv6, std::uint16_t seq, std::uint64_t cookie) {
    auto r = echo_request(ipv6, 0x0102, seq, cookie);
    Bytes out(r.begin(), r.end());
    out[0] = ipv6 ? 129 : 0;
    return out;
}

Bytes ipv4_header(std::uint8_t ttl, std::uint8_t ihl = 5) {
    Bytes h(static_cast<std::size_t>(ihl) * 4 < 20 ? 20 : static_cast<std::size_t>(ihl) * 4, 0);
    h[0] = static_cast<std::uint8_t>(0x40 | ihl);
    h[8] = ttl;
    h[9] = 1;
    return h;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An ICMP error of `type`/`code` quoting an echo request with `seq` (and for IPv4 its IP header).
Bytes icmp_error(bool ipv6, std::uint8_t type, std::uint8_t code, std::uint16_t seq) {
    Bytes head{type, code, 0, 0, 0, 0, 0, 0};
    auto probe = echo_request(ipv6, 7, seq, kCookie);
    const Bytes quoted(probe.begin(), probe.begin() + 8);
    if (ipv6) return cat({head, Bytes(40, 0x60), quoted});
    return cat({head, ipv4_header(1), quoted});
}

std::string verdict(const PingOutcome& o) {
    switch (o.kind) {
        case PingOutcome::Kind::reply: return o.ttl ? "reply ttl " + std::to_string(*o.ttl) : "reply";
        case PingOutcome::Kind::failure: return "failure: " + o.text;
        case PingOutcome::Kind::not_ours: return "not ours";
    }
    return "?";
}

// The cookie is the keyed hash of the time and the process id.
TEST(NetToolsIcmp, CookieIsAKeyedHashOfTimeAndProcess) {
    std::array<std::uint8_t, 16> counting{};
    for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<std::uint8_t>(i);
    const unsigned __int128 now = 1798833600123456789ull;
    EXPECT_EQ(ping_cookie(counting, now, 4242), 0xd23cd80e213b1037ull);
    EXPECT_EQ(ping_cookie(counting, now + 1, 4242), 0xf331155018208164ull);
    EXPECT_EQ(ping_cookie(counting, now, 4243), 0xe1d2624f2fe33c9eull);
}

TEST(NetToolsIcmp, EchoRequestLayoutAndChecksum) {
    const auto v4 = echo_request(false, 0xBEEF, 0x0203, kCookie);
    EXPECT_EQ(v4[0], 8);
    EXPECT_EQ(v4[1], 0);
    EXPECT_EQ((Bytes{v4[4], v4[5], v4[6], v4[7]}), (Bytes{0xBE, 0xEF, 0x02, 0x03}));
    EXPECT_EQ((Bytes(v4.begin() + 8, v4.begin() + 16)), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(std::string(v4.begin() + 16, v4.end()), "abcdefghijklmnopqrstuvwa");
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < v4.size(); i += 2) sum += static_cast<std::uint32_t>(v4[i] << 8 | v4[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
    const auto v6 = echo_request(true, 0xBEEF, 9, kCookie);
    EXPECT_EQ(v6[0], 128);
    EXPECT_EQ(v6[2], 0);
    EXPECT_EQ(v6[3], 0);
}

TEST(NetToolsIcmp, ReceivedPacketsAreJudged) {
    struct Case {
        const char* what;
        Bytes packet;
        bool ipv6;
        std::string expected;
    };
    auto short_reply = reply(false, 5, kCookie);
    short_reply.resize(15);
    auto shortest_reply = reply(false, 5, kCookie);
    shortest_reply.resize(16);
    auto v6_unreach = icmp_error(true, 1, 4, 5);
    auto v6_short = v6_unreach;
    v6_short.resize(47);
    const auto request = echo_request(false, 1, 5, kCookie);
    const std::vector<Case> cases = {
        {"reply without IP header", reply(false, 5, kCookie), false, "reply"},
        {"reply with IPv4 header", cat({ipv4_header(57), reply(false, 5, kCookie)}), false, "reply ttl 57"},
        {"header length 16", cat({ipv4_header(57, 4), reply(false, 5, kCookie)}), false, "not ours"},
        {"another cookie", reply(false, 5, kCookie + 1), false, "not ours"},
        {"another sequence", reply(false, 6, kCookie), false, "not ours"},
        {"too short for the cookie", short_reply, false, "not ours"},
        {"just long enough for the cookie", shortest_reply, false, "reply"},
        {"empty", Bytes{}, false, "not ours"},
        {"an echo request", Bytes(request.begin(), request.end()), false, "not ours"},
        {"IPv6 reply", reply(true, 5, kCookie), true, "reply"},
        {"time exceeded", icmp_error(false, 11, 0, 5), false, "failure: TTL expired in transit"},
        {"time exceeded, other sequence", icmp_error(false, 11, 0, 6), false, "not ours"},
        {"unreachable code 13", icmp_error(false, 3, 13, 5), false,
         "failure: Communication administratively prohibited"},
        {"unreachable code 4", icmp_error(false, 3, 4, 5), false, "failure: Destination unreachable"},
        {"unreachable code 1", icmp_error(false, 3, 1, 5), false, "failure: Destination host unreachable"},
        {"redirect", icmp_error(false, 5, 0, 5), false, "not ours"},
        {"bare 8-byte error", Bytes{11, 0, 0, 0, 0, 0, 0, 0}, false, "not ours"},
        {"IPv6 unreachable code 4", v6_unreach, true, "failure: Destination port unreachable"},
        {"IPv6 unreachable code 7", icmp_error(true, 1, 7, 5), true, "failure: Destination unreachable"},
        {"IPv6 hop limit", icmp_error(true, 3, 0, 5), true, "failure: Hop limit exceeded in transit"},
        {"IPv6 error of 47 bytes", v6_short, true, "not ours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(verdict(read_echo_reply(c.packet, c.ipv6, 5, kCookie)), c.expected);
    }
}

TEST(NetToolsIcmp, ErrorQueueEntriesMapThroughTheTables) {
    auto probe = echo_request(false, 7, 5, kCookie);
    const Bytes quoted(probe.begin(), probe.end());
    auto probe6 = echo_request(true, 7, 5, kCookie);
    const Bytes quoted6(probe6.begin(), probe6.end());
    struct Case {
        QueuedIcmpError err;
        bool ipv6;
        std::uint16_t seq;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{2, 3, 1}, false, 5, "failure: Destination host unreachable"},
        {{2, 3, 0}, false, 5, "failure: Destination network unreachable"},
        {{2, 3, 3}, false, 5, "failure: Destination port unreachable"},
        {{2, 11, 0}, false, 5, "failure: TTL expired in transit"},
        {{2, 11, 0}, false, 6, "not ours"},
        {{1, 3, 1}, false, 5, "not ours"},  // a local error, not an ICMP one
        {{2, 0, 0}, false, 5, "not ours"},
        {{3, 1, 0}, true, 5, "failure: No route to destination"},
        {{3, 1, 3}, true, 5, "failure: Destination address unreachable"},
        {{3, 3, 0}, true, 5, "failure: Hop limit exceeded in transit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(verdict(read_queued_error(c.err, c.ipv6 ? quoted6 : quoted, c.ipv6, c.seq)), c.expected);
    }
    EXPECT_EQ(verdict(read_queued_error({2, 3, 1}, Bytes{8, 0, 0}, false, 5)), "not ours");
}

TEST(NetToolsIcmp, ErrorTexts) {
    EXPECT_EQ(icmp_open_error_text(std::make_error_code(std::errc::permission_denied)),
              "ICMP is not permitted for this user.");
    EXPECT_EQ(icmp_open_error_text(std::error_code(EAFNOSUPPORT, std::system_category())),
              "ICMP is not available (Address family not supported by protocol (os error 97)).");
    EXPECT_EQ(ping_send_error_text(std::error_code(EHOSTUNREACH, std::system_category())),
              "Destination unreachable (No route to host (os error 113))");
    EXPECT_EQ(ping_send_error_text(std::error_code(EMSGSIZE, std::system_category())),
              "Message too long (os error 90)");
    for (int code = 0; code < 16; ++code) EXPECT_FALSE(unreachable_text_v4(static_cast<std::uint8_t>(code)).empty());
    EXPECT_EQ(unreachable_text_v4(2), "Destination protocol unreachable");
    EXPECT_EQ(unreachable_text_v4(9), "Communication administratively prohibited");
    EXPECT_EQ(unreachable_text_v4(12), "Destination unreachable");
    EXPECT_EQ(unreachable_text_v6(1), "Communication administratively prohibited");
    EXPECT_EQ(unreachable_text_v6(2), "Destination unreachable");
}

}  // namespace
}  // namespace tavrel::engine::net
