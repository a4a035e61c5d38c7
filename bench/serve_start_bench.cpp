// How soon a mock answers after it is asked to start, beside the same mock made by a reference:
//   - `tavrel serve` of a saved 20-route mock (mock_route_set.hpp) in a workspace folder, against
//     `mockoon-cli start` on the same routes: the time from starting the program to the first
//     answered request (the set's probe, a 200), goal: at least 10x sooner;
//   - "mock.fromOpenApi" on GitHub's REST description (api.github.com.json of @octokit/openapi,
//     read from its file) plus "server.start", through the rpc entry of an application core whose
//     workspace is open, against `prism mock` of the same file: the time to the first answer of
//     "GET /" (a 200), goal: at least 5x sooner.
// Each pair alternates, three runs each; each figure is the best of its three. Every side starts
// from nothing each run (a new program, or a new mock made from the file) on a port of its own.
//
// mockoon and prism are the npm packages in bench/peers-mock, the description the one in
// formats/tests/peers (the npm ci of scripts/bootstrap installs both); without node or them the
// benchmark says so and stops.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "api/api.hpp"
#include "bench/mock_route_set.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/tavrel_binary.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 3;
// How long a start may take before the run counts as failed.
constexpr auto start_limit = std::chrono::seconds(120);

const fs::path source = TAVREL_SOURCE_DIR;
const fs::path peers = source / "bench" / "peers-mock";
const fs::path github = source / "formats" / "tests" / "peers" / "node_modules" / "@octokit" / "openapi" / "generated" /
                        "api.github.com.json";

// One HTTP/1.1 request on a new connection; whether its answer starts with "HTTP/1.1 200".
bool answered_200(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char head[16] = {};
        std::size_t got = 0;
        while (got < 12) {
            const auto n = ::recv(fd, head + got, 12 - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ok = got == 12 && std::string_view(head, 12) == "HTTP/1.1 200";
    }
    ::close(fd);
    return ok;
}

// Polls every millisecond until the request is answered with a 200; the time since `start`.
std::optional<double> first_answer(Clock::time_point start, std::uint16_t port, const std::string& request) {
    while (Clock::now() - start < start_limit) {
        if (answered_200(port, request)) return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

std::string get(const std::string& path, const std::string& extra_headers = "") {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}Connection: close\r\n\r\n", path, extra_headers);
}

api::ApiResult call(core::Runtime& rt, const std::shared_ptr<api::Api>& app, std::string method, Json params) {
    return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                 api::rpc(app, std::move(method), std::move(params)), boost::asio::use_future)
        .get();
}

// "mock.fromOpenApi" on the file, then "server.start" of the new mock; its port, or the error.
std::expected<std::uint16_t, std::string> make_and_start(core::Runtime& rt, const std::shared_ptr<api::Api>& app,
                                                         int n) {
    auto made =
        call(rt, app, "mock.fromOpenApi", Json{{"path", github.string()}, {"name", fmt::format("GitHub {}", n)}});
    if (!made) return std::unexpected(made.error().message);
    const std::string id = (*made)["id"];
    auto def = call(rt, app, "server.read", Json{{"id", id}});
    if (!def) return std::unexpected(def.error().message);
    auto started = call(rt, app, "server.start", Json{{"id", id}, {"server", *def}});
    if (!started) return std::unexpected(started.error().message);
    const std::string url = (*started)["url"];
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

}  // namespace

int main() {
    const auto node = testsupport::find_program("node");
    const auto mockoon = peers / "node_modules" / ".bin" / "mockoon-cli";
    const auto prism = peers / "node_modules" / ".bin" / "prism";
    if (node.empty()) {
        std::printf("serve_start: skipped: node is not installed\n");
        return 0;
    }
    if (!fs::exists(mockoon) || !fs::exists(prism) || !fs::exists(github)) {
        std::printf(
            "serve_start: skipped: @mockoon/cli and @stoplight/prism-cli (in %s) or @octokit/openapi (in "
            "formats/tests/peers) is not installed (the npm ci of scripts/bootstrap installs them)\n",
            peers.string().c_str());
        return 0;
    }
    const auto tavrel = bench::tavrel_binary("serve_start");
    if (!tavrel) return 1;

    const testsupport::TempDir dir{"tavrel-serve-start-bench"};
    const auto root = dir.path / "ws";
    fs::create_directories(root / "servers");
    std::ofstream(root / "tavrel.yaml") << "version: 1\nid: serve-start\nname: Serve start\n";
    fs::create_directories(dir.path / "data");
    ::setenv("TAVREL_DATA_DIR", (dir.path / "data").c_str(), 1);
    const auto probe = get(bench::probe_path, "x-tenant: gold\r\n");

    // `tavrel serve` against `mockoon-cli start`.
    double best_serve = 0, best_mockoon = 0;
    for (int i = 0; i < runs; ++i) {
        const auto serve_port = testsupport::free_port();
        std::ofstream(root / "servers" / "routes.yaml") << bench::mock_route_set(serve_port).to_value().dump() << "\n";
        auto start = Clock::now();
        std::optional<double> serve;
        {
            testsupport::Child child({*tavrel, "serve", root.string(), "Routes"}, dir.path / "serve.log");
            serve = first_answer(start, serve_port, probe);
        }
        const auto mockoon_port = testsupport::free_port();
        std::ofstream(dir.path / "mockoon.json") << bench::mockoon_environment(mockoon_port);
        start = Clock::now();
        std::optional<double> mock;
        {
            testsupport::Child child(
                {node, mockoon.string(), "start", "-d", (dir.path / "mockoon.json").string(), "-X"},
                dir.path / "mockoon.log");
            mock = first_answer(start, mockoon_port, probe);
        }
        if (!serve || !mock) {
            std::printf("serve_start: %s gave no answer (see %s)\n", serve ? "mockoon-cli" : "tavrel serve",
                        (dir.path / (serve ? "mockoon.log" : "serve.log")).c_str());
            return 1;
        }
        best_serve = i ? std::min(best_serve, *serve) : *serve;
        best_mockoon = i ? std::min(best_mockoon, *mock) : *mock;
    }
    std::printf("20-route mock, start to first answer: tavrel serve %.1f ms, mockoon-cli start %.1f ms\n", best_serve,
                best_mockoon);
    bench::print_figure("tavrel serve start, mockoon-cli / tavrel", best_mockoon / best_serve, bench::Goal::at_least,
                        10.0);

    // "mock.fromOpenApi" plus "server.start" against `prism mock`.
    core::Runtime rt(2, 2);
    auto app = api::Api::create(dir.path / "app-data", std::make_shared<api::HeadlessSink>(),
                                api::ApiOptions{workspace::file_key_source(dir.path / "app-data" / "secrets.key")});
    if (auto opened =
            call(rt, app, "workspace.create", Json{{"path", (dir.path / "app-ws").string()}, {"name", "Bench"}});
        !opened) {
        std::printf("serve_start: no workspace: %s\n", opened.error().message.c_str());
        return 1;
    }
    const auto root_request = get("/");
    double best_mock = 0, best_prism = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto port = make_and_start(rt, app, i);
        if (!port) {
            std::printf("serve_start: mock.fromOpenApi and start failed: %s\n", port.error().c_str());
            return 1;
        }
        const auto mock = first_answer(start, *port, root_request);
        const auto prism_port = testsupport::free_port();
        start = Clock::now();
        std::optional<double> reference;
        {
            testsupport::Child child(
                {node, prism.string(), "mock", "-h", "127.0.0.1", "-p", std::to_string(prism_port), github.string()},
                dir.path / "prism.log");
            reference = first_answer(start, prism_port, root_request);
        }
        if (!mock || !reference) {
            std::printf("serve_start: %s gave no 200 for GET /\n", mock ? "prism" : "the mock");
            return 1;
        }
        best_mock = i ? std::min(best_mock, *mock) : *mock;
        best_prism = i ? std::min(best_prism, *reference) : *reference;
    }
    std::printf("GitHub's description, to the first answer: mock.fromOpenApi + start %.1f ms, prism mock %.1f ms\n",
                best_mock, best_prism);
    bench::print_figure("mock from OpenAPI, prism / tavrel", best_prism / best_mock, bench::Goal::at_least, 5.0);
    app.reset();  // stops the mocks
    rt.stop();
    return 0;
}
