// A soak: a mixed workload through the real `Api` on 127.0.0.1 for a long time, watching the
// process for leaks. The workload, all at once:
//   - "http.send" of requests with a pre-request and a post-response script, twice a second;
//   - a collection run ("runner.start", two scripted requests) every 15 s;
//   - three live WebSocket connections ("ws.connect", then "ws.send" each second) to the WebSocket mock;
//   - an HTTP mock and a WebSocket mock ("server.create", "server.start") serving a steady load from
//     this program: three HTTP clients looping keep-alive GETs and two WebSocket clients looping
//     echoes, each with a 2 ms pause between requests;
//   - a load test ("load.create" once, "load.start" for 5 s, one virtual user) 30 s in and every
//     3 minutes after;
//   - an agent's tool call (read_request, through the agents' tool-call entry) every 5 s.
// Every 10 s it samples RSS (/proc/self/statm), open descriptors (/proc/self/fd) and threads
// (/proc/self/status) and prints a line.
// The program keeps bounded stores that grow until they are full: the console (5,000 entries), each
// server's traffic (5,000 exchanges), each live connection's messages (1,000). Memory they take
// while filling is no leak, so the run fills them first: until the console holds its 5,000 entries
// and each live connection has sent 1,000 messages the driver sends without its pauses (the mocks'
// own clients fill their traffic within seconds). At the end it prints two growths of RSS: from the
// first sample at or after one minute to the last (stores still filling in that minute), and from
// the first sample after the stores are full to the last, which is judged. Goal: no error, RSS
// growth after the stores are full <= 5%, descriptors and threads flat.
//
// Usage: bench_soak [--minutes M] [--seconds S]   (10 minutes by default; --minutes 60 for the
// full figure).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/agents/call.hpp"
#include "api/api.hpp"
#include "api/events.hpp"
#include "api/send/console.hpp"
#include "api/session/agents.hpp"
#include "api/live/message_log.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::atomic<long> errors{0};
std::atomic<long> http_done{0}, ws_done{0}, sends_done{0}, runs_done{0}, loads_done{0}, agent_done{0}, live_done{0};
std::mutex say_mu;

void fail(const std::string& what) {
    const auto n = ++errors;
    if (n > 20) return;  // the first few say what went wrong; the count says the rest
    std::lock_guard lock(say_mu);
    std::printf("error: %s\n", what.c_str());
    std::fflush(stdout);
}

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Sample {
    double at = 0;
    double rss_mb = 0;
    long fds = 0;
    long threads = 0;
};

Sample sample(Clock::time_point t0) {
    Sample s;
    s.at = since(t0);
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    s.rss_mb = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    for ([[maybe_unused]] auto& e : fs::directory_iterator("/proc/self/fd")) ++s.fds;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0) s.threads = std::atol(line.c_str() + 8);
    return s;
}

// A blocking connection to 127.0.0.1:port, or -1.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool write_all(int fd, const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
        const auto n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exact(int fd, char* out, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
        const auto n = ::recv(fd, out + at, size - at, 0);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one HTTP/1.1 response with a Content-Length; its status, or 0.
int read_response(int fd, std::string& buffer) {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const int status = buffer.size() > 12 ? std::atoi(buffer.c_str() + 9) : 0;
    std::size_t length = 0;
    std::string head = buffer.substr(0, end);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = head.find("content-length:"); at != std::string::npos)
        length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
    const std::size_t total = end + 4 + length;
    while (buffer.size() < total) {
        char chunk[4096];
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    buffer.erase(0, total);
    return status;
}

// One HTTP client looping keep-alive GETs on the HTTP mock; it reconnects after a failure.
void http_client(int port, const std::atomic<bool>& stop) {
    const std::string get = "GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    int fd = -1;
    std::string buffer;
    while (!stop) {
        if (fd < 0) {
            fd = connect_to(port);
            buffer.clear();
            if (fd < 0) {
                fail("an HTTP load client could not connect to the HTTP mock");
                std::this_thread::sleep_for(std::chrono::seconds(1));
                continue;
            }
        }
        const int status = write_all(fd, get) ? read_response(fd, buffer) : 0;
        if (status != 200) {
            fail(fmt::format("the HTTP mock answered {}", status));
            ::close(fd);
            fd = -1;
            continue;
        }
        ++http_done;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd >= 0) ::close(fd);
}

// A masked client text frame of a short payload.
std::string ws_frame(const std::string& text) {
    std::string f;
    f += static_cast<char>(0x81);
    f += static_cast<char>(0x80 | text.size());
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (std::size_t i = 0; i < text.size(); ++i) f += static_cast<char>(text[i] ^ mask[i % 4]);
    return f;
}

// Reads server frames until a text frame; its payload, or none.
std::optional<std::string> ws_read_text(int fd) {
    for (;;) {
        unsigned char h[2];
        if (!read_exact(fd, reinterpret_cast<char*>(h), 2)) return std::nullopt;
        std::size_t len = h[1] & 0x7f;
        if (len == 126) {
            unsigned char l[2];
            if (!read_exact(fd, reinterpret_cast<char*>(l), 2)) return std::nullopt;
            len = (std::size_t{l[0]} << 8) | l[1];
        } else if (len == 127) {
            return std::nullopt;  // nothing here sends that much
        }
        std::string payload(len, '\0');
        if (len && !read_exact(fd, payload.data(), len)) return std::nullopt;
        if ((h[0] & 0x0f) == 0x1) return payload;
        if ((h[0] & 0x0f) == 0x8) return std::nullopt;
    }
}

int ws_open(int port) {
    const int fd = connect_to(port);
    if (fd < 0) return -1;
    const std::string upgrade =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string head;
    if (write_all(fd, upgrade)) {
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    }
    if (head.rfind("HTTP/1.1 101", 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One WebSocket client looping echoes on the WebSocket mock; it reconnects after a failure.
void ws_client(int port, const std::atomic<bool>& stop) {
    int fd = -1;
    long i = 0;
    while (!stop) {
        if (fd < 0) {
            fd = ws_open(port);
            if (fd < 0) {
                fail("a WebSocket load client could not open the WebSocket mock");
                std::this_thread::sleep_for(std::chrono::seconds(1));
                continue;
            }
        }
        const auto text = fmt::format("m{}", i++);
        std::optional<std::string> back;
        if (write_all(fd, ws_frame(text))) back = ws_read_text(fd);
        if (!back || *back != text) {
            fail("the WebSocket mock did not echo a message");
            ::close(fd);
            fd = -1;
            continue;
        }
        ++ws_done;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (fd >= 0) ::close(fd);
}

struct App {
    core::Runtime rt{4, 2};
    std::shared_ptr<api::Api> api;
    std::shared_ptr<api::session::AgentSession> session;

    explicit App(const fs::path& dir) {
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        api = api::Api::create(dir / "data", std::make_shared<api::HeadlessSink>(),
                               api::ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
    }
    api::ApiResult call(std::string method, Json params) {
        return boost::asio::co_spawn(core::runtime::fresh_strand(rt.io()),
                                     api::rpc(api, std::move(method), std::move(params)), boost::asio::use_future)
            .get();
    }
    bool must(const std::string& method, Json params, Json* out = nullptr) {
        auto r = call(method, std::move(params));
        if (!r) {
            fail(fmt::format("{}: {}", method, r.error().message));
            return false;
        }
        if (out) *out = std::move(*r);
        return true;
    }
    bool agent_read(const std::string& path) {
        auto done = boost::asio::co_spawn(core::runtime::fresh_strand(rt.io()),
                                          api::agents::call_tool(api, session, "read_request", Json{{"path", path}},
                                                                 nullptr, core::runtime::CancelToken()),
                                          boost::asio::use_future);
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            fail("read_request did not answer in 60 s");
            return false;
        }
        auto result = done.get();
        if (!result || result->is_error) {
            fail(fmt::format("read_request: {}", result ? result->text : "no answer"));
            return false;
        }
        return true;
    }
};

void write_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

constexpr const char* pre_script = "pm.variables.set('stamp', String(Date.now()));\n";
constexpr const char* post_script =
    "pm.test('ok', () => pm.response.to.have.status(200));\n"
    "pm.collectionVariables.set('last', pm.response.text());\n";

Json scripted_request(const std::string& url) {
    return Json{{"name", "Scripted"},
                {"method", "GET"},
                {"url", url},
                {"scripts", {{"preRequest", pre_script}, {"postResponse", post_script}}}};
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 600;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0) seconds = 60 * std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    }
    if (seconds < 10) seconds = 10;

    testsupport::TempDir dir("tavrel-bench-soak");
    const int http_port = testsupport::free_port();
    const int ws_port = testsupport::free_port();
    const auto base = fmt::format("http://127.0.0.1:{}", http_port);
    const auto indent = [](std::string s) {
        std::string out;
        for (std::size_t at = 0; at < s.size();) {
            const auto nl = s.find('\n', at);
            out += "    " + s.substr(at, nl - at + 1);
            at = nl + 1;
        }
        return out;
    };
    write_file(dir.path / "ws/tavrel.yaml",
               "version: 1\nid: soak\nname: Soak\nvariables:\n- key: base\n  value: " + base + "\n");
    const auto scripts =
        std::string("scripts:\n  preRequest: |\n") + indent(pre_script) + "  postResponse: |\n" + indent(post_script);
    write_file(dir.path / "ws/requests/a.yaml", "name: Hello\nseq: 0\nmethod: GET\nurl: '{{base}}/hello'\n" + scripts);
    write_file(dir.path / "ws/requests/b.yaml",
               "name: Hello again\nseq: 1\nmethod: GET\nurl: '{{base}}/hello?n={{stamp}}'\n" + scripts);

    App app(dir.path);
    if (!app.must("workspace.open", Json{{"path", (dir.path / "ws").string()}})) return 1;
    // Agents allowed, as a user who connected one has them; this computer's hosts need no question.
    auto settings = app.api->settings_snapshot();
    settings.agents.enabled = true;
    app.api->set_settings(std::move(settings));
    app.session = app.api->register_agent("soak");

    // The two mocks.
    const Json http_mock{
        {"name", "Soak HTTP"},
        {"kind", "http"},
        {"host", "127.0.0.1"},
        {"port", http_port},
        {"http",
         {{"routes", Json::parse(R"([{"method": "GET", "path": "/hello", "status": 200, "body": "hello"}])")}}}};
    const Json ws_mock{{"name", "Soak WS"}, {"kind", "websocket"}, {"host", "127.0.0.1"}, {"port", ws_port}};
    for (const auto& mock : {http_mock, ws_mock}) {
        Json id;
        if (!app.must("server.create", Json{{"server", mock}}, &id) ||
            !app.must("server.start", Json{{"id", id}, {"server", mock}}))
            return 1;
    }
    if (!testsupport::wait_for_port(static_cast<std::uint16_t>(http_port), std::chrono::seconds(30)) ||
        !testsupport::wait_for_port(static_cast<std::uint16_t>(ws_port), std::chrono::seconds(30))) {
        std::printf("bench_soak: the mocks did not start\n");
        return 1;
    }

    // The three live connections.
    const Json live_request{
        {"name", "Live"}, {"kind", "websocket"}, {"url", fmt::format("ws://127.0.0.1:{}/", ws_port)}};
    for (int c = 1; c <= 3; ++c)
        if (!app.must("ws.connect", Json{{"connId", fmt::format("live{}", c)}, {"request", live_request}})) return 1;

    // The load test, saved once.
    const Json load_test{
        {"name", "Soak load"},
        {"targets", Json::array({Json{{"request", "a.yaml"}}})},
        {"stages", Json::array({Json{{"durationSecs", 0}, {"target", 1}}, Json{{"durationSecs", 5}, {"target", 1}}})},
        {"thinkTimeMs", 20}};
    Json load_id;
    if (!app.must("load.create", Json{{"test", load_test}}, &load_id)) return 1;

    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) clients.emplace_back(http_client, http_port, std::cref(stop));
    for (int i = 0; i < 2; ++i) clients.emplace_back(ws_client, ws_port, std::cref(stop));

    const auto t0 = Clock::now();
    // When the bounded stores became full (seconds since t0); negative while they fill.
    std::atomic<double> full_at{-1};
    std::thread driver([&] {
        double next_run = 0, next_load = 30, next_agent = 0;
        long tick = 0;
        while (!stop) {
            if (full_at < 0 && tick >= static_cast<long>(api::live::max_log_messages) && tick % 100 == 0) {
                auto listed = app.call("console.list", nullptr);
                if (!listed) fail("console.list: " + listed.error().message);
                else if (listed->size() >= api::send::max_console_entries) {
                    full_at = since(t0);
                    std::lock_guard lock(say_mu);
                    std::printf("the bounded stores are full at %.0f s (console %zu entries)\n", full_at.load(),
                                listed->size());
                    std::fflush(stdout);
                }
            }
            const auto step = Clock::now();
            const double now = since(t0);
            for (int k = 0; k < 2; ++k) {
                Json sent;
                if (app.must("http.send",
                             Json{{"requestId", fmt::format("soak-{}-{}", tick, k)},
                                  {"request", scripted_request(base + "/hello")},
                                  {"path", nullptr}},
                             &sent)) {
                    if (sent["meta"]["status"] != 200) fail("http.send: " + sent["meta"].dump());
                    else ++sends_done;
                }
            }
            for (int c = 1; c <= 3; ++c)
                if (app.must("ws.send", Json{{"connId", fmt::format("live{}", c)},
                                             {"message", {{"type", "text"}, {"text", fmt::format("tick {}", tick)}}}}))
                    ++live_done;
            if (now >= next_agent) {
                next_agent = now + 5;
                if (app.agent_read("a.yaml")) ++agent_done;
            }
            if (now >= next_run) {
                next_run = now + 15;
                auto r = app.call("runner.start", Json::object());
                if (r) ++runs_done;
                else if (r.error().message.find("already") == std::string::npos)
                    fail("runner.start: " + r.error().message);
            }
            if (now >= next_load) {
                next_load = now + 180;
                auto active = app.call("load.active", nullptr);
                if (active && active->is_null()) {
                    if (app.must("load.start", Json{{"test", load_test}, {"id", load_id}})) ++loads_done;
                } else if (!active) {
                    fail("load.active: " + active.error().message);
                }
            }
            ++tick;
            if (full_at >= 0) std::this_thread::sleep_until(step + std::chrono::milliseconds(500));
        }
    });

    std::printf("soak for %.0f s: HTTP mock on %d, WebSocket mock on %d\n", seconds, http_port, ws_port);
    std::printf("%8s %10s %6s %8s %8s %10s %10s %6s %5s %5s %6s %6s\n", "t (s)", "RSS (MB)", "fds", "threads", "errors",
                "mock HTTP", "mock WS", "sends", "runs", "loads", "agent", "ws.send");
    std::vector<Sample> samples;
    for (double next = 10; next <= seconds + 0.001; next += 10) {
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(static_cast<long>(next * 1000)));
        samples.push_back(sample(t0));
        const auto& s = samples.back();
        std::lock_guard lock(say_mu);
        std::printf("%8.0f %10.1f %6ld %8ld %8ld %10ld %10ld %6ld %5ld %5ld %6ld %6ld\n", s.at, s.rss_mb, s.fds,
                    s.threads, errors.load(), http_done.load(), ws_done.load(), sends_done.load(), runs_done.load(),
                    loads_done.load(), agent_done.load(), live_done.load());
        std::fflush(stdout);
    }
    stop = true;
    driver.join();
    for (auto& t : clients) t.join();
    for (int c = 1; c <= 3; ++c) app.call("ws.close", Json{{"connId", fmt::format("live{}", c)}});

    // Growth to the last sample: from the first sample at or after one minute, and from the first
    // sample after the stores were full (the figure judged).
    const auto first_from = [&](double at) {
        std::size_t i = 0;
        while (i < samples.size() && samples[i].at < at - 0.5) ++i;
        return i;
    };
    const std::size_t minute = first_from(60);
    const std::size_t filled = full_at < 0 ? samples.size() : first_from(full_at + 0.5);
    const auto& b = samples.back();
    const auto growth = [&](const char* what, std::size_t from) {
        const auto& a = samples[from];
        std::printf("growth %s, %.0f s to %.0f s: RSS %+.2f%% (%.1f -> %.1f MB), descriptors %+ld, threads %+ld\n",
                    what, a.at, b.at, 100.0 * (b.rss_mb - a.rss_mb) / a.rss_mb, a.rss_mb, b.rss_mb, b.fds - a.fds,
                    b.threads - a.threads);
    };
    if (minute + 1 < samples.size()) growth("from the first minute", minute);
    if (filled + 1 >= samples.size()) {
        std::printf("bench_soak: too short to measure the growth after the stores are full (%s); errors %ld\n",
                    full_at < 0 ? "they never filled" : "run longer", errors.load());
        return 1;
    }
    growth("after the stores are full (judged)", filled);
    const auto& a = samples[filled];
    const double rss_growth = 100.0 * (b.rss_mb - a.rss_mb) / a.rss_mb;
    const double minutes = (b.at - a.at) / 60;
    std::printf("after the stores are full: %+.3f MB a minute over %.1f minutes; errors %ld\n",
                (b.rss_mb - a.rss_mb) / minutes, minutes, errors.load());
    const bool met = errors == 0 && rss_growth <= 5.0 && b.fds - a.fds <= 0 && b.threads - a.threads <= 0;
    std::printf("goal: no error, RSS growth after the stores are full <= 5%%, descriptors and threads flat: %s\n",
                met ? "met" : "NOT met");
    return 0;
}
