// The port scan of the network tools against nmap on the same ports:
//   - 1,024 loopback ports (a few held by socat listeners, the rest closed) scanned by
//     `scan_ports` with 256 attempts in flight: at most the time `nmap -sT` takes on them (with
//     the same parallelism, no host discovery, no name lookups).
// nmap and socat come from Debian (scripts/bootstrap). The two alternate, three runs each, and the
// best run of each counts. An argument sets another number of ports for a quick run.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/ratio_reporter.hpp"
#include "engine/net/port_scan.hpp"
#include "engine/tests/net/peers.hpp"

namespace tavrel {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
constexpr int runs = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Seconds for one scan, or -1 when the open ports found are not the listeners'.
double scan_once(const std::vector<std::uint16_t>& ports, std::size_t open_expected) {
    asio::io_context io;
    auto open = std::make_shared<std::size_t>(0);
    auto checked = std::make_shared<std::size_t>(0);
    const auto start = Clock::now();
    auto fut =
        asio::co_spawn(asio::make_strand(io),
                       engine::net::scan_ports(asio::ip::make_address("127.0.0.1"), ports, 256, std::chrono::seconds(2),
                                               [open, checked](const engine::net::PortProbe& p) {
                                                   ++*checked;
                                                   if (p.outcome.kind == engine::net::TcpProbeOutcome::Kind::connected)
                                                       ++*open;
                                               }),
                       asio::use_future);
    io.run();
    fut.get();
    const auto t = seconds_since(start);
    if (*open != open_expected || *checked != ports.size()) {
        std::fprintf(stderr, "scan found %zu open of %zu checked\n", *open, *checked);
        return -1;
    }
    return t;
}

double nmap_once(const std::string& nmap, const std::string& range, std::size_t open_expected) {
    const auto command = fmt::format(
        "{} -sT -Pn -n --min-parallelism 256 --max-parallelism 256 -p {} -oG - 127.0.0.1 2>&1", nmap, range);
    const auto start = Clock::now();
    const auto out = engine::net::testing::capture(command);
    const auto t = seconds_since(start);
    std::size_t open = 0;
    for (std::size_t at = out.find("/open/"); at != std::string::npos; at = out.find("/open/", at + 1)) ++open;
    if (open != open_expected) {
        std::fprintf(stderr, "nmap found %zu open ports:\n%s\n", open, out.c_str());
        return -1;
    }
    return t;
}

}  // namespace
}  // namespace tavrel

int main(int argc, char** argv) {
    using namespace tavrel;
    const int count = argc > 1 ? std::max(8, std::atoi(argv[1])) : 1024;
    const auto nmap = testsupport::find_program("nmap");
    if (nmap.empty() || testsupport::find_program("socat").empty()) {
        std::fprintf(stderr, "nmap or socat missing: run scripts/bootstrap\n");
        return 1;
    }
    std::vector<engine::net::testing::SocatListener> listeners(4);
    for (const auto& l : listeners)
        if (!l.ready) {
            std::fprintf(stderr, "a socat listener did not start\n");
            return 1;
        }
    // A block of ports that holds the listeners: the lowest listener's port onward, widened down
    // when it ends past 65535.
    auto low =
        std::min_element(listeners.begin(), listeners.end(), [](auto& a, auto& b) { return a.port < b.port; })->port;
    auto high =
        std::max_element(listeners.begin(), listeners.end(), [](auto& a, auto& b) { return a.port < b.port; })->port;
    std::uint32_t first = low;
    if (first + count - 1 > 65535) first = 65536 - count;
    if (high >= first + count) {
        std::fprintf(stderr, "the listeners' ports lie more than %d apart; run again\n", count);
        return 1;
    }
    std::vector<std::uint16_t> ports;
    for (std::uint32_t p = first; p < first + count; ++p) ports.push_back(static_cast<std::uint16_t>(p));
    const auto range = fmt::format("{}-{}", first, first + count - 1);
    double ours = 1e300, theirs = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double a = scan_once(ports, listeners.size());
        const double b = nmap_once(nmap, range, listeners.size());
        if (a < 0 || b < 0) return 1;
        ours = std::min(ours, a);
        theirs = std::min(theirs, b);
    }
    std::printf("%d loopback ports at concurrency 256: scan %.3f s, nmap -sT %.3f s\n", count, ours, theirs);
    bench::print_figure("Port scan time, ours / nmap -sT", ours / theirs, bench::Goal::at_most, 1.0);
    return 0;
}
