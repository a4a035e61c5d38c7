// The practice GraphQL and gRPC servers against the reference servers of their kind, over h2c
// with h2load (prior knowledge), each pair pinned to the same core with h2load on two others:
//   - `{ users { name posts { title } } }` POSTed to the practice server's "/graphql" against
//     graphql-js (npm graphql 16 on node's http, `peers-practice/graphql_server.cjs`) over the same
//     schema and records (goal: at least 3x its requests per second);
//   - unary Echo calls (one prebuilt gRPC body, 100 streams per connection) to the practice gRPC
//     server against @grpc/grpc-js serving the same echo.proto (`peers-practice/grpc_echo_server.cjs`)
//     (goal: at least 2x its calls per second).
// The runs of a pair alternate, three each; each figure is the best of its three. Both answers are
// compared once before measuring. The node modules are the engine's test peers
// (engine/tests/peers-mcp for graphql, engine/tests/peers-grpc for grpc-js); without them or
// node it says why and skips.
//
// Cores: TAVREL_BENCH_SERVER_CORE (default 14) and TAVREL_BENCH_CLIENT_CORES (default "12,13");
// TAVREL_BENCH_SECONDS sets each run's length (default 4).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include "core/expected.hpp"
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "bench/cores.hpp"
#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "testkit/grpc/practice.hpp"
#include "testkit/grpc/service.hpp"
#include "testkit/server.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;

constexpr int runs = 3;
constexpr int client_threads = 2;
constexpr int connections = 8;
constexpr int h2_streams = 100;

const fs::path source_dir = TAVREL_SOURCE_DIR;

// Requests per second as h2load reports them for POSTs of `body_file`, or none when it failed or
// an answer was not a 2xx.
std::optional<double> h2load_rate(const std::string& cores, const std::string& url, const fs::path& body_file,
                                  const std::string& content_type, int seconds) {
    const auto out = bench::output_of(
        fmt::format("taskset -c {} h2load -t{} -c{} -m{} -D{} -d {} -H 'content-type: {}' "
                    "-H 'te: trailers' {} 2>&1",
                    cores, client_threads, connections, h2_streams, seconds, body_file.string(), content_type, url));
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded)")) ||
        m[1] != m[2] || m[1] == "0")
        return std::nullopt;
    if (!std::regex_search(out, m, std::regex(R"(status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx)")) ||
        m[1] == "0" || m[3] != "0" || m[4] != "0")
        return std::nullopt;
    if (!std::regex_search(out, m, std::regex(R"(finished in [0-9.]+m?s, ([0-9.]+) req/s)"))) return std::nullopt;
    return std::stod(m[1]);
}

// The best of `runs` alternating runs for each URL; none when a run failed.
std::optional<std::pair<double, double>> best_of(const std::string& cores, const std::string& ours,
                                                 const std::string& theirs, const fs::path& body,
                                                 const std::string& type, int seconds) {
    double best[2] = {};
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> r[2] = {h2load_rate(cores, ours, body, type, seconds),
                                            h2load_rate(cores, theirs, body, type, seconds)};
        for (int s = 0; s < 2; ++s) {
            if (!r[s]) return std::nullopt;
            best[s] = std::max(best[s], *r[s]);
        }
    }
    return std::pair(best[0], best[1]);
}

// The servers' starts as futures can carry them (a value they can make empty).
core::Task<std::optional<std::expected<testkit::TestServer, std::string>>> start_http() {
    auto bind = testkit::TestServer::bind({boost::asio::ip::address_v4::loopback(), 0}, nullptr);
    co_return co_await std::move(bind);
}
core::Task<std::optional<std::expected<testkit::TestServer, std::string>>> start_grpc() {
    auto start = testkit::grpc::start_practice_grpc();
    co_return co_await std::move(start);
}

std::string modules_of(const char* peers, const char* package) {
    const auto dir = source_dir / "engine/tests" / peers / "node_modules";
    return fs::exists(dir / package / "package.json") ? dir.string() : std::string();
}

}  // namespace

int main() {
    const auto server_core = std::stoi(bench::env_or("TAVREL_BENCH_SERVER_CORE", "14"));
    const auto client_cores = bench::env_or("TAVREL_BENCH_CLIENT_CORES", "12,13");
    const auto seconds = std::stoi(bench::env_or("TAVREL_BENCH_SECONDS", "4"));
    const auto node = testsupport::find_program("node");
    const auto graphql_modules = modules_of("peers-mcp", "graphql");
    const auto grpc_modules = modules_of("peers-grpc", "@grpc/grpc-js");
    if (node.empty() || graphql_modules.empty() || grpc_modules.empty() ||
        testsupport::find_program("h2load").empty()) {
        std::printf(
            "practice peers: skipped (needs node, h2load and npm ci in engine/tests/peers-mcp and peers-grpc)\n");
        return 0;
    }
    // The practice servers' thread and the node servers (started below) inherit this core.
    if (!bench::pin_to_core(server_core)) {
        std::printf("practice peers: cannot pin to core %d\n", server_core);
        return 1;
    }
    core::Runtime rt(1, 1);
    auto http =
        *boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), start_http(), boost::asio::use_future)
             .get();
    auto grpc =
        *boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), start_grpc(), boost::asio::use_future)
             .get();
    if (!http || !grpc) {
        std::printf("practice peers: a practice server did not start: %s\n", (http ? grpc : http).error().c_str());
        return 1;
    }
    const auto dir = testsupport::make_temp_dir("tavrel-practice-peers-bench");
    fs::create_directories(dir / "protos/tavrel/test/v1");
    for (const char* name : {"tavrel/test/v1/echo.proto", "tavrel/test/v1/common.proto"})
        std::ofstream(dir / "protos" / name) << *testkit::grpc::practice_proto_source(name);
    std::ofstream(dir / "graphql.json") << R"({"query": "{ users { name posts { title } } }"})";
    // EchoRequest{message: "hi"} in one gRPC frame.
    std::ofstream(dir / "echo.bin", std::ios::binary)
        << testkit::grpc::frame_grpc_message(std::string("\x0a\x02hi", 4));

    const auto graphql_port = testsupport::free_port();
    const auto grpc_port = testsupport::free_port();
    const auto practice_graphql = http->base_url() + "/graphql";
    testsupport::Child graphql_js({node, (source_dir / "bench/peers-practice/graphql_server.cjs").string(),
                                   graphql_modules + "/graphql", practice_graphql, std::to_string(graphql_port)},
                                  dir / "graphql.log");
    testsupport::Child grpc_js({node, (source_dir / "bench/peers-practice/grpc_echo_server.cjs").string(), grpc_modules,
                                (dir / "protos").string(), std::to_string(grpc_port)},
                               dir / "grpc.log");
    int code = 0;
    const auto fail = [&](const char* what) {
        std::printf("practice peers: %s\n", what);
        code = 1;
    };
    if (!testsupport::wait_for_port(graphql_port) || !testsupport::wait_for_port(grpc_port)) {
        fail("a node server did not start (see its log beside the bodies)");
    } else {
        const auto graphql_js_url = fmt::format("http://127.0.0.1:{}/graphql", graphql_port);
        const auto answer = [&](const std::string& url) {
            return bench::output_of(
                "curl -sS --http2-prior-knowledge -H 'content-type: application/json' --data-binary @" +
                (dir / "graphql.json").string() + " " + url);
        };
        const auto ours = answer(practice_graphql);
        if (ours.empty() || ours != answer(graphql_js_url)) {
            fail("the two GraphQL servers answer differently");
        } else if (auto g = best_of(client_cores, practice_graphql, graphql_js_url, dir / "graphql.json",
                                    "application/json", seconds)) {
            std::printf(
                "{ users { name posts { title } } } over h2c: %d connections, %d streams each; servers on core %d, "
                "clients on %s\n",
                connections, h2_streams, server_core, client_cores.c_str());
            std::printf("practice server %.0f requests/s, graphql-js %.0f requests/s\n", g->first, g->second);
            bench::print_figure("GraphQL over h2c, practice / graphql-js", g->first / g->second, bench::Goal::at_least,
                                3);
        } else {
            fail("a GraphQL h2load run failed (every answer a 200?)");
        }
        const auto path = "/tavrel.test.v1.Echo/Unary";
        if (auto u = best_of(client_cores, fmt::format("http://127.0.0.1:{}{}", grpc->addr().port(), path),
                             fmt::format("http://127.0.0.1:{}{}", grpc_port, path), dir / "echo.bin",
                             "application/grpc", seconds)) {
            std::printf("unary Echo over h2c: %d connections, %d streams each\n", connections, h2_streams);
            std::printf("practice gRPC server %.0f calls/s, grpc-js %.0f calls/s\n", u->first, u->second);
            bench::print_figure("unary gRPC, practice / grpc-js", u->first / u->second, bench::Goal::at_least, 2);
        } else {
            fail("a gRPC h2load run failed");
        }
    }
    graphql_js.stop();
    grpc_js.stop();
    fs::remove_all(dir);
    return code;
}
