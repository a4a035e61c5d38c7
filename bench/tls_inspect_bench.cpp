// A full TLS inspection (main handshake, four version probes and nine suite probes) of a local
// openssl s_server, beside sslscan scanning the same server: at most 0.5x sslscan's time. The
// server allows TLS 1.0 to 1.3 (security level 0). openssl and sslscan come from Debian
// (scripts/bootstrap). The pair alternates, three runs each, and keeps the best run of each.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "engine/tests/tls_inspect/pki.hpp"
#include "engine/tls_inspect/inspect.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
constexpr int runs = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace
}  // namespace tavrel

int main() {
    using namespace tavrel;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (auto program : {"openssl", "sslscan"})
        if (testsupport::find_program(program).empty()) {
            std::fprintf(stderr, "%s is needed (scripts/bootstrap)\n", program);
            return 1;
        }
    engine::tls_inspect::testing::Pki pki;
    pki.self_signed("root", "/CN=Bench Root");
    pki.issued("srv", "root", "/CN=localhost", engine::tls_inspect::testing::kServerExt, "rsa:2048");
    const auto port = testsupport::free_port();
    testsupport::Child server(
        {testsupport::find_program("openssl"), "s_server", "-accept", fmt::format("127.0.0.1:{}", port), "-cert",
         pki.at("srv.pem").string(), "-key", pki.at("srv.key").string(), "-quiet", "-cipher", "DEFAULT:@SECLEVEL=0"},
        pki.at("s_server.log"));
    if (!testsupport::wait_for_port(port, std::chrono::seconds(30))) {
        std::fprintf(stderr, "s_server did not start\n");
        return 1;
    }
    core::Runtime rt(2, 1);
    auto ours = [&] {
        engine::tls_inspect::InspectionOptions options;
        options.ca_cert_path = pki.at("root.pem").string();
        options.sni = "localhost";
        const auto start = Clock::now();
        auto got = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                  engine::tls_inspect::inspect_tls(fmt::format("127.0.0.1:{}", port), 0, options),
                                  asio::use_future)
                       .get();
        if (!got || !got->trusted) {
            std::fprintf(stderr, "inspection failed: %s\n", got ? "untrusted" : got.error().message.c_str());
            return -1.0;
        }
        return seconds_since(start);
    };
    auto theirs = [&] {
        const auto start = Clock::now();
        const auto out =
            pki.run(fmt::format("sslscan --no-colour --no-heartbleed --no-compression --no-fallback "
                                "--no-renegotiation --no-check-certificate --no-groups 127.0.0.1:{}",
                                port));
        if (out.find("Accepted") == std::string::npos) {
            std::fprintf(stderr, "sslscan found nothing:\n%s\n", out.c_str());
            return -1.0;
        }
        return seconds_since(start);
    };
    double a = 1e300, b = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double ta = ours(), tb = theirs();
        if (ta < 0 || tb < 0) return 1;
        a = std::min(a, ta);
        b = std::min(b, tb);
    }
    std::printf("full inspection: tavrel %.3f s, sslscan %.3f s\n", a, b);
    bench::print_figure("TLS inspection time, tavrel / sslscan", a / b, bench::Goal::at_most, 0.5);
    return 0;
}
