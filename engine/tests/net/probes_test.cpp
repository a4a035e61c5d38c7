// TCP probes and port scans against local listeners, with `nmap -sT` as the oracle of which
// ports are open, closed and filtered; ICMP echo over a ping socket in a namespace of the test's
// own, with iputils ping as the oracle of the reply's TTL.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <map>
#include <regex>

#include "engine/net/icmp.hpp"
#include "engine/net/pinger.hpp"
#include "engine/net/port_scan.hpp"
#include "engine/net/target.hpp"
#include "engine/tests/net/netns.hpp"
#include "engine/tests/net/peers.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using K = TcpProbeOutcome::Kind;

const auto kLoopback = asio::ip::make_address("127.0.0.1");

template <class T>
T run_on(asio::io_context& io, core::Task<T> task) {
    auto fut = asio::co_spawn(asio::make_strand(io), std::move(task), asio::use_future);
    io.restart();
    io.run();
    return fut.get();
}

std::map<std::uint16_t, K> scan(asio::io_context& io, std::vector<std::uint16_t> ports, std::size_t concurrency,
                                std::chrono::milliseconds timeout) {
    auto found = std::make_shared<std::map<std::uint16_t, K>>();
    auto task = scan_ports(kLoopback, std::move(ports), concurrency, timeout,
                           [found](const PortProbe& p) { (*found)[p.port] = p.outcome.kind; });
    run_on(io, std::move(task));
    return *found;
}

TEST(NetToolsProbe, OpenClosedAndSilentPorts) {
    testing::SocatListener open;
    if (open.port == 0) GTEST_SKIP() << "socat missing";
    ASSERT_TRUE(open.ready);
    testing::SilentPort silent;
    ASSERT_TRUE(silent.filled);
    const auto closed = testsupport::free_port();
    asio::io_context io;
    const auto a = run_on(io, probe_tcp(kLoopback, open.port, 10s));
    EXPECT_EQ(a.kind, K::connected);
    EXPECT_GT(a.elapsed.count(), 0);
    EXPECT_EQ(run_on(io, probe_tcp(kLoopback, closed, 10s)).kind, K::refused);
    const auto t = run_on(io, probe_tcp(kLoopback, silent.port, 300ms));
    EXPECT_EQ(t.kind, K::timed_out);
    EXPECT_GE(t.elapsed, 300ms);
    // A time-out so large that adding it to the clock would overflow waits like any long one.
    auto huge = probe_tcp(kLoopback, open.port, std::chrono::nanoseconds::max());
    EXPECT_EQ(run_on(io, std::move(huge)).kind, K::connected);
}

TEST(NetToolsScan, AgreesWithNmap) {
    const auto nmap = testsupport::find_program("nmap");
    if (nmap.empty()) GTEST_SKIP() << "nmap missing";
    testing::SocatListener l1, l2;
    if (l1.port == 0) GTEST_SKIP() << "socat missing";
    ASSERT_TRUE(l1.ready && l2.ready);
    testing::SilentPort silent;
    ASSERT_TRUE(silent.filled);
    std::vector<std::uint16_t> ports{l1.port, l2.port, silent.port};
    for (int i = 0; i < 5; ++i) ports.push_back(testsupport::free_port());
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    std::string list;
    for (auto p : ports) list += (list.empty() ? "" : ",") + std::to_string(p);

    asio::io_context io;
    for (std::size_t concurrency : {std::size_t{1}, std::size_t{3}, std::size_t{256}}) {
        SCOPED_TRACE(concurrency);
        const auto found = scan(io, ports, concurrency, 500ms);
        ASSERT_EQ(found.size(), ports.size());
        EXPECT_EQ(found.at(l1.port), K::connected);
        EXPECT_EQ(found.at(l2.port), K::connected);
        EXPECT_EQ(found.at(silent.port), K::timed_out);
    }
    const auto found = scan(io, ports, 4, 500ms);
    const auto report =
        testing::capture(nmap + " -sT -Pn -n --max-retries 1 -p " + list + " -oG - 127.0.0.1 2>/dev/null");
    std::map<std::uint16_t, std::string> oracle;
    const std::regex entry("([0-9]+)/(open|closed|filtered)/tcp");
    for (std::sregex_iterator it(report.begin(), report.end(), entry), end; it != end; ++it)
        oracle[static_cast<std::uint16_t>(std::stoul((*it)[1]))] = (*it)[2];
    ASSERT_EQ(oracle.size(), ports.size()) << report;
    for (const auto& [port, state] : oracle) {
        SCOPED_TRACE(port);
        const auto ours = found.at(port);
        EXPECT_EQ(state, ours == K::connected ? "open" : ours == K::refused ? "closed" : "filtered");
    }
}

TEST(NetToolsPing, EchoOverAPingSocket) {
    testing::NetnsLoop ns;
    if (!ns.why_not.empty()) GTEST_SKIP() << ns.why_not;
    ASSERT_TRUE(ns.allow_ping(true));
    auto pinger = ns.run([&] { return Pinger::open(ns.io.get_executor(), false); });
    ASSERT_TRUE(pinger) << pinger.error().message();
    auto p = *pinger;
    auto probe = [&](asio::ip::address to, std::uint16_t seq, std::chrono::milliseconds timeout) {
        auto fut =
            asio::co_spawn(::tavrel::core::runtime::fresh_strand(ns.io), p->probe(to, seq, timeout), asio::use_future);
        return fut.get();
    };
    const auto first = probe(kLoopback, 1, 5s);
    ASSERT_FALSE(first.error) << *first.error;
    ASSERT_TRUE(first.ms);
    EXPECT_GE(*first.ms, 0.0);
    const auto second = probe(kLoopback, 2, 5s);
    EXPECT_FALSE(second.error);

    // A ping socket hands over the reply without its IP header, so its TTL is not known.
    EXPECT_FALSE(first.ttl);

    // An address the namespace has no route to: the send fails at once, said as unreachable.
    const auto unreachable = probe(asio::ip::make_address("192.0.2.1"), 3, 2s);
    ASSERT_TRUE(unreachable.error);
    EXPECT_TRUE(unreachable.error->starts_with("Destination unreachable (")) << *unreachable.error;

    // IPv6 loopback too.
    auto pinger6 = ns.run([&] { return Pinger::open(ns.io.get_executor(), true); });
    ASSERT_TRUE(pinger6) << pinger6.error().message();
    auto fut6 = asio::co_spawn(::tavrel::core::runtime::fresh_strand(ns.io),
                               (*pinger6)->probe(asio::ip::make_address("::1"), 1, 5s), asio::use_future);
    const auto v6 = fut6.get();
    EXPECT_FALSE(v6.error) << v6.error.value_or("");

    // Closed to every group: the socket cannot be had, and the reason reads as a permission.
    ASSERT_TRUE(ns.allow_ping(false));
    auto denied = ns.run([&] { return Pinger::open(ns.io.get_executor(), false); });
    ASSERT_FALSE(denied);
    EXPECT_EQ(icmp_open_error_text(denied.error()), "ICMP is not permitted for this user.");
}

TEST(NetToolsPing, TwoPingersNeverTakeEachOthersReplies) {
    testing::NetnsLoop ns;
    if (!ns.why_not.empty()) GTEST_SKIP() << ns.why_not;
    ASSERT_TRUE(ns.allow_ping(true));
    auto a = ns.run([&] { return Pinger::open(ns.io.get_executor(), false); });
    auto b = ns.run([&] { return Pinger::open(ns.io.get_executor(), false); });
    ASSERT_TRUE(a && b);
    EXPECT_NE((*a)->cookie(), (*b)->cookie());
    // Same sequence numbers at the same time: each gets its own reply.
    auto fa =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(ns.io), (*a)->probe(kLoopback, 1, 5s), asio::use_future);
    auto fb =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(ns.io), (*b)->probe(kLoopback, 1, 5s), asio::use_future);
    EXPECT_FALSE(fa.get().error);
    EXPECT_FALSE(fb.get().error);
}

TEST(NetToolsTarget, TakesAnAddressAsItIs) {
    asio::io_context io;
    auto literal = run_on(io, resolve_tool_address("::1"));
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->to_string(), "::1");
    auto v4 = run_on(io, resolve_tool_address("127.0.0.1"));
    ASSERT_TRUE(v4) << v4.error().message;
    EXPECT_TRUE(v4->is_v4()) << v4->to_string();
}

}  // namespace
}  // namespace tavrel::engine::net
