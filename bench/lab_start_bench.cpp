// How soon a lab's servers answer once the learner starts the lab: "academy.startLab" of a lab
// with two HTTP lab servers (a bakery and an orders API, four routes, JSON bodies, a secret in a
// header), through the rpc entry of an application core with the practice workspace open, from
// the call to the first 200 of "GET /breads" on its first server; against `mockoon-cli start` of
// the same two mocks (one environment each, both started at once) to the first 200 of the same
// request. Goal: at least 5x sooner. Each side starts from nothing every run (the lab start stops
// the previous lab's servers and makes new ones), alternating, three runs each, best of three.
//
// mockoon is the npm package in bench/peers-mock (the npm ci of scripts/bootstrap installs them); without
// node or it the benchmark says so and stops.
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
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "academy/course_files.hpp"
#include "api/api.hpp"
#include "api/events/event.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int runs = 3;
constexpr auto start_limit = std::chrono::seconds(120);

const fs::path source = TAVREL_SOURCE_DIR;
const fs::path peers = source / "bench" / "peers-mock";

constexpr const char* breads = R"([{"name": "rye", "price": 4.2}, {"name": "sourdough", "price": 5.1}])";
constexpr const char* cakes = R"([{"name": "lemon", "price": 3.5}])";
constexpr const char* orders = R"([{"id": 7, "item": "croissant", "quantity": 2}])";
constexpr const char* created = R"({"id": 8, "status": "created"})";

const char* const unit_yaml = R"(id: bench
title: Bench
summary: One lab.
color: "#4A90C2"
image: bench
badge: { id: bench-badge, name: Bench, description: Bench. }
)";

std::string lesson_text() {
    return fmt::format(R"(---
id: bakery
title: Bakery
summary: Two lab servers.
minutes: 3
lab:
  title: Bakery
  goal: Read the breads.
  minutes: 3
  servers:
    bakery:
      name: Bakery API
      kind: http
      http:
        routes:
          - method: GET
            path: /breads
            headers:
              - {{ key: content-type, value: application/json }}
              - {{ key: x-bakers-word, value: "{{{{secret.word}}}}" }}
            body: '{}'
          - method: GET
            path: /cakes
            headers:
              - {{ key: content-type, value: application/json }}
            body: '{}'
    orders:
      name: Orders API
      kind: http
      http:
        routes:
          - method: GET
            path: /orders
            headers:
              - {{ key: content-type, value: application/json }}
            body: '{}'
          - method: POST
            path: /orders
            status: 201
            headers:
              - {{ key: content-type, value: application/json }}
            body: '{}'
  steps:
    - text: Send GET {{{{bakery}}}}/breads.
      check:
        request: {{ server: bakery, method: GET, path: /breads, status: 200 }}
      solution:
        - send: {{ method: GET, url: "{{{{bakery}}}}/breads" }}
quiz:
  - {{ question: Q1?, options: [a, b], answer: 0, explain: Because. }}
  - {{ question: Q2?, options: [a, b], answer: 0, explain: Because. }}
  - {{ question: Q3?, options: [a, b], answer: 0, explain: Because. }}
---
The bakery.
)",
                       breads, cakes, orders, created);
}

// A mockoon environment serving `routes` (method, path, status, body) on `port`.
std::string mockoon_environment(
    std::string name, std::uint16_t port,
    const std::vector<std::tuple<std::string, std::string, int, std::string, bool>>& routes) {
    Json list = Json::array(), children = Json::array();
    int n = 0;
    for (const auto& [method, path, status, body, secret] : routes) {
        const auto uuid = fmt::format("00000000-0000-4000-8000-{:012}", port * 10 + n++);
        Json headers = Json::array({{{"key", "Content-Type"}, {"value", "application/json"}}});
        if (secret) headers.push_back({{"key", "x-bakers-word"}, {"value", "amber-1234"}});
        Json response{{"uuid", uuid + "-r"},
                      {"body", body},
                      {"latency", 0},
                      {"statusCode", status},
                      {"label", ""},
                      {"headers", std::move(headers)},
                      {"bodyType", "INLINE"},
                      {"filePath", ""},
                      {"databucketID", ""},
                      {"sendFileAsBody", false},
                      {"rules", Json::array()},
                      {"rulesOperator", "OR"},
                      {"disableTemplating", false},
                      {"fallbackTo404", false},
                      {"default", true},
                      {"crudKey", "id"},
                      {"callbacks", Json::array()}};
        list.push_back({{"uuid", uuid},
                        {"type", "http"},
                        {"documentation", ""},
                        {"method", method},
                        {"endpoint", path},
                        {"responses", Json::array({std::move(response)})},
                        {"responseMode", nullptr},
                        {"streamingMode", nullptr},
                        {"streamingInterval", 0}});
        children.push_back({{"type", "route"}, {"uuid", uuid}});
    }
    const Json env{{"uuid", fmt::format("00000000-0000-4000-8000-{:012}", port)},
                   {"lastMigration", 32},
                   {"name", std::move(name)},
                   {"endpointPrefix", ""},
                   {"latency", 0},
                   {"port", port},
                   {"hostname", "127.0.0.1"},
                   {"folders", Json::array()},
                   {"routes", std::move(list)},
                   {"rootChildren", std::move(children)},
                   {"proxyMode", false},
                   {"proxyHost", ""},
                   {"proxyRemovePrefix", false},
                   {"tlsOptions",
                    {{"enabled", false},
                     {"type", "CERT"},
                     {"pfxPath", ""},
                     {"certPath", ""},
                     {"keyPath", ""},
                     {"caPath", ""},
                     {"passphrase", ""}}},
                   {"cors", false},
                   {"headers", Json::array()},
                   {"proxyReqHeaders", Json::array()},
                   {"proxyResHeaders", Json::array()},
                   {"data", Json::array()},
                   {"callbacks", Json::array()}};
    return env.dump();
}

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

std::optional<double> first_answer(Clock::time_point start, std::uint16_t port, const std::string& request) {
    while (Clock::now() - start < start_limit) {
        if (answered_200(port, request)) return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

class NoWindow final : public api::EventSink {
public:
    void emit(tavrel::api::events::ApiEvent) override {}
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }
};

api::ApiResult call(core::Runtime& rt, const std::shared_ptr<api::Api>& app, std::string method, Json params) {
    return boost::asio::co_spawn(rt.io(), api::rpc(app, std::move(method), std::move(params)), boost::asio::use_future)
        .get();
}

}  // namespace

int main() {
    const auto node = testsupport::find_program("node");
    const auto mockoon = peers / "node_modules" / ".bin" / "mockoon-cli";
    if (node.empty() || !fs::exists(mockoon)) {
        std::printf(
            "lab_start: skipped: node or @mockoon/cli (in %s) is not installed (scripts/bootstrap runs npm "
            "ci there)\n",
            peers.string().c_str());
        return 0;
    }
    const testsupport::TempDir dir{"tavrel-lab-start-bench"};
    const std::string lesson = lesson_text();
    const std::vector<academy::CourseFile> course = {{"00-bench/01-bakery.md", lesson},
                                                     {"00-bench/unit.yaml", unit_yaml}};

    core::Runtime rt(2, 2);
    auto app = api::Api::create(dir.path / "data", std::make_shared<NoWindow>(),
                                api::ApiOptions{workspace::file_key_source(dir.path / "data" / "secrets.key"),
                                                std::span<const academy::CourseFile>(course)});
    auto folder = call(rt, app, "academy.workspace", nullptr);
    if (!folder || !call(rt, app, "workspace.open", Json{{"path", (*folder)["path"]}})) {
        std::printf("lab_start: the practice workspace did not open\n");
        return 1;
    }
    const std::string request = "GET /breads HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

    double best_lab = 0, best_mockoon = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto view = call(rt, app, "academy.startLab", Json{{"id", "bakery"}});
        if (!view) {
            std::printf("lab_start: academy.startLab failed: %s\n", view.error().message.c_str());
            return 1;
        }
        const std::string url = (*view)["servers"][0]["url"];
        const auto lab =
            first_answer(start, static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))), request);

        const auto bakery_port = testsupport::free_port(), orders_port = testsupport::free_port();
        std::ofstream(dir.path / "bakery.json") << mockoon_environment(
            "Bakery API", bakery_port, {{"get", "breads", 200, breads, true}, {"get", "cakes", 200, cakes, false}});
        std::ofstream(dir.path / "orders.json")
            << mockoon_environment("Orders API", orders_port,
                                   {{"get", "orders", 200, orders, false}, {"post", "orders", 201, created, false}});
        start = Clock::now();
        std::optional<double> reference;
        {
            testsupport::Child child({node, mockoon.string(), "start", "-d", (dir.path / "bakery.json").string(), "-d",
                                      (dir.path / "orders.json").string(), "-X"},
                                     dir.path / "mockoon.log");
            reference = first_answer(start, bakery_port, request);
        }
        if (!lab || !reference) {
            std::printf("lab_start: %s gave no 200 for GET /breads (see %s)\n", lab ? "mockoon-cli" : "the lab server",
                        (dir.path / "mockoon.log").c_str());
            return 1;
        }
        best_lab = i ? std::min(best_lab, *lab) : *lab;
        best_mockoon = i ? std::min(best_mockoon, *reference) : *reference;
    }
    call(rt, app, "academy.stopLab", nullptr);
    std::printf("two HTTP lab servers, start to first answer: academy.startLab %.1f ms, mockoon-cli start %.1f ms\n",
                best_lab, best_mockoon);
    bench::print_figure("lab start, mockoon-cli / academy.startLab", best_mockoon / best_lab, bench::Goal::at_least,
                        5.0);
    app.reset();
    rt.stop();
    return 0;
}
