// tavrel-script-worker: one JavaScript engine serving script runs over the socket it finds as
// descriptor 3. It warms up (the engine, the script API, Date and Intl, which read time-zone
// files), caps its memory, drops every other descriptor and confines itself, then answers runs
// one at a time until the socket closes. SIGUSR1 cancels the running script.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/engine/engine.hpp"
#include "script/engine/sandbox.hpp"
#include "script/wire.hpp"
#include "script/worker/budget.hpp"

namespace {

namespace engine = tavrel::script::engine;
namespace wire = tavrel::script::wire;

constexpr int socket_fd = 3;
constexpr std::size_t engine_stack = std::size_t{8} << 20;
constexpr std::uint64_t default_memory = std::uint64_t{64} << 20;

// Console lines travel together: they wait for the next host call, a timer's wait, the end of the
// run or 64 KiB of lines, and go as one frame.
class WireLink final : public engine::HostLink {
public:
    std::optional<std::string> call(const std::string& name,
                                    const std::vector<std::optional<std::string>>& args) override {
        flush();
        std::vector<wire::Part> parts{name};
        parts.insert(parts.end(), args.begin(), args.end());
        if (!wire::write_frame(socket_fd, wire::Type::call, parts)) std::_Exit(0);
        auto reply = wire::read_frame(socket_fd);
        if (!reply || reply->type != wire::Type::answer) std::_Exit(0);
        return reply->parts.empty() ? std::nullopt : reply->parts[0];
    }
    void log(const std::string& level, const std::string& message) override {
        pending_bytes_ += level.size() + message.size();
        lines_.emplace_back(level);
        lines_.emplace_back(message);
        if (pending_bytes_ >= max_pending_bytes) flush();
    }
    void flush() override {
        if (lines_.empty()) return;
        if (!wire::write_frame(socket_fd, wire::Type::log, lines_)) std::_Exit(0);
        lines_.clear();
        pending_bytes_ = 0;
    }

private:
    static constexpr std::size_t max_pending_bytes = 64 * 1024;
    std::vector<wire::Part> lines_;
    std::size_t pending_bytes_ = 0;
};

class QuietLink final : public engine::HostLink {
public:
    std::optional<std::string> call(const std::string&, const std::vector<std::optional<std::string>>&) override {
        return std::nullopt;
    }
    void log(const std::string&, const std::string&) override {}
};

template <class I>
I number(const std::optional<std::string>& s, I fallback) {
    if (!s) return fallback;
    I v{};
    const auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
    return ec == std::errc{} && p == s->data() + s->size() ? v : fallback;
}

constexpr const char* warm_up_source =
    "var d = new Date(); d.toString(); d.toLocaleString(); d.getTimezoneOffset();"
    "new Intl.DateTimeFormat('en-US', {timeZoneName: 'short'}).format(d);"
    "new Intl.NumberFormat('de-DE').format(1234.5); 'a'.localeCompare('b');"
    "JSON.stringify({a: [1, 2]}); /x+/.test('xx');";

struct Args {
    std::uint64_t memory_limit;
    int status = 0;
};

void* serve(void* p) {
    auto* args = static_cast<Args*>(p);
    auto created = engine::Engine::create();
    if (!created) {
        args->status = 2;
        return nullptr;
    }
    auto& js = *created->release();  // lives until the process leaves
    {
        QuietLink quiet;
        engine::RunRequest warm;
        warm.source = warm_up_source;
        warm.input_json =
            R"({"event":"test","info":{"requestName":"","requestId":"","iteration":0,"iterationCount":1},"environmentName":null,"request":{"url":"","method":"GET","headers":[],"body":""},"response":null,"variables":{"overrides":{},"local":{},"data":{},"environment":{},"collection":{},"globals":{}},"cookies":[]})";
        warm.memory_limit = args->memory_limit;
        warm.time_limit = std::chrono::seconds(10);
        js.run(std::move(warm), quiet);
        js.after_run();
    }
    js.set_allocation_guard(tavrel::script::worker::limit_allocations, tavrel::script::worker::lift_allocation_limit);
    if (engine::limit_data(wire::worker_data_headroom(args->memory_limit)) || engine::enter_sandbox(socket_fd)) {
        args->status = 3;
        return nullptr;
    }
    if (!wire::write_frame(socket_fd, wire::Type::ready, {})) return nullptr;
    WireLink link;
    for (;;) {
        auto frame = wire::read_frame(socket_fd);
        if (!frame) return nullptr;
        if (frame->type != wire::Type::run || frame->parts.size() < 6) {
            args->status = 4;
            return nullptr;
        }
        auto& parts = frame->parts;
        engine::RunRequest req;
        req.source = std::move(parts[0]).value_or("");
        req.input_json = std::move(parts[1]).value_or("");
        req.body = std::move(parts[2]).value_or("");
        req.memory_limit = number<std::uint64_t>(parts[3], default_memory);
        req.time_limit = std::chrono::nanoseconds(number<std::int64_t>(parts[4], 5'000'000'000));
        req.has_host = parts[5] == "1";
        // A cancel is never cleared: the application signals a worker only once it has sent the
        // run, and never gives a signalled worker another run, so a signal that lands before this
        // run has started still stops it (clearing it here lost such a stop, and the script ran on
        // to its time limit).
        auto result = js.run(std::move(req), link);
        link.flush();
        std::vector<wire::Part> done{result.setup_error, std::move(result.report), result.finish_error, result.error,
                                     result.error_line ? wire::Part(std::to_string(*result.error_line)) : wire::Part()};
        if (!wire::write_frame(socket_fd, wire::Type::done, done)) return nullptr;
        // While the application reads the results, the global is put back for the next run.
        js.after_run();
    }
}

}  // namespace

int main(int argc, char** argv) {
    Args args{argc > 1 ? number<std::uint64_t>(std::string(argv[1]), default_memory) : default_memory};
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);

    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    ::pthread_attr_setstacksize(&attr, engine_stack);
    pthread_t thread;
    if (::pthread_create(&thread, &attr, serve, &args) != 0) return 1;
    ::pthread_join(thread, nullptr);
    // The engine's helper threads may still hold locks: leave without running destructors.
    std::_Exit(args.status);
}
