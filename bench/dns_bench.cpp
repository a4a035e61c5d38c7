// The DNS client and the DNS mock against local peers, each beside a reference doing the same
// work:
//   - 1,000 questions to a local unbound, asked one after another by `query_dns` over UDP, then
//     over DNS over TLS: at most the time kdig takes to ask them (one kdig run with all 1,000
//     questions, `+tls` for DoT);
//   - the DNS mock serving 1,000 records: at least 0.5x the queries per second of unbound serving
//     the same records as local data, both measured by dnsperf for 5 s with the same questions.
// unbound, kdig (knot-dnsutils) and dnsperf come from Debian (scripts/bootstrap). Each pair
// alternates, three runs each, and keeps the best run of each. An argument sets another number of
// questions (records) for a quick run; a second argument "udp" stops after the UDP figure, and
// "mock" measures the DNS mock alone (for a profile of either road alone).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <string_view>

#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "engine/dns/query.hpp"
#include "engine/http/tls.hpp"
#include "engine/tests/dns/dns_peers.hpp"
#include "servers/server/server.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
int questions = 1000;
constexpr int runs = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string name_of(int i) { return fmt::format("r{}.bench.test", i); }

std::pair<double, double> best_alternating(const std::function<double()>& ours, const std::function<double()>& theirs) {
    double a = 1e300, b = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double ta = ours(), tb = theirs();
        if (ta < 0 || tb < 0) return {-1, -1};
        a = std::min(a, ta);
        b = std::min(b, tb);
    }
    return {a, b};
}

// The ratio of two measures, or "not measured" when either failed (a failed run gives -1).
void print_ratio(const char* label, double numerator, double denominator, bench::Goal kind, double goal) {
    if (numerator > 0 && denominator > 0) return bench::print_figure(label, numerator / denominator, kind, goal);
    std::printf("%s: not measured (goal: %s %gx)\n", label, kind == bench::Goal::at_most ? "at most" : "at least",
                goal);
}

core::Task<double> ask_all(std::string server, engine::http::ClientOptions options, engine::dns::DnsRuntime runtime) {
    const auto start = Clock::now();
    for (int i = 0; i < questions; ++i) {
        engine::dns::DnsQuery q;
        q.name = name_of(i);
        q.type = "A";
        q.server = server;
        auto r = co_await engine::dns::query_dns(std::move(q), options, runtime);
        if (!r || r->answers.size() != 1) {
            std::fprintf(stderr, "query %d failed: %s\n", i, r ? "wrong answer" : r.error().message.c_str());
            co_return -1.0;
        }
    }
    co_return seconds_since(start);
}

double kdig_all(std::uint16_t port, const std::string& extra) {
    std::string command = fmt::format("kdig @127.0.0.1 -p {} {} +short", port, extra);
    for (int i = 0; i < questions; ++i) command += " " + name_of(i) + " A";
    const auto start = Clock::now();
    const auto out = engine::dns::peers::run_program(command + " 2>&1");
    const auto t = seconds_since(start);
    if (engine::dns::peers::lines(out).size() != static_cast<std::size_t>(questions)) {
        std::fprintf(stderr, "kdig did not answer every question\n");
        return -1;
    }
    return t;
}

// dnsperf's queries per second for 5 s of the question file.
double dnsperf_qps(std::uint16_t port, const std::string& questions_file) {
    const auto out = engine::dns::peers::run_program(
        fmt::format("dnsperf -s 127.0.0.1 -p {} -d {} -l 5 -c 4 -q 100 2>&1", port, questions_file));
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(Queries per second:\s+([0-9.]+))"))) return -1;
    return std::stod(m[1]);
}

}  // namespace
}  // namespace tavrel

int main(int argc, char** argv) {
    if (argc > 1) tavrel::questions = std::atoi(argv[1]);
    const bool udp_only = argc > 2 && std::string_view(argv[2]) == "udp";
    const bool mock_only = argc > 2 && std::string_view(argv[2]) == "mock";
    using namespace tavrel;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (auto program : {"unbound", "kdig", "dnsperf"})
        if (testsupport::find_program(program).empty()) {
            std::fprintf(stderr, "%s is needed (scripts/bootstrap)\n", program);
            return 1;
        }
    std::string local_data = "  local-zone: \"bench.test.\" static\n";
    for (int i = 0; i < questions; ++i)
        local_data +=
            fmt::format("  local-data: \"{}. 300 IN A 10.{}.{}.{}\"\n", name_of(i), i >> 16, (i >> 8) & 0xFF, i & 0xFF);
    engine::dns::peers::Unbound unbound(local_data);
    if (!unbound.ready()) {
        std::fprintf(stderr, "unbound did not start\n");
        return 1;
    }
    core::Runtime rt(2, 2);
    engine::http::TlsConfigCache cache;
    engine::dns::DnsRuntime runtime{&cache, &rt.blocking()};
    auto run_ours = [&](std::string server, engine::http::ClientOptions options) {
        return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                              ask_all(std::move(server), std::move(options), runtime), asio::use_future)
            .get();
    };

    if (!mock_only) {
        const auto [ours_udp, kdig_udp] =
            best_alternating([&] { return run_ours(unbound.at(), {}); }, [&] { return kdig_all(unbound.port, ""); });
        std::printf("%d questions over UDP: tavrel %.3f s, kdig %.3f s\n", questions, ours_udp, kdig_udp);
        print_ratio("UDP time, tavrel / kdig", ours_udp, kdig_udp, bench::Goal::at_most, 1.0);
        if (udp_only) return 0;

        engine::http::ClientOptions trusted;
        trusted.tls_files.ca_cert_path = unbound.cert;
        const auto [ours_dot, kdig_dot] =
            best_alternating([&] { return run_ours(fmt::format("tls://127.0.0.1:{}", unbound.tls_port), trusted); },
                             [&] { return kdig_all(unbound.tls_port, "+tls"); });
        std::printf("%d questions over DNS over TLS: tavrel %.3f s, kdig %.3f s\n", questions, ours_dot, kdig_dot);
        print_ratio("DoT time, tavrel / kdig", ours_dot, kdig_dot, bench::Goal::at_most, 1.0);
    }

    // The mock with the same 1,000 records.
    workspace::Server def;
    def.name = "bench";
    def.kind = workspace::ServerKind::dns;
    def.host = "127.0.0.1";
    for (int i = 0; i < questions; ++i) {
        workspace::DnsRecord r;
        r.name = name_of(i);
        r.type = "A";
        r.value = fmt::format("10.{}.{}.{}", i >> 16, (i >> 8) & 0xFF, i & 0xFF);
        r.ttl = 300;
        def.dns.records.push_back(std::move(r));
    }
    auto started =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                       servers::start_server(rt.io(), def, {}, [](servers::ServerEvent) {}, {}), asio::use_future)
            .get();
    if (!started) {
        std::fprintf(stderr, "the DNS mock did not start: %s\n", started.error().c_str());
        return 1;
    }
    const auto dir = testsupport::make_temp_dir("tavrel-dns-bench");
    const auto file = (dir / "questions.txt").string();
    {
        std::ofstream q(file);
        for (int i = 0; i < questions; ++i) q << name_of(i) << " A\n";
    }
    const auto mock_port = (*started)->port();
    // Queries per second: the best of each side; the ratio is the mock's over unbound's.
    const auto [mock_inv, unbound_inv] = best_alternating(
        [&] {
            const auto qps = dnsperf_qps(mock_port, file);
            return qps > 0 ? 1 / qps : -1;
        },
        [&] {
            const auto qps = dnsperf_qps(unbound.port, file);
            return qps > 0 ? 1 / qps : -1;
        });
    if (mock_inv > 0) std::printf("DNS mock %.0f queries/s, unbound %.0f queries/s\n", 1 / mock_inv, 1 / unbound_inv);
    print_ratio("Queries per second, DNS mock / unbound", unbound_inv, mock_inv, bench::Goal::at_least, 0.5);
    (*started)->stop();
    std::filesystem::remove_all(dir);
    return 0;
}
