// The desktop shell in real windows; printed figures only:
// - cold start to first paint: the shell (the program as shipped, with the placeholder page)
//   against a bare WebKitGTK window loading the same embedded page; the ratio of the medians
//   (goal: at most 1.2x). "First paint" is the page's second animation frame after it loaded, the
//   same script in both windows;
// - a no-op `rpc` ("workspace.current" with no workspace open) from the page and back. The page's
//   clock is coarse (1 ms), so it gives only the mean; p50 and p99 come from this program's clock
//   around a page script that awaits one call, next to the same script without the call (the
//   script's own trip into the page and back), and their difference;
// - 2,000 application events a second for 10 seconds into the page: the memory of the shell and
//   of its web processes once a second, and whether every event arrived, in order.
// It needs a display and makes its own: an Xvfb server, and a private session bus when
// dbus-run-session is there. Without Xvfb it says so and measures nothing. Each window runs in a
// child process of this program ("--cold-shell", "--cold-bare", "--page").
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "api/events/event.hpp"
#include "app/assets/asset_table.hpp"
#include "app/config.hpp"
#include "app/shell/desktop.hpp"
#include "bench/ratio_reporter.hpp"
#include "testsupport/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavrel::Json;

constexpr int cold_rounds = 8;  // of each window, after one warm-up of each
constexpr int rpc_calls = 2000;
constexpr int events_per_second = 2000;
constexpr int event_seconds = 10;
constexpr int total_events = events_per_second * event_seconds;

// The same in both windows: resolves once the page has produced a frame after loading.
constexpr std::string_view first_paint_script =
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;";

std::optional<std::string> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

void quit_application() {
    if (GApplication* app = g_application_get_default()) g_application_quit(app);
    else std::exit(0);
}

// ---- the windows (child processes) ---------------------------------------------------------

int cold_shell(int argc, char** argv) {
    tavrel::app::ShellHooks hooks;
    hooks.on_page_loaded = [](tavrel::app::PageScript run) {
        run(std::string(first_paint_script), [](std::expected<std::string, std::string> r) {
            std::printf("%s\n", r ? "painted" : ("failed: " + r.error()).c_str());
            std::fflush(stdout);
            quit_application();
        });
    };
    return tavrel::app::run_desktop(argc, argv, std::move(hooks));
}

struct Bare {
    tavrel::app::assets::AssetTable assets = tavrel::app::assets::AssetTable::embedded();
    bool loaded = false;
};

void bare_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& bare = *static_cast<Bare*>(data);
    auto served =
        bare.assets.serve(webkit_uri_scheme_request_get_path(request), tavrel::app::config::content_security_policy);
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                     served->media_type.c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void bare_painted(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::printf("%s\n", value ? "painted" : "failed");
    std::fflush(stdout);
    if (value) g_object_unref(value);
    g_clear_error(&error);
    gtk_main_quit();
}

void bare_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& bare = *static_cast<Bare*>(data);
    if (event != WEBKIT_LOAD_FINISHED || bare.loaded) return;
    bare.loaded = true;
    webkit_web_view_call_async_javascript_function(view, first_paint_script.data(),
                                                   static_cast<gssize>(first_paint_script.size()), nullptr, nullptr,
                                                   nullptr, nullptr, bare_painted, nullptr);
}

// A plain WebKitGTK window of the same size showing the same embedded page.
int cold_bare(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Bare bare;
    WebKitWebContext* context = webkit_web_context_new();
    const std::string scheme(tavrel::app::config::asset_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), bare_scheme_request, &bare, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          scheme.c_str());
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_signal_connect(view, "load-changed", G_CALLBACK(bare_load_changed), &bare);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), tavrel::app::config::window_width,
                                tavrel::app::config::window_height);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, std::string(tavrel::app::config::entry_url).c_str());
    gtk_widget_show_all(window);
    gtk_main();
    gtk_widget_destroy(window);
    g_object_unref(context);
    return 0;
}

// Resident memory in KiB of a process ("VmRSS"), 0 when it is gone.
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    int parent = 0;
    char state = 0;
    std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent);
    return parent;
}

// The web engine's processes: every descendant of this one.
long descendants_rss_kib() {
    std::vector<std::pair<pid_t, pid_t>> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = std::stoi(name);
        all.emplace_back(pid, parent_of(pid));
    }
    std::vector<pid_t> ours{::getpid()};
    long total = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        for (const auto& [pid, parent] : all)
            if (parent == ours[i]) {
                ours.push_back(pid);
                total += rss_kib(pid);
            }
    return total;
}

struct PageBench {
    std::weak_ptr<tavrel::api::Api> api;
    tavrel::app::PageScript run;
    std::thread emitter;
    std::atomic<bool> emitted{false};
    Clock::time_point events_start;
    Clock::time_point emitted_at;
    int samples = 0;
    std::vector<double> with_rpc, script_only;  // ms
    std::vector<std::pair<long, long>> memory;  // (shell, web processes) KiB, once a second
};

constexpr int warm_up_samples = 200;

constexpr std::string_view rpc_script = R"js(
const call = () => window.__TAVREL__.invoke('rpc', {method: 'workspace.current', params: null});
for (let i = 0; i < 200; i++) await call();
const n = @CALLS@;
const all = performance.now();
for (let i = 0; i < n; i++) await call();
const total = performance.now() - all;
return {n, mean: total / n};
)js";

constexpr std::string_view listen_script = R"js(
window.__bench = {received: 0, next: 0, outOfOrder: 0, deliveries: 0};
window.__TAVREL__.listen('tv:event', ({payload}) => {
  const b = window.__bench;
  b.deliveries++;
  for (const e of (payload.type === 'batch' ? payload.events : [payload])) {
    if (e.type !== 'tool' || e.runId !== 'benchTick') continue;
    if (e.event.seq !== b.next) b.outOfOrder++;
    b.next = e.event.seq + 1;
    b.received++;
  }
});
return true;
)js";

constexpr std::string_view one_rpc_script =
    "await window.__TAVREL__.invoke('rpc', {method: 'workspace.current', params: null}); return true;";
constexpr std::string_view no_rpc_script = "return true;";

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void start_events(PageBench& bench);

// One sample at a time, alternating a script with one call and the same script without it.
void next_sample(PageBench& bench) {
    if (bench.samples >= 2 * (warm_up_samples + rpc_calls)) {
        const double rpc50 = percentile(bench.with_rpc, 0.5), rpc99 = percentile(bench.with_rpc, 0.99);
        const double bare50 = percentile(bench.script_only, 0.5), bare99 = percentile(bench.script_only, 0.99);
        std::printf(
            "rpc round trip seen from the shell, %d samples each: page script with one call p50 %.3f ms, "
            "p99 %.3f ms; the same script without the call p50 %.3f ms, p99 %.3f ms\n",
            rpc_calls, rpc50, rpc99, bare50, bare99);
        std::printf("rpc round trip: p50 %.3f ms, p99 %.3f ms (differences of the above)\n", rpc50 - bare50,
                    rpc99 - bare99);
        std::fflush(stdout);
        return start_events(bench);
    }
    const bool with_call = bench.samples % 2 == 0;
    const auto start = Clock::now();
    bench.run(std::string(with_call ? one_rpc_script : no_rpc_script),
              [&bench, with_call, start](std::expected<std::string, std::string>) {
                  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                  if (bench.samples++ >= 2 * warm_up_samples)
                      (with_call ? bench.with_rpc : bench.script_only).push_back(ms);
                  next_sample(bench);
              });
}

void emit_events(std::shared_ptr<tavrel::api::Api> api, Clock::time_point start, PageBench* bench) {
    const auto step = std::chrono::microseconds(1'000'000 / events_per_second);
    for (int i = 0; i < total_events; ++i) {
        std::this_thread::sleep_until(start + i * step);
        // A tool run no screen knows: the page only counts it.
        api->events().emit(tavrel::api::events::ToolEvent{"benchTick", {Json{{"seq", i}}}});
    }
    bench->emitted_at = Clock::now();
    bench->emitted.store(true);
}

gboolean drain_poll(gpointer data);

void finish_events(PageBench& bench, const std::string& result) {
    const Json r = Json::parse(result, nullptr, false);
    const double drain_ms = std::chrono::duration<double, std::milli>(Clock::now() - bench.emitted_at).count();
    std::printf(
        "events: %d sent over %d s, %d received, %d out of order, %d deliveries to the page, "
        "all in within %.0f ms of the last\n",
        total_events, event_seconds, r.value("received", 0), r.value("outOfOrder", 0), r.value("deliveries", 0),
        drain_ms);
    std::printf("memory, KiB (shell / web processes), once a second:");
    for (const auto& [shell, web] : bench.memory) std::printf(" %ld/%ld", shell, web);
    std::printf("\n");
    if (!bench.memory.empty()) {
        long peak = 0;
        for (const auto& m : bench.memory) peak = std::max(peak, m.first);
        std::printf("shell memory: %ld KiB at the start, %ld KiB at the peak, %ld KiB at the end\n",
                    bench.memory.front().first, peak, bench.memory.back().first);
    }
    std::fflush(stdout);
    if (bench.emitter.joinable()) bench.emitter.join();
    quit_application();
}

gboolean sample_memory(gpointer data) {
    auto& bench = *static_cast<PageBench*>(data);
    bench.memory.emplace_back(rss_kib(::getpid()), descendants_rss_kib());
    if (bench.emitted.load()) {
        g_timeout_add(100, drain_poll, &bench);
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

gboolean drain_poll(gpointer data) {
    auto& bench = *static_cast<PageBench*>(data);
    bench.run("return window.__bench;", [&bench](std::expected<std::string, std::string> r) {
        if (!r) {
            std::printf("events: cannot read the page's count: %s\n", r.error().c_str());
            return finish_events(bench, "{}");
        }
        const Json counts = Json::parse(*r, nullptr, false);
        const bool all_in = counts.is_object() && counts.value("received", 0) >= total_events;
        if (all_in || Clock::now() - bench.emitted_at > std::chrono::seconds(10)) return finish_events(bench, *r);
        g_timeout_add(100, drain_poll, &bench);
    });
    return G_SOURCE_REMOVE;
}

void start_events(PageBench& bench) {
    bench.run(std::string(listen_script), [&bench](std::expected<std::string, std::string> r) {
        auto api = bench.api.lock();
        if (!r || !api) {
            std::printf("events: cannot listen in the page\n");
            return quit_application();
        }
        bench.memory.emplace_back(rss_kib(::getpid()), descendants_rss_kib());
        bench.events_start = Clock::now();
        bench.emitter = std::thread(emit_events, api, bench.events_start, &bench);
        g_timeout_add(1000, sample_memory, &bench);
    });
}

int page(int argc, char** argv) {
    static PageBench bench;
    tavrel::app::ShellHooks hooks;
    hooks.on_api_ready = [](std::shared_ptr<tavrel::api::Api> api) { bench.api = api; };
    hooks.on_page_loaded = [](tavrel::app::PageScript run) {
        bench.run = std::move(run);
        std::string script(rpc_script);
        script.replace(script.find("@CALLS@"), 7, std::to_string(rpc_calls));
        bench.run(std::move(script), [](std::expected<std::string, std::string> r) {
            const Json t = r ? Json::parse(*r, nullptr, false) : Json();
            if (t.is_object())
                std::printf("rpc round trip, %d no-op calls in a row on the page's clock: mean %.3f ms\n",
                            t.value("n", 0), t.value("mean", 0.0));
            else std::printf("rpc round trip: the script failed: %s\n", r ? r->c_str() : r.error().c_str());
            std::fflush(stdout);
            next_sample(bench);
        });
    };
    return tavrel::app::run_desktop(argc, argv, std::move(hooks));
}

// ---- the orchestrator ------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output, or -1 when it writes to ours
};

Child spawn_self(std::string_view mode, bool capture) {
    Child child;
    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture && ::pipe(fds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string arg(mode);
    char* argv[] = {const_cast<char*>(self.c_str()), arg.data(), nullptr};
    if (posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) ::close(fds[1]);
    child.out = fds[0];
    return child;
}

// Waits up to `limit` for the child to end; ends it when it does not.
void reap(Child& child, std::chrono::seconds limit) {
    if (child.out >= 0) ::close(child.out);
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (::waitpid(child.pid, nullptr, WNOHANG) == child.pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
}

// Milliseconds from the start of a child process to its "painted" line; none on failure.
std::optional<double> time_to_paint(std::string_view mode) {
    const auto start = Clock::now();
    Child child = spawn_self(mode, true);
    if (child.pid < 0) return std::nullopt;
    std::string seen;
    std::optional<double> ms;
    while (Clock::now() - start < std::chrono::seconds(60)) {
        pollfd p{child.out, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        char buf[256];
        const auto n = ::read(child.out, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find("painted\n") != std::string::npos) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    reap(child, std::chrono::seconds(20));
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void cold_start() {
    (void)time_to_paint("--cold-shell");  // warm-up: files into the page cache, fonts
    (void)time_to_paint("--cold-bare");
    std::vector<double> shell, bare;
    for (int i = 0; i < cold_rounds; ++i) {
        if (auto ms = time_to_paint("--cold-shell")) shell.push_back(*ms);
        if (auto ms = time_to_paint("--cold-bare")) bare.push_back(*ms);
    }
    if (shell.empty() || bare.empty()) {
        std::printf("cold start: a window did not paint (shell %zu, bare %zu of %d)\n", shell.size(), bare.size(),
                    cold_rounds);
        return;
    }
    const double s = median(shell), b = median(bare);
    std::printf("cold start to first paint, median of %d: shell %.1f ms, bare WebKitGTK window %.1f ms\n", cold_rounds,
                s, b);
    tavrel::bench::print_figure("cold start ratio shell/bare", s / b, tavrel::bench::Goal::at_most, 1.2);
    std::fflush(stdout);
}

// Starts Xvfb on a free display; its pid, or none.
std::optional<pid_t> start_xvfb(const std::string& xvfb) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const std::string fd = std::to_string(fds[1]);
    char* argv[] = {const_cast<char*>(xvfb.c_str()), const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str()),
                    const_cast<char*>("-screen"),    const_cast<char*>("0"),          const_cast<char*>("1600x1000x24"),
                    const_cast<char*>("-nolisten"),  const_cast<char*>("tcp"),        nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, xvfb.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string display;
    char c;
    while (spawned == 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    if (spawned != 0 || display.empty()) return std::nullopt;
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    return pid;
}

int orchestrate() {
    const auto xvfb = find_program("Xvfb");
    if (!xvfb) {
        std::printf("desktop bench: Xvfb is not installed (apt: xvfb); nothing measured\n");
        return 0;
    }
    // A private session bus, so the single-instance name is ours and the user's copy is untouched.
    const char* bus = std::getenv("TAVREL_BENCH_BUS");
    if (!bus || std::string_view(bus) != "private") {
        if (auto runner = find_program("dbus-run-session")) {
            ::setenv("TAVREL_BENCH_BUS", "private", 1);
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            const std::string self = fs::read_symlink("/proc/self/exe").string();
            char* args[] = {runner->data(), const_cast<char*>("--"), const_cast<char*>(self.c_str()), nullptr};
            ::execv(runner->c_str(), args);
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavrel-bench-bus",
                 1);  // no bus: every start on its own
    }
    auto server = start_xvfb(*xvfb);
    if (!server) {
        std::printf("desktop bench: Xvfb did not start; nothing measured\n");
        return 0;
    }
    const fs::path data = tavrel::testsupport::make_temp_dir("tavrel-desktop-bench");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);  // the program's data folder goes in there
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::unsetenv("WAYLAND_DISPLAY");

    cold_start();
    Child page = spawn_self("--page", false);
    if (page.pid > 0) reap(page, std::chrono::seconds(180));

    ::kill(*server, SIGTERM);
    ::waitpid(*server, nullptr, 0);
    std::error_code ec;
    fs::remove_all(data, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--cold-shell") return cold_shell(argc, argv);
    if (mode == "--cold-bare") return cold_bare(argc, argv);
    if (mode == "--page") return page(argc, argv);
    return orchestrate();
}
