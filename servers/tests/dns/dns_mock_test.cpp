// The DNS mock answering real clients on 127.0.0.1: dig (bind9-dnsutils) and kdig
// (knot-dnsutils) for records, CNAME chains, wildcards, NXDOMAIN and no-data, truncation and
// the TCP retry, BADVERS and NOTIMP; unbound as its upstream; a table in the place of this
// computer's resolver; and the traffic log's entries and counters.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <fmt/format.h>

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/text/case.hpp"
#include "engine/dns/message.hpp"
#include "engine/tests/dns/dns_peers.hpp"
#include "servers/core/limits.hpp"
#include "servers/tests/dns/dns_records.hpp"
#include "servers/dns/dns_server.hpp"
#include "servers/server/server.hpp"
#include "servers/tests/mock_peer.hpp"
#include "testsupport/wait.hpp"

namespace tavrel::servers {
namespace {

using dns_testing::dns_record;
using testing::MockPeer;
using testing::run;

workspace::Server dns_server(std::vector<workspace::DnsRecord> records, std::string upstream = "") {
    workspace::Server s;
    s.name = "names";
    s.kind = workspace::ServerKind::dns;
    s.host = "127.0.0.1";
    s.dns.records = std::move(records);
    s.dns.upstream = std::move(upstream);
    return s;
}

std::vector<workspace::DnsRecord> zone() {
    std::vector<workspace::DnsRecord> r{
        dns_record("a.example.test", "A", "10.0.0.1", 300), dns_record("b.example.test", "CNAME", "a.example.test"),
        dns_record("*.wild.test", "A", "10.0.0.9"), dns_record("example.test", "MX", "10 mail.example.test")};
    for (int i = 0; i < 6; ++i)
        r.push_back(dns_record("big.example.test", "TXT", std::to_string(i) + std::string(120, 'z')));
    return r;
}

std::size_t lines_of(const std::string& text) { return engine::dns::peers::lines(text).size(); }

bool have_tools() { return !testsupport::find_program("dig").empty() && !testsupport::find_program("kdig").empty(); }

std::string dig(std::uint16_t port, const std::string& args) {
    return run(fmt::format("dig @127.0.0.1 -p {} +time=5 +tries=1 {}", port, args)).text;
}
std::string kdig(std::uint16_t port, const std::string& args) {
    return run(fmt::format("kdig @127.0.0.1 -p {} +timeout=5 +retry=0 {}", port, args)).text;
}

TEST(DnsMock, AnswersDigAndKdigFromItsRecords) {
    if (!have_tools()) GTEST_SKIP() << "dig or kdig missing";
    MockPeer peer;
    peer.start_or_fail(dns_server(zone()));
    const auto port = peer.server().port();
    EXPECT_TRUE(peer.url().starts_with("dns://127.0.0.1:")) << peer.url();
    struct Case {
        std::string args;
        std::string short_answer;
    };
    const Case cases[] = {
        {"B.Example.Test A +short", "a.example.test.\n10.0.0.1\n"},
        {"foo.wild.test A +short", "10.0.0.9\n"},
        {"deep.foo.wild.test A +short", "10.0.0.9\n"},
        {"example.test MX +short", "10 mail.example.test.\n"},
        {"wild.test A +short", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Name compression may carry the question's letter case into names inside the data.
        EXPECT_EQ(core::text::ascii_lower(dig(port, c.args)), c.short_answer);
        EXPECT_EQ(core::text::ascii_lower(kdig(port, c.args)), c.short_answer);
    }
    const auto missing = kdig(port, "nope.example.test A");
    EXPECT_NE(missing.find("status: NXDOMAIN"), std::string::npos) << missing;
    EXPECT_NE(missing.find(" aa"), std::string::npos) << missing;
    const auto parent = dig(port, "example.test A");
    EXPECT_NE(parent.find("status: NOERROR"), std::string::npos) << parent;
    EXPECT_NE(parent.find("ANSWER: 0"), std::string::npos) << parent;
    const auto chaos = dig(port, "-c CH a.example.test A");
    EXPECT_NE(chaos.find("status: NXDOMAIN"), std::string::npos) << chaos;
    // An EDNS query is answered with an OPT record of the server's own payload size; a query
    // without EDNS gets none.
    const auto edns = dig(port, "+edns=0 +bufsize=1232 a.example.test A");
    EXPECT_NE(edns.find("; EDNS: version: 0, flags:; udp: 4096\n"), std::string::npos) << edns;
    const auto plain = dig(port, "+noedns a.example.test A");
    EXPECT_EQ(plain.find("OPT PSEUDOSECTION"), std::string::npos) << plain;
    EXPECT_NE(plain.find("status: NOERROR"), std::string::npos) << plain;

    const auto entries = peer.wait_for(TrafficKind::dns, 15);
    ASSERT_GE(entries.size(), 15u);
    EXPECT_EQ(entries[0].summary, "A B.Example.Test \u2192 CNAME a.example.test, 10.0.0.1");
    EXPECT_TRUE(entries[0].text && entries[0].text->starts_with(";; NOERROR \u00b7 id "))
        << entries[0].text.value_or("");
    EXPECT_NE(
        entries[0].text->find("flags: qr aa rd \u00b7 UDP\n;; QUESTION\nB.Example.Test.\tIN\tA\n;; ANSWER\n"
                              "B.Example.Test.\t60\tIN\tCNAME\ta.example.test.\na.example.test.\t300\tIN\tA\t10.0.0.1"),
        std::string::npos)
        << *entries[0].text;
    EXPECT_EQ(peer.server().stats().requests, entries.size());
}

TEST(DnsMock, TruncatesForUdpAndAnswersWholeOverTcp) {
    if (!have_tools()) GTEST_SKIP() << "dig or kdig missing";
    auto records = zone();
    // About 400 bytes of answer, between the smallest EDNS size and 512; and about 5 KB, above 4096.
    for (int i = 0; i < 3; ++i) records.push_back(dns_record("mid.example.test", "TXT", std::string(100, 'a' + i)));
    for (int i = 0; i < 40; ++i)
        records.push_back(dns_record("huge.example.test", "TXT", fmt::format("{:03}", i) + std::string(117, 'h')));
    // An answer of 512 bytes to a one-letter name under the wildcard, 513 to a two-letter one.
    records.push_back(dns_record("*.edge.test", "TXT", std::string(228, 'e')));
    records.push_back(dns_record("*.edge.test", "TXT", std::string(229, 'f')));
    MockPeer peer;
    peer.start_or_fail(dns_server(records));
    const auto port = peer.server().port();
    const auto udp_answer = dig(port, "+noedns +ignore big.example.test TXT");
    EXPECT_NE(udp_answer.find(" tc"), std::string::npos) << udp_answer;
    EXPECT_NE(udp_answer.find("ANSWER: 0"), std::string::npos) << udp_answer;
    // kdig retries over TCP by itself and gets every record.
    EXPECT_EQ(lines_of(kdig(port, "+noedns big.example.test TXT +short")), 6u);
    EXPECT_EQ(lines_of(dig(port, "+tcp big.example.test TXT +short")), 6u);
    const auto entries = peer.wait_for(TrafficKind::dns, 4);
    ASSERT_GE(entries.size(), 4u);
    EXPECT_TRUE(entries[0].summary.ends_with(" (truncated: retry over TCP)")) << entries[0].summary;
    EXPECT_EQ(entries[0].summary, "TXT big.example.test \u2192 \"0" + std::string(58, 'z') + "\u2026, \"1" +
                                      std::string(58, 'z') + "\u2026, \"2" + std::string(58, 'z') + "\u2026, \"3" +
                                      std::string(58, 'z') + "\u2026, +2 more (truncated: retry over TCP)");
    EXPECT_TRUE(entries.back().summary.ends_with(" \u00b7 TCP")) << entries.back().summary;

    // The client's EDNS size counts, raised to 512 and cut to 4096.
    EXPECT_NE(dig(port, "+bufsize=300 +ignore big.example.test TXT").find(" tc"), std::string::npos);
    EXPECT_EQ(lines_of(dig(port, "+bufsize=8192 +ignore big.example.test TXT +short")), 6u);
    const auto raised = dig(port, "+bufsize=300 +ignore mid.example.test TXT");
    EXPECT_EQ(raised.find(" tc"), std::string::npos) << raised;
    EXPECT_NE(raised.find("ANSWER: 3"), std::string::npos) << raised;
    const auto cut = dig(port, "+bufsize=8192 +ignore huge.example.test TXT");
    EXPECT_NE(cut.find(" tc"), std::string::npos) << cut;
    EXPECT_EQ(lines_of(dig(port, "+tcp huge.example.test TXT +short")), 40u);
    const auto fits = dig(port, "+noedns +ignore a.edge.test TXT");
    EXPECT_EQ(fits.find(" tc"), std::string::npos) << fits;
    EXPECT_NE(fits.find("MSG SIZE  rcvd: 512"), std::string::npos) << fits;
    const auto over = dig(port, "+noedns +ignore ab.edge.test TXT");
    EXPECT_NE(over.find(" tc"), std::string::npos) << over;
    EXPECT_NE(over.find("ANSWER: 0"), std::string::npos) << over;
}

// A message is read from its 12-byte header on; one with other than one question or more than
// 32 records besides gets a FORMERR header, the 32nd record still being read by the codec.
TEST(DnsMock, MalformedQueriesGetAFormerrHeader) {
    MockPeer peer;
    peer.start_or_fail(dns_server(zone()));
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    ip::udp::socket s(io, ip::udp::v4());
    const timeval wait{5, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const ip::udp::endpoint to(ip::make_address("127.0.0.1"), peer.server().port());
    auto header = [](std::uint16_t questions, std::uint16_t additional) {
        std::string h(12, '\0');
        h[0] = 0x12;
        h[1] = 0x34;
        h[5] = static_cast<char>(questions);
        h[10] = static_cast<char>(additional >> 8);
        h[11] = static_cast<char>(additional & 0xff);
        return h;
    };
    s.send_to(boost::asio::buffer(header(1, 0).substr(0, 11)), to);
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].summary, "Dropped a 11-byte packet: too short for a DNS query");

    struct Case {
        std::uint16_t questions, additional;
        std::string_view why;  // empty: the codec's own reason
    };
    constexpr Case cases[] = {
        {0, 0, "0 questions and 0 records (expected 1 question)"},
        {2, 0, "2 questions and 0 records (expected 1 question)"},
        {1, 33, "1 questions and 33 records (expected 1 question)"},
        {1, 32, ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(fmt::format("{} questions, {} records", c.questions, c.additional));
        s.send_to(boost::asio::buffer(header(c.questions, c.additional)), to);
        // A plain recv, so that the receive time-out ends a wait for an answer that never comes.
        std::string answer(512, '\0');
        const auto got = ::recv(s.native_handle(), answer.data(), answer.size(), 0);
        ASSERT_GT(got, 0) << "no answer";
        answer.resize(static_cast<std::size_t>(got));
        ASSERT_EQ(answer.size(), 12u);
        EXPECT_EQ(answer.substr(0, 2), "\x12\x34");
        EXPECT_EQ(static_cast<unsigned char>(answer[2]) & 0x80, 0x80);  // a response
        EXPECT_EQ(answer[3] & 0x0f, 1);                                 // FORMERR
        const auto entries = peer.wait_for(TrafficKind::dns, i + 1);
        ASSERT_EQ(entries.size(), i + 1);
        EXPECT_EQ(entries[i].summary, "Malformed query \u2192 FORMERR");
        const auto text = entries[i].text.value_or("");
        EXPECT_TRUE(text.starts_with(";; The query could not be read: ")) << text;
        if (c.why.empty()) EXPECT_EQ(text.find("(expected 1 question)"), std::string::npos) << text;
        else EXPECT_TRUE(text.ends_with(c.why)) << text;
    }
    EXPECT_EQ(peer.server().stats().requests, std::size(cases));
    EXPECT_EQ(peer.server().stats().errors, 1u);
}

TEST(DnsMock, RefusesWhatIsNotAPlainQuery) {
    if (!have_tools()) GTEST_SKIP() << "dig or kdig missing";
    MockPeer peer;
    peer.start_or_fail(dns_server(zone()));
    const auto port = peer.server().port();
    const auto badvers = dig(port, "+edns=1 +noednsneg a.example.test A");
    EXPECT_NE(badvers.find("status: BADVERS"), std::string::npos) << badvers;
    EXPECT_NE(badvers.find("ANSWER: 0"), std::string::npos) << badvers;
    const auto notimp = dig(port, "+opcode=2 a.example.test A");
    EXPECT_NE(notimp.find("status: NOTIMP"), std::string::npos) << notimp;

    // A 5-byte datagram gets no answer, one error entry and one error count.
    boost::asio::io_context io;
    boost::asio::ip::udp::socket s(io, boost::asio::ip::udp::v4());
    s.send_to(boost::asio::buffer(std::string("hello")),
              boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].summary, "Dropped a 5-byte packet: too short for a DNS query");
    EXPECT_EQ(peer.server().stats().errors, 1u);

    const auto entries = peer.wait_for(TrafficKind::dns, 2);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].summary, "A a.example.test \u2192 BADVERS (EDNS version)");
    EXPECT_EQ(entries[1].summary, "Opcode 2 \u2192 NOTIMP");
    EXPECT_EQ(peer.server().stats().requests, 2u);

    std::promise<CommandReply> reply;
    ServerCommand cmd;
    cmd.reply = [&reply](CommandReply r) { reply.set_value(std::move(r)); };
    peer.server().send(std::move(cmd));
    auto got = reply.get_future().get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "A DNS server has no connections to send to");
}

TEST(DnsMock, ForwardsToUnboundAndFollowsCnamesOutOfTheZone) {
    engine::dns::peers::Unbound unbound;
    if (!unbound.installed() || !have_tools()) GTEST_SKIP() << "unbound, dig or kdig missing";
    ASSERT_TRUE(unbound.ready()) << "unbound did not start";
    MockPeer peer;
    peer.start_or_fail(dns_server({dns_record("alias.mock.test", "CNAME", "www.example.test")}, unbound.at()));
    const auto port = peer.server().port();
    auto sorted = [](std::string text) {
        std::vector<std::string> l;
        for (auto& x : engine::dns::peers::lines(text)) l.push_back(x);
        std::sort(l.begin(), l.end());
        return l;
    };
    EXPECT_EQ(sorted(kdig(port, "www.example.test A +short")), (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));
    EXPECT_EQ(sorted(dig(port, "alias.mock.test A +short")),
              (std::vector<std::string>{"192.0.2.10", "192.0.2.11", "www.example.test."}));
    const auto missing = dig(port, "nope.example.test A");
    EXPECT_NE(missing.find("status: NXDOMAIN"), std::string::npos) << missing;
    const auto entries = peer.wait_for(TrafficKind::dns, 3);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].summary.starts_with("A www.example.test \u2192 forwarded to " + unbound.at() +
                                               " \u00b7 NOERROR \u00b7 192.0.2.1"))
        << entries[0].summary;
    EXPECT_EQ(entries[2].summary, "A nope.example.test \u2192 forwarded to " + unbound.at() + " \u00b7 NXDOMAIN");

    // unbound truncates this set over UDP: a TCP client gets it whole (fetched over TCP), a UDP
    // client the truncated answer as it came.
    EXPECT_EQ(lines_of(dig(port, "+tcp big.example.test TXT +short")), 8u);
    const auto cut = dig(port, "+ignore big.example.test TXT");
    EXPECT_NE(cut.find(" tc"), std::string::npos) << cut;
    const auto big = peer.wait_for(TrafficKind::dns, 5);
    ASSERT_EQ(big.size(), 5u);
    EXPECT_TRUE(big[3].summary.ends_with("+4 more \u00b7 TCP")) << big[3].summary;
    EXPECT_TRUE(big[4].summary.ends_with(" \u00b7 NOERROR (truncated)")) << big[4].summary;
}

TEST(DnsMock, ReportsAnUpstreamThatFailsOrIsInvalid) {
    if (!have_tools()) GTEST_SKIP() << "dig or kdig missing";
    const auto closed = testsupport::free_port();
    MockPeer peer;
    peer.start_or_fail(dns_server({}, "127.0.0.1:" + std::to_string(closed)));
    const auto out = dig(peer.server().port(), "www.example.test A");
    EXPECT_NE(out.find("status: SERVFAIL"), std::string::npos) << out;
    const auto entries = peer.wait_for(TrafficKind::dns, 1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].summary,
              fmt::format("A www.example.test \u2192 SERVFAIL \u00b7 nothing answers DNS at 127.0.0.1:{}", closed));
    EXPECT_TRUE(entries[0].text->ends_with(
        fmt::format(";; Forwarding to 127.0.0.1:{} failed: nothing answers DNS at 127.0.0.1:{}", closed, closed)));

    MockPeer invalid;
    invalid.start_or_fail(dns_server({dns_record("www", "HINFO", "x")}, "dns.example"));
    const auto errors = invalid.wait_for(TrafficKind::error, 2);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].summary.starts_with("DNS record 1 (HINFO www) skipped: type 'HINFO' is not supported"));
    EXPECT_TRUE(errors[1].summary.starts_with("Upstream 'dns.example' is not a DNS server address"));
    const auto servfail = kdig(invalid.server().port(), "anything.test A");
    EXPECT_NE(servfail.find("status: SERVFAIL"), std::string::npos) << servfail;
}

// The upstream's answer to `query` (its header and question) with `count` A records 10.0.0.{i}.
std::string answer_with_addresses(const std::string& query, int count) {
    auto out = engine::dns::peers::bare_answer(query, 0x80);  // RA, NOERROR
    out[6] = static_cast<char>(count >> 8);
    out[7] = static_cast<char>(count & 0xff);
    for (int i = 0; i < count; ++i)
        out += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x0a\x00\x00", 15) + static_cast<char>(i);
    return out;
}

// A UDP query of the DNS mock without EDNS, and its answer.
std::string ask_over_udp(std::uint16_t port, const std::string& query) {
    namespace ip = boost::asio::ip;
    boost::asio::io_context io;
    ip::udp::socket s(io, ip::udp::v4());
    const timeval wait{10, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    s.send_to(boost::asio::buffer(query), ip::udp::endpoint(ip::make_address("127.0.0.1"), port));
    std::string answer(4096, '\0');
    const auto got = ::recv(s.native_handle(), answer.data(), answer.size(), 0);
    answer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return answer;
}

// A forwarded answer is relayed as it came while it fits the client's 512 bytes, and cut to its
// question with TC set beyond them; either way the summary gives the upstream's code and answers.
TEST(DnsMock, ForwardedAnswerBeyondTheClientsLimitIsSummarizedAsTheUpstreamSentIt) {
    // The query's id tells the upstream how many addresses to answer with.
    engine::dns::peers::UdpAnswerer upstream([](const std::string& query) {
        const int count = (static_cast<unsigned char>(query[0]) << 8) | static_cast<unsigned char>(query[1]);
        return std::vector<std::string>{answer_with_addresses(query, count)};
    });
    MockPeer peer;
    const auto label = "127.0.0.1:" + std::to_string(upstream.port);
    peer.start_or_fail(dns_server({}, label));
    struct Case {
        std::uint16_t addresses;
        std::size_t answer_size;  // what the client receives
        std::string summary_end;
    };
    // 26 bytes of header and question, 16 bytes a record: 30 records are 506 bytes, 31 are 522.
    const Case cases[] = {
        {30, 506, " \u00b7 NOERROR \u00b7 10.0.0.0, 10.0.0.1, 10.0.0.2, 10.0.0.3, +26 more"},
        {31, 26, " \u00b7 NOERROR \u00b7 10.0.0.0, 10.0.0.1, 10.0.0.2, 10.0.0.3, +27 more (truncated)"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.addresses);
        const auto query = engine::dns::build_dns_query({"n30.test.", 1, true, false, c.addresses});
        ASSERT_TRUE(query);
        const auto answer = ask_over_udp(peer.server().port(), *query);
        ASSERT_EQ(answer.size(), c.answer_size);
        EXPECT_EQ((static_cast<unsigned char>(answer[2]) & 0x02) != 0, c.answer_size == 26);  // TC
        const auto entries = peer.wait_for(TrafficKind::dns, i + 1);
        ASSERT_EQ(entries.size(), i + 1);
        EXPECT_EQ(entries[i].summary, "A n30.test \u2192 forwarded to " + label + c.summary_end);
    }
    // The detail shows what was sent: the cut answer has no answer section.
    const auto cut = peer.wait_for(TrafficKind::dns, 2)[1].text.value_or("");
    EXPECT_NE(cut.find("flags: qr tc rd ra \u00b7 UDP"), std::string::npos) << cut;
    EXPECT_EQ(cut.find(";; ANSWER"), std::string::npos) << cut;
}

// A CNAME that leaves the zone is followed by a query of the server's own: a fresh id, RD set,
// AD clear, class IN, the target and the question's type.
TEST(DnsMock, FollowsACnameOutOfTheZoneWithAPlainQuery) {
    std::mutex mutex;
    std::vector<std::string> asked;
    engine::dns::peers::UdpAnswerer upstream([&](const std::string& query) {
        std::lock_guard lock(mutex);
        asked.push_back(query);
        return std::vector<std::string>{answer_with_addresses(query, 1)};
    });
    MockPeer peer;
    peer.start_or_fail(
        dns_server({dns_record("alias.test", "CNAME", "www.out.test")}, "127.0.0.1:" + std::to_string(upstream.port)));
    const auto query = engine::dns::build_dns_query({"alias.test.", 1, true, false, 0x4242});
    ASSERT_TRUE(query);
    const auto answer = ask_over_udp(peer.server().port(), *query);
    ASSERT_GE(answer.size(), 12u);
    EXPECT_EQ(answer[7], 2);  // the CNAME and the upstream's address
    const auto entries = peer.wait_for(TrafficKind::dns, 1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].summary, "A alias.test \u2192 CNAME www.out.test, 10.0.0.0");

    std::lock_guard lock(mutex);
    ASSERT_EQ(asked.size(), 1u);
    const auto& q = asked[0];
    const std::string question("\x03www\x03out\x04test\x00\x00\x01\x00\x01", 18);  // the target, A, IN
    ASSERT_EQ(q.size(), 12 + question.size());
    EXPECT_EQ(static_cast<unsigned char>(q[2]), 0x01);                              // opcode QUERY, RD
    EXPECT_EQ(static_cast<unsigned char>(q[3]) & 0x20, 0);                          // AD clear
    EXPECT_EQ(q.substr(4, 8), std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8));  // one question, no EDNS
    EXPECT_EQ(q.substr(12), question);
}

// A message refused before it is read as a query never looks at the zone: an edited record list
// is built, and its notes written, by the first query that the zone answers.
TEST(DnsMock, TakesTheZoneOnlyForAMessageItAnswers) {
    namespace asio = boost::asio;
    std::mutex mutex;
    std::vector<TrafficEntry> log;
    ServerEvents events([&](ServerEvent e) {
        std::lock_guard lock(mutex);
        if (auto* t = std::get_if<TrafficEntry>(&e)) log.push_back(std::move(*t));
    });
    auto summaries = [&] {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& e : log) out.push_back(e.summary);
        return out;
    };
    auto channel =
        std::make_shared<DefinitionChannel>(LiveDefinition{dns_server({dns_record("a.test", "A", "10.0.0.1")}), {}});
    auto cache = std::make_shared<dns::DnsZoneCache>(channel, "127.0.0.1", 5300, events);
    channel->replace(
        LiveDefinition{dns_server({dns_record("a.test", "A", "10.0.0.2"), dns_record("b", "SOA", "x")}), {}});
    auto handle = [&](std::string message) {
        asio::io_context io;
        auto reply =
            asio::co_spawn(io, dns::DnsServer::handle_packet(std::move(message), "127.0.0.1:9", false, cache, events),
                           asio::use_future);
        io.run();
        return reply.get();
    };
    EXPECT_FALSE(handle("hello"));
    EXPECT_EQ(summaries(), (std::vector<std::string>{"Dropped a 5-byte packet: too short for a DNS query"}));
    const auto query = engine::dns::build_dns_query({"a.test.", 1, true, false, 7});
    ASSERT_TRUE(query);
    const auto reply = handle(*query);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->summary, "A a.test \u2192 10.0.0.2");
    const auto now = summaries();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_TRUE(now[1].starts_with("DNS record 2 (SOA b) skipped")) << now[1];
}

// "This computer's resolver" is the lookup the server was started with: here a table, so the
// answers are the table's and a failing lookup gives its response code.
TEST(DnsMock, AsksThisComputersResolverForAddressesOnly) {
    if (!have_tools()) GTEST_SKIP() << "dig or kdig missing";
    auto asked = std::make_shared<std::vector<std::string>>();
    auto asked_mutex = std::make_shared<std::mutex>();
    ServerDeps deps;
    deps.dns_lookup = [asked, asked_mutex](const std::string& name) -> engine::dns::LookupOutcome {
        {
            std::lock_guard lock(*asked_mutex);
            asked->push_back(name);
        }
        if (name == "host.test") return std::vector<std::string>{"10.1.2.3", "fd00::7"};
        if (name == "busy.test")
            return std::unexpected(
                engine::dns::SystemLookupError{EAI_AGAIN, false, "Temporary failure in name resolution"});
        return std::unexpected(engine::dns::SystemLookupError{EAI_NONAME, false, "Name or service not known"});
    };
    MockPeer peer;
    peer.start_or_fail(dns_server({dns_record("alias.example.test", "CNAME", "host.test")}, "system"), std::move(deps));
    const auto port = peer.server().port();
    const auto a = dig(port, "host.test A +noall +answer");
    EXPECT_NE(a.find("30\tIN\tA\t10.1.2.3"), std::string::npos) << a;
    EXPECT_EQ(a.find("fd00::7"), std::string::npos) << a;
    const auto aaaa = dig(port, "host.test AAAA +short");
    EXPECT_EQ(aaaa, "fd00::7\n");
    // A chain that leaves the zone is finished by the same lookup.
    const auto chain = dig(port, "alias.example.test A +short");
    EXPECT_EQ(chain, "host.test.\n10.1.2.3\n");
    const auto unknown = dig(port, "nowhere.test A");
    EXPECT_NE(unknown.find("status: NXDOMAIN"), std::string::npos) << unknown;
    const auto busy = dig(port, "busy.test A");
    EXPECT_NE(busy.find("status: SERVFAIL"), std::string::npos) << busy;
    const auto mx = dig(port, "host.test MX");
    EXPECT_NE(mx.find("status: NOTIMP"), std::string::npos) << mx;
    const auto entries = peer.wait_for(TrafficKind::dns, 6);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].summary, "A host.test \u2192 10.1.2.3 \u00b7 this computer's resolver");
    EXPECT_EQ(entries[3].summary, "A nowhere.test \u2192 NXDOMAIN \u00b7 this computer's resolver");
    EXPECT_EQ(entries[4].summary, "A busy.test \u2192 SERVFAIL \u00b7 this computer's resolver");
    EXPECT_EQ(entries[5].summary,
              "MX host.test \u2192 NOTIMP (this computer's resolver only looks up addresses, not MX)");
    std::lock_guard lock(*asked_mutex);
    EXPECT_EQ(*asked, (std::vector<std::string>{"host.test", "host.test", "host.test", "nowhere.test", "busy.test"}));
}

// A failure of this computer's resolver is judged by its words: SERVFAIL when it speaks of a
// temporary failure (or the time ran out), NXDOMAIN for anything else.
TEST(DnsMock, AResolverFailureIsServfailOnlyWhenItMayPass) {
    struct Case {
        bool timed_out;
        std::string_view message;
        std::uint16_t rcode;
    };
    constexpr Case cases[] = {
        {true, "timed out", 2},
        {false, "Temporary failure in name resolution", 2},  // EAI_AGAIN
        {false, "Resource temporarily unavailable", 2},      // EAI_SYSTEM with EAGAIN
        {false, "TEMPORARILY", 2},
        {false, "Name or service not known", 3},
        {false, "System error", 3},
        {false, "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(dns::system_failure_rcode(c.timed_out, c.message), c.rcode);
    }
}

TEST(DnsMock, ServesUdpAloneWhenItsTcpPortIsTaken) {
    if (!have_tools()) GTEST_SKIP() << "dig or kdig missing";
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor holder(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const auto port = holder.local_endpoint().port();
    auto def = dns_server({dns_record("a.test", "A", "10.0.0.1")});
    def.port = port;
    MockPeer peer;
    peer.start_or_fail(def);
    const auto info = peer.wait_for(TrafficKind::info, 1);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(
        info[0].summary.starts_with(fmt::format("DNS over TCP is off (could not listen on TCP port {}: ", port)))
        << info[0].summary;
    EXPECT_TRUE(info[0].summary.ends_with("); UDP works")) << info[0].summary;
    EXPECT_EQ(dig(port, "a.test A +short"), "10.0.0.1\n");
}

TEST(DnsMock, DropsWhatIsBeyondItsLimitsInsteadOfQueueing) {
    namespace asio = boost::asio;
    // An upstream that never answers keeps every forwarded query in hand for 3 s.
    engine::dns::peers::UdpAnswerer silent([](const std::string&) { return std::vector<std::string>{}; });
    MockPeer peer;
    peer.start_or_fail(dns_server({}, "127.0.0.1:" + std::to_string(silent.port)));
    const asio::ip::udp::endpoint mock(asio::ip::make_address("127.0.0.1"), peer.server().port());
    asio::io_context io;
    asio::ip::udp::socket client(io, asio::ip::udp::v4());
    // Sent in small groups, each forwarded before the next goes, so no datagram is lost to a full
    // socket buffer; the last one finds every permit taken.
    auto wait_forwarded = [&](int n) {
        return testsupport::eventually([&] { return silent.received.load() >= n; }, std::chrono::seconds(10));
    };
    for (std::size_t i = 0; i <= dns::max_udp_queries; ++i) {
        auto query = engine::dns::build_dns_query(
            {"q" + std::to_string(i) + ".test.", 1, true, false, static_cast<std::uint16_t>(i)});
        ASSERT_TRUE(query);
        client.send_to(asio::buffer(*query), mock);
        if ((i + 1) % 16 == 0) ASSERT_TRUE(wait_forwarded(static_cast<int>(i + 1)));
    }
    const auto dropped = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].summary, "Too many queries at once: one was dropped");

    std::vector<asio::ip::tcp::socket> connections;
    const asio::ip::tcp::endpoint mock_tcp(mock.address(), mock.port());
    for (std::size_t i = 0; i <= dns::max_tcp_connections; ++i) {
        connections.emplace_back(io);
        connections.back().connect(mock_tcp);
    }
    const auto refused = peer.wait_for(TrafficKind::error, 2);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[1].summary, "Too many DNS-over-TCP connections: one was refused");
    // The answers that were in hand come back as SERVFAIL once the upstream's 3 s are over.
    const auto answered = peer.wait_for(TrafficKind::dns, dns::max_udp_queries);
    EXPECT_EQ(answered.size(), dns::max_udp_queries);
    EXPECT_TRUE(answered[0].summary.ends_with("did not answer within 3 s")) << answered[0].summary;
}

// A burst of queries that the zone answers at once: each one is in hand only until its answer
// is sent, so however many wait in the socket, none finds the 256 permits taken. Once a query sent
// after the burst is answered, every datagram before it has been taken.
TEST(DnsMock, ABurstOfQueriesTheZoneAnswersIsNotDroppedForWantOfPermits) {
    namespace asio = boost::asio;
    MockPeer peer;
    peer.start_or_fail(dns_server({dns_record("a.test", "A", "10.0.0.1")}));
    const asio::ip::udp::endpoint mock(asio::ip::make_address("127.0.0.1"), peer.server().port());
    asio::io_context io;
    asio::ip::udp::socket client(io, asio::ip::udp::v4());
    const int room = 8 << 20;
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const timeval wait{1, 0};
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const auto query = engine::dns::build_dns_query({"a.test.", 1, true, false, 1});
    ASSERT_TRUE(query);
    for (int i = 0; i < 8 * static_cast<int>(dns::max_udp_queries); ++i) client.send_to(asio::buffer(*query), mock);
    const auto probe = engine::dns::build_dns_query({"a.test.", 1, true, false, 2});
    ASSERT_TRUE(probe);
    bool probed = false;
    // The probe may be lost with the datagrams the kernel drops: it is sent again after a quiet
    // second.
    for (int attempt = 0; attempt < 30 && !probed; ++attempt) {
        client.send_to(asio::buffer(*probe), mock);
        char answer[512];
        for (;;) {
            const auto n = ::recv(client.native_handle(), answer, sizeof answer, 0);
            if (n <= 0) break;
            if (n >= 2 && answer[0] == 0 && answer[1] == 2) {
                probed = true;
                break;
            }
        }
    }
    ASSERT_TRUE(probed);
    EXPECT_EQ(peer.server().stats().errors, 0u);
}

// Past the log's budget for the second the answers still go out, byte for byte the same, and are
// counted; their entries are left out and reported once the second is over, when logging resumes.
TEST(DnsMock, AnswersAndCountsWhatTheFullLogLeavesOut) {
    namespace asio = boost::asio;
    std::mutex mutex;
    std::vector<TrafficEntry> log;
    auto log_of = [&](TrafficKind kind) {
        std::lock_guard lock(mutex);
        std::vector<TrafficEntry> out;
        for (const auto& e : log)
            if (e.kind == kind) out.push_back(e);
        return out;
    };
    // The log's clock moves only when the test moves it: the second never ends by itself.
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = std::make_shared<std::atomic<int>>(0);
    ServerEvents events(
        [&](ServerEvent e) {
            std::lock_guard lock(mutex);
            if (auto* t = std::get_if<TrafficEntry>(&e)) log.push_back(std::move(*t));
        },
        [=] { return start + std::chrono::milliseconds(elapsed->load()); });
    asio::io_context io;
    auto bound = dns::bind_dns(io, "127.0.0.1", 0);
    ASSERT_TRUE(bound);
    const asio::ip::udp::endpoint mock(asio::ip::make_address("127.0.0.1"), bound->port());
    auto channel =
        std::make_shared<DefinitionChannel>(LiveDefinition{dns_server({dns_record("a.test", "A", "10.0.0.1")}), {}});
    StopToken stop;
    auto served =
        asio::co_spawn(io, dns::DnsServer::serve(std::move(*bound), stop, events, channel, nullptr), asio::use_future);
    std::thread runner([&] { io.run(); });

    asio::io_context client_io;
    asio::ip::udp::socket client(client_io, asio::ip::udp::v4());
    const timeval wait{5, 0};
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::uint64_t bytes_out = 0;
    // The answer to one question, with its id cleared so that answers compare whole.
    auto ask = [&](std::uint16_t id) {
        auto query = engine::dns::build_dns_query({"a.test.", 1, true, true, id});
        EXPECT_TRUE(query);
        client.send_to(asio::buffer(*query), mock);
        std::string answer(4096, '\0');
        asio::ip::udp::endpoint from;
        boost::system::error_code ec;
        answer.resize(client.receive_from(asio::buffer(answer), from, 0, ec));
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_TRUE(engine::dns::is_answer_to_query(answer, *query));
        bytes_out += answer.size();
        return answer.size() >= 2 ? answer.substr(2) : answer;
    };
    const auto budget = limits::log_entries_per_second;
    const auto logged = ask(0);
    ASSERT_NE(logged.find(std::string("\x0a\x00\x00\x01", 4)), std::string::npos);
    for (std::uint32_t i = 1; i < budget; ++i) ASSERT_EQ(ask(static_cast<std::uint16_t>(i)), logged) << i;
    // Past the budget: answered the same and counted, but not logged.
    for (std::uint32_t i = budget; i < budget + 5; ++i) ASSERT_EQ(ask(static_cast<std::uint16_t>(i)), logged) << i;
    // An exchange is counted just after its answer went out, and logged (or left out) just after
    // it is counted: a count reached says every exchange before the last one is in the log.
    auto counted = [&](std::uint64_t n) {
        return testsupport::eventually([&] { return events.stats().requests >= n; }, std::chrono::seconds(10));
    };
    auto logged_entries = [&](std::size_t n) {
        return testsupport::eventually([&] { return log_of(TrafficKind::dns).size() >= n; }, std::chrono::seconds(10));
    };
    ASSERT_TRUE(counted(budget + 5));
    auto entries = log_of(TrafficKind::dns);
    ASSERT_EQ(entries.size(), budget);
    EXPECT_EQ(entries.back().summary, "A a.test \u2192 10.0.0.1");
    EXPECT_TRUE(entries.back().text && entries.back().text->starts_with(";; NOERROR \u00b7 id "));
    EXPECT_EQ(events.stats().requests, budget + 5);
    EXPECT_EQ(events.stats().bytes_out, bytes_out);
    EXPECT_TRUE(log_of(TrafficKind::info).empty());

    // The next second logs again, after saying what the last one left out.
    elapsed->store(1000);
    EXPECT_EQ(ask(1), logged);
    ASSERT_TRUE(counted(budget + 6));
    ASSERT_TRUE(logged_entries(budget + 1));
    entries = log_of(TrafficKind::dns);
    ASSERT_EQ(entries.size(), budget + 1);
    EXPECT_EQ(entries.back().summary, "A a.test \u2192 10.0.0.1");
    EXPECT_TRUE(entries.back().text && entries.back().text->find("a.test.\t60\tIN\tA\t10.0.0.1") != std::string::npos)
        << entries.back().text.value_or("");
    const auto info = log_of(TrafficKind::info);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_TRUE(info[0].summary.starts_with("5 entries were left out of the log")) << info[0].summary;
    EXPECT_EQ(events.stats().requests, budget + 6);

    stop.cancel();
    const bool ended = served.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) io.stop();
    runner.join();
    ASSERT_TRUE(ended) << "the server did not end at the stop";
    EXPECT_TRUE(served.get());
}

// Queries that arrive together are read and answered together: each answer goes to the socket
// that asked, for the name it asked.
TEST(DnsMock, AnswersABurstOfQueriesEachToItsSender) {
    namespace asio = boost::asio;
    std::vector<workspace::DnsRecord> records;
    for (int i = 0; i < 40; ++i)
        records.push_back(dns_record(fmt::format("n{}.test", i), "A", fmt::format("10.0.0.{}", i)));
    MockPeer peer;
    peer.start_or_fail(dns_server(records));
    const asio::ip::udp::endpoint mock(asio::ip::make_address("127.0.0.1"), peer.server().port());
    asio::io_context io;
    std::vector<asio::ip::udp::socket> clients;
    for (int c = 0; c < 2; ++c) {
        clients.emplace_back(io, asio::ip::udp::v4());
        const timeval wait{5, 0};
        ::setsockopt(clients.back().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    // Client c asks for the names n{c}, n{c+2}, ...; all 40 go out before any answer is read.
    for (int i = 0; i < 40; ++i) {
        auto query =
            engine::dns::build_dns_query({fmt::format("n{}.test.", i), 1, true, false, static_cast<std::uint16_t>(i)});
        ASSERT_TRUE(query);
        clients[i % 2].send_to(asio::buffer(*query), mock);
    }
    for (int c = 0; c < 2; ++c) {
        std::set<int> seen;
        for (int k = 0; k < 20; ++k) {
            std::string answer(512, '\0');
            boost::system::error_code ec;
            asio::ip::udp::endpoint from;
            answer.resize(clients[c].receive_from(asio::buffer(answer), from, 0, ec));
            ASSERT_FALSE(ec) << "client " << c << " answer " << k << ": " << ec.message();
            ASSERT_GE(answer.size(), 16u);
            const int id = (static_cast<unsigned char>(answer[0]) << 8) | static_cast<unsigned char>(answer[1]);
            EXPECT_EQ(id % 2, c);
            // The address is the answer's last four bytes: 10.0.0.{id}.
            EXPECT_EQ(answer.substr(answer.size() - 4), std::string({10, 0, 0, static_cast<char>(id)})) << id;
            seen.insert(id);
        }
        EXPECT_EQ(seen.size(), 20u);
    }
    EXPECT_EQ(peer.wait_for(TrafficKind::dns, 40).size(), 40u);
}

TEST(DnsMock, RebuildsTheZoneWhenTheRecordsChange) {
    if (!have_tools()) GTEST_SKIP() << "dig or kdig missing";
    MockPeer peer;
    peer.start_or_fail(dns_server({dns_record("a.test", "A", "10.0.0.1")}));
    const auto port = peer.server().port();
    EXPECT_EQ(dig(port, "a.test A +short"), "10.0.0.1\n");
    ASSERT_TRUE(peer.server().apply_definition(
        dns_server({dns_record("a.test", "A", "10.0.0.2"), dns_record("b", "SOA", "x")}), {}));
    const auto errors = peer.wait_for(TrafficKind::error, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].summary.starts_with("DNS record 2 (SOA b) skipped")) << errors[0].summary;
    EXPECT_EQ(dig(port, "a.test A +short"), "10.0.0.2\n");
}

// A blank of any kind inside a name (a no-break space, an em space) skips its record, as a plain
// space does: it is never served under a name that cannot be told from another.
TEST(DnsMock, NamesHoldingAnyBlankAreSkippedWithTheirNote) {
    if (!have_tools()) GTEST_SKIP() << "dig or kdig missing";
    MockPeer peer;
    peer.start_or_fail(
        dns_server({dns_record("a\u00a0b.test", "A", "10.0.0.1"), dns_record("c.test", "CNAME", "x\u2003y.test"),
                    dns_record("ok.test", "A", "10.0.0.2")}));
    const auto port = peer.server().port();
    EXPECT_EQ(dig(port, "ok.test A +short"), "10.0.0.2\n");
    const auto skipped = dig(port, "c.test A");
    EXPECT_NE(skipped.find("status: NXDOMAIN"), std::string::npos) << skipped;
    ASSERT_EQ(peer.wait_for(TrafficKind::dns, 2).size(), 2u);
    std::vector<std::string> notes;
    for (const auto& e : peer.entries())
        if (e.kind == TrafficKind::error) notes.push_back(e.summary);
    EXPECT_EQ(notes,
              (std::vector<std::string>{
                  "DNS record 1 (A a\u00a0b.test) skipped: 'a\u00a0b.test' is not a valid name (it contains spaces)",
                  "DNS record 2 (CNAME c.test) skipped: 'x\u2003y.test' is not a valid name (it contains spaces)"}));
}

}  // namespace
}  // namespace tavrel::servers
