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
#include <vector>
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

// Whether nothing is bound to 127.0.0.1:`port` now.
bool bindable(std::uint32_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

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
    // The listeners lie inside one block of `count` ports: the first on a free port, the others on
    // ports of the same block that nothing is bound to (ports handed out one by one lie anywhere).
    const auto first_listener = testsupport::free_port();
    const std::uint32_t first = std::min<std::uint32_t>(first_listener, 65536 - count);
    std::vector<testsupport::Child> listeners;
    std::vector<std::uint16_t> listener_ports{first_listener};
    const auto step = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(count) / 4);
    for (std::uint32_t p = first + step; p < first + count && listener_ports.size() < 4; p += step) {
        auto candidate = p;
        while (candidate < first + count &&
               (std::ranges::find(listener_ports, candidate) != listener_ports.end() || !bindable(candidate)))
            ++candidate;
        if (candidate < first + count) listener_ports.push_back(static_cast<std::uint16_t>(candidate));
    }
    const auto socat = testsupport::find_program("socat");
    for (const auto port : listener_ports) {
        listeners.emplace_back(std::vector<std::string>{
            socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "SYSTEM:true"});
        if (!testsupport::wait_for_port(port, std::chrono::seconds(30))) {
            std::fprintf(stderr, "a socat listener did not start on port %u\n", port);
            return 1;
        }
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
