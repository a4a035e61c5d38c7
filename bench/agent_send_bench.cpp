// send_request as an AI agent calls it (the in-process tool dispatch, one agent session, the
// agent traffic policy "allow" so nothing is asked), beside a reference reading the same local
// nginx in the same run:
//   - 1,000 GETs sent one after another, against one curl making the same 1,000 requests, each on
//     a fresh connection ("Connection: close") (goal: at most 2x curl's time); the 1,000 calls run
//     one after another on the agent's lane, where an agent's calls come in and are answered, so no
//     thread of the benchmark's own is woken between two sends;
//   - a stream of 10,000 server-sent events read to its end by one send_request (kept events
//     capped, the rest counted), against the eventsource package (3.x, under node) reading the
//     same stream (goal: at least 0.8x its events per second).
// Each pair alternates, three runs each, best of each, so other work on the machine slows both
// alike. It needs nginx and curl; the eventsource figure also needs node and the npm peers of
// servers/tests/peers (the npm ci of scripts/bootstrap installs them), else it says why and skips it.
#include <fmt/format.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/agents/tools/registry.hpp"
#include "api/api.hpp"
#include "api/session/agents.hpp"
#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/json/json.hpp"
#include "core/runtime/chained_strand.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"

namespace {

using namespace tavrel;
using tavrel::Json;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int kGets = 1000;
constexpr int kEvents = 10000;
constexpr int kRuns = 3;

// An application over a fresh data folder with agents on and their traffic allowed, a workspace
// open, and the runtime the tool calls run on: as in the desktop program, the agent's calls run on
// the lane its connection was given, and the workspace call from the page on the shared context.
struct AgentApp {
    fs::path dir;
    std::shared_ptr<api::Api> app;
    core::Runtime rt{4, 1};
    asio::any_io_executor lane = rt.lane();
    std::shared_ptr<api::session::AgentSession> session;

    explicit AgentApp(const fs::path& folder) : dir(folder) {
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        api::ApiOptions options;
        options.secrets_key = workspace::file_key_source(dir / "data" / "secrets.key");
        app = api::Api::create(dir / "data", std::make_shared<api::HeadlessSink>(), std::move(options));
    }
    ~AgentApp() {
        session.reset();
        rt.stop();
        app.reset();
    }
    template <class T>
    T run(asio::any_io_executor ex, asio::awaitable<T> task) {
        return asio::co_spawn(ex, std::move(task), asio::use_future).get();
    }
    bool open(const fs::path& workspace) {
        auto opened = run(core::runtime::fresh_strand(rt.io()),
                          api::rpc(app, "workspace.open", Json{{"path", workspace.string()}}));
        if (!opened) return false;
        auto s = app->settings_snapshot();
        s.agents.enabled = true;
        s.agents.traffic = workspace::FileAccessPolicy::allow;
        app->set_settings(std::move(s));
        session = app->register_agent("claude");
        return true;
    }
    core::Task<api::agents::ToolOutcome> send_on_lane(Json args) {
        api::agents::ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        co_return co_await api::agents::tools::dispatch_tool(app, "send_request", std::move(call));
    }
    api::agents::ToolOutcome send(Json args) {
        return run(core::runtime::chained_strand(lane), send_on_lane(std::move(args)));
    }
    // `count` sends of `args` one after another on the lane, as an agent's calls come in and are
    // answered there; the first failure ends them (its text in `failure`).
    bool send_all(const Json& args, int count, std::string& failure) {
        auto sending = [](AgentApp* self, Json args, int count, std::string* failure) -> core::Task<bool> {
            for (int i = 0; i < count; ++i) {
                auto out = co_await self->send_on_lane(args);
                if (!out || out->result.value("status", 0) != 200) {
                    *failure = out ? out->result.dump() : out.error().message;
                    co_return false;
                }
            }
            co_return true;
        };
        return run(core::runtime::chained_strand(lane), sending(this, args, count, &failure));
    }
};

// Runs `ours` and `theirs` alternately and keeps the best time of each in seconds (-1 once a run
// failed). `theirs` may measure itself (a time in seconds) or answer a negative number for a failure.
std::pair<double, double> best_alternating(const std::function<bool()>& ours, const std::function<double()>& theirs) {
    double a = 1e300, b = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        if (!ours()) return {-1, b};
        a = std::min(a, std::chrono::duration<double>(Clock::now() - start).count());
        const double tb = theirs();
        if (tb < 0) return {a, -1};
        b = std::min(b, tb);
    }
    return {a, b};
}

// CPU seconds (user and system) of this process's threads so far; curl and nginx are other
// processes and count in neither side's figure.
double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double timed_command(const std::string& cmd) {
    const auto start = Clock::now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counts the stream's messages with eventsource (imported from @MODULE@) and prints the seconds
// from opening it to the last one, where the client closes itself instead of reconnecting.
constexpr std::string_view kEventSourceReader = R"(
import { EventSource } from '@MODULE@';
const [url, want] = [process.argv[2], Number(process.argv[3])];
const start = process.hrtime.bigint();
let seen = 0;
const es = new EventSource(url);
es.onmessage = () => {
  if (++seen === want) {
    es.close();
    console.log(Number(process.hrtime.bigint() - start) / 1e9);
  }
};
es.onerror = () => { if (seen < want) { console.log(-1); process.exit(1); } };
)";

// The source tree: this file's folder's parent. The compiler may be given the file relative to the
// build folder (ccache's base_dir), which is this program's folder's parent.
fs::path source_root() {
    fs::path file(__FILE__);
    if (file.is_relative()) {
        std::error_code ec;
        file = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / file;
    }
    return fs::weakly_canonical(file).parent_path().parent_path();
}

}  // namespace

// The row of `make bench`'s table of roads.
constexpr const char* road = "agent send_request, 1,000 GETs / curl on fresh connections";

int main() {
    using bench::Goal;
    testsupport::TempDir tmp("tavrel-agent-send-bench");
    const auto& dir = tmp.path;
    fs::create_directories(dir / "www");
    fs::create_directories(dir / "ws" / "requests");
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    {
        std::ofstream events(dir / "www" / "events");
        for (int i = 0; i < kEvents; ++i) events << fmt::format("id: {0}\ndata: event number {0} of the stream\n\n", i);
    }
    std::ofstream(dir / "ws" / "tavrel.yaml") << "version: 1\nid: bench\nname: Bench\n";

    const auto port = testsupport::free_port();
    testsupport::write_nginx_conf(dir,
                                  fmt::format(R"(
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{1};
    location = /hello {{ default_type text/plain; return 200 'hello'; }}
    location = /events {{ root {0}/www; types {{ }} default_type text/event-stream; }}
  }})",
                                              dir.string(), port),
                                  1024);
    auto nginx = testsupport::start_nginx(dir, testsupport::find_program("nginx"));
    if (!testsupport::wait_for_port(port)) {
        std::fprintf(stderr, "nginx did not start (is it installed?)\n");
        bench::print_road_skipped(road, Goal::at_most, 2, "nginx did not start");
        return 1;
    }
    const auto base = fmt::format("http://127.0.0.1:{}", port);

    AgentApp agent(dir / "app");
    if (!agent.open(dir / "ws")) {
        std::fprintf(stderr, "the workspace did not open\n");
        return 1;
    }
    std::string failure;

    // 1,000 GETs.
    const Json get_args{{"request", Json{{"url", base + "/hello"}}}};
    {
        std::ofstream cfg(dir / "urls.cfg");
        for (int i = 0; i < kGets; ++i)
            cfg << fmt::format("url = \"{}/hello?i={}\"\noutput = \"/dev/null\"\n", base, i);
    }
    const auto curl_gets = fmt::format("curl -s --fail --http1.1 -H 'Connection: close' -K {} >/dev/null 2>&1",
                                       (dir / "urls.cfg").string());
    double cpu_per_get = 1e300;  // the least CPU a send took over a run, in seconds
    const auto [ours_gets, theirs_gets] = best_alternating(
        [&] {
            const double cpu_start = process_cpu_seconds();
            if (!agent.send_all(get_args, kGets, failure)) return false;
            cpu_per_get = std::min(cpu_per_get, (process_cpu_seconds() - cpu_start) / kGets);
            return true;
        },
        [&] { return timed_command(curl_gets); });
    if (ours_gets < 0 || theirs_gets < 0) {
        std::fprintf(stderr, "a run of GETs failed (curl installed?) %s\n", failure.c_str());
        bench::print_road(road, 0, Goal::at_most, 2);
        return 1;
    }
    std::printf("1,000 GETs: send_request %.3f s, curl (fresh connections) %.3f s; time vs curl: %.2fx %s\n", ours_gets,
                theirs_gets, ours_gets / theirs_gets,
                bench::goal_note(ours_gets / theirs_gets, Goal::at_most, 2).c_str());
    std::printf("CPU a send_request (this process, least of the runs): %.0f us\n", cpu_per_get * 1e6);
    bench::print_road(road, ours_gets / theirs_gets, Goal::at_most, 2);

    // 10,000 events.
    const Json sse_args{{"request", Json{{"kind", "sse"}, {"url", base + "/events"}}},
                        {"stream", Json{{"maxEvents", 0}, {"timeoutMs", 120000}}}};
    auto read_all = [&] {
        auto out = agent.send(sse_args);
        if (!out) {
            failure = out.error().message;
            return false;
        }
        const auto& v = out->result;
        const auto seen = v["events"].size() + v.value("eventsNotKept", 0u);
        if (v.value("ended", "") == "timeout" || seen != kEvents) {
            failure = fmt::format("{} events, ended: {}", seen, v.value("ended", ""));
            return false;
        }
        return true;
    };
    const auto peers = source_root() / "servers" / "tests" / "peers";
    const bool have_eventsource = fs::exists(peers / "node_modules" / "eventsource" / "package.json") &&
                                  std::system("node --version >/dev/null 2>&1") == 0;
    std::string reference = "eventsource";
    std::function<double()> theirs;
    if (have_eventsource) {
        const auto script = dir / "read_events.mjs";
        // The script lives in the temporary folder, so it names the peers' copy of the package.
        std::string text(kEventSourceReader);
        const std::string_view marker = "@MODULE@";
        text.replace(text.find(marker), marker.size(),
                     (peers / "node_modules" / "eventsource" / "dist" / "index.js").string());
        std::ofstream(script) << text;
        const auto cmd = fmt::format("node {} {}/events {} 2>/dev/null", script.string(), base, kEvents);
        theirs = [cmd] {
            const auto out = bench::output_of(cmd);
            char* end = nullptr;
            const double s = std::strtod(out.c_str(), &end);
            return end == out.c_str() ? -1.0 : s;
        };
    } else {
        reference = "curl -N";
        std::printf("eventsource (servers/tests/peers) or node is missing: comparing against curl -N instead\n");
        const auto cmd =
            fmt::format("curl -s --fail -N -H 'Accept: text/event-stream' {}/events >/dev/null 2>&1", base);
        theirs = [cmd] { return timed_command(cmd); };
    }
    const auto [ours_sse, theirs_sse] = best_alternating(read_all, theirs);
    if (ours_sse < 0 || theirs_sse < 0) {
        std::fprintf(stderr, "a run of events failed: %s\n", ours_sse < 0 ? failure.c_str() : reference.c_str());
        return 1;
    }
    const double ours_rate = kEvents / ours_sse, theirs_rate = kEvents / theirs_sse;
    std::printf("10,000 events: send_request %.0f events/s, %s %.0f events/s; rate vs %s: %.2fx %s\n", ours_rate,
                reference.c_str(), theirs_rate, reference.c_str(), ours_rate / theirs_rate,
                bench::goal_note(ours_rate / theirs_rate, Goal::at_least, 0.8).c_str());
    nginx.stop();
    return 0;
}
