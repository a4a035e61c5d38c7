// The call observation's cost: 1,000 "http.send" calls through the rpc entry, one after another,
// to a mock server of the practice workspace while a lab observes them (each call recorded with its
// exchange summary, each followed by its check passes over a step that does not hold), against
// the same 1,000 calls with no lab running. Goal: at least 0.9x the calls per second of the calls
// with no lab. The two alternate, three runs each, best of each, so other work on the machine
// slows both alike.
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "academy/course_files.hpp"
#include "api/academy/check_pass.hpp"
#include "api/api.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"

namespace {

using namespace tavrel;
using tavrel::Json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 1000;
constexpr int kRuns = 3;

constexpr std::string_view kUnit = R"(id: bench
title: Bench
summary: The bench's unit.
color: "#4A90C2"
image: bench
badge: { id: bench-badge, name: Bench, description: Finish the bench. }
)";

// A lab whose one step waits for a send that never comes: every call is observed to the end.
constexpr std::string_view kLesson = R"(---
id: observed
title: Observed
summary: A lab that watches every send.
minutes: 1
lab:
  title: Observed
  goal: Send requests.
  minutes: 1
  servers:
    api:
      name: Lab API
      kind: http
      http:
        routes:
          - { method: GET, path: /hello, status: 200, body: hello }
  steps:
    - text: Get a 201.
      check: { send: { status: 201, url: "*/hello" } }
      solution:
        - send: { method: GET, url: "{{api}}/hello" }
quiz:
  - { question: One?, options: [a, b], answer: 0, explain: Because. }
  - { question: Two?, options: [a, b], answer: 1, explain: Because. }
  - { question: Three?, options: [a, b], answer: 0, explain: Because. }
---
Send requests.
)";

struct App {
    core::Runtime runtime{4, 2};
    std::vector<::tavrel::academy::CourseFile> files{{"00-bench/01-observed.md", kLesson},
                                                     {"00-bench/unit.yaml", kUnit}};
    std::shared_ptr<api::Api> api;

    explicit App(const fs::path& dir) {
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        api = api::Api::create(dir / "data", std::make_shared<api::HeadlessSink>(),
                               api::ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key"),
                                               std::span<const ::tavrel::academy::CourseFile>(files)});
    }
    ~App() {
        call("academy.stopLab");
        api.reset();
        runtime.stop();
    }
    api::ApiResult call(std::string method, Json params = nullptr) {
        return boost::asio::co_spawn(runtime.io(), api::rpc(api, std::move(method), std::move(params)),
                                     boost::asio::use_future)
            .get();
    }
    bool sends(const std::string& url) {
        for (int i = 0; i < kCalls; ++i) {
            auto r = call("http.send", Json{{"requestId", fmt::format("bench-{}", i)},
                                            {"request", {{"name", "b"}, {"method", "GET"}, {"url", url}}},
                                            {"path", nullptr}});
            if (!r || (*r)["meta"]["status"] != 200) {
                std::fprintf(stderr, "send %d failed: %s\n", i,
                             r ? (*r)["meta"].dump().c_str() : r.error().message.c_str());
                return false;
            }
        }
        return true;
    }
};

}  // namespace

int main() {
    using bench::Goal;
    testsupport::TempDir tmp("tavrel-lab-observe-bench");
    App app(tmp.path);
    auto ws = app.call("academy.workspace");
    if (!ws || !app.call("workspace.open", Json{{"path", (*ws)["path"]}})) {
        std::fprintf(stderr, "the practice workspace did not open\n");
        return 1;
    }
    const Json target{
        {"name", "Target"},
        {"kind", "http"},
        {"host", "127.0.0.1"},
        {"port", 0},
        {"http",
         {{"routes", Json::parse(R"([{"method": "GET", "path": "/hello", "status": 200, "body": "hello"}])")}}}};
    // A lab start stops every server of the practice workspace: the target starts after it.
    auto id = app.call("server.create", Json{{"server", target}});
    if (!id) {
        std::fprintf(stderr, "the target server was not saved: %s\n", id.error().message.c_str());
        return 1;
    }
    auto start_target = [&]() -> std::string {
        auto started = app.call("server.start", Json{{"id", *id}, {"server", target}});
        if (!started) {
            std::fprintf(stderr, "the target server did not start: %s\n", started.error().message.c_str());
            return {};
        }
        return (*started)["url"].get<std::string>() + "/hello";
    };

    double observed = 1e300, plain = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        if (auto lab = app.call("academy.startLab", Json{{"id", "observed"}}); !lab) {
            std::fprintf(stderr, "the lab did not start: %s\n", lab.error().message.c_str());
            return 1;
        }
        const auto url = start_target();
        if (url.empty()) return 1;
        const auto passes = api::academy::check_passes_started(*app.api);
        auto t0 = Clock::now();
        if (!app.sends(url)) return 1;
        std::printf("run %d: %llu check passes\n", run,
                    static_cast<unsigned long long>(api::academy::check_passes_started(*app.api) - passes));
        observed = std::min(observed, std::chrono::duration<double>(Clock::now() - t0).count());
        app.call("academy.stopLab");
        t0 = Clock::now();
        if (!app.sends(url)) return 1;
        plain = std::min(plain, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::printf("%d sends observed by a lab: %.3f s (%.0f/s); with no lab: %.3f s (%.0f/s)\n", kCalls, observed,
                kCalls / observed, plain, kCalls / plain);
    bench::print_figure("observed sends per second against unobserved", plain / observed, Goal::at_least, 0.9);
    return 0;
}
