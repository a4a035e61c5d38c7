// `tavrel serve`: runs one saved server of a workspace from a terminal. It starts through the
// same road as the desktop's "server.start" (same checks, same messages), prints the address, then
// one line per traffic entry (`--json`: one JSON object per line) until Ctrl-C or SIGTERM, and
// stops the server. With `--stdio` an MCP server answers MCP on standard input and output instead
// (one JSON-RPC message per line), its traffic on standard error, until the input ends.
// Exit status: 0 after a stop by signal or end of input, 1 when the server ended with an error,
// 2 for a wrong command line or a failed start.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "api/events/event.hpp"
#include "api/methods/settings_secret.hpp"
#include "api/send/client_options.hpp"
#include "api/server/launch.hpp"
#include "cli/cli.hpp"
#include "cli/data_secrets.hpp"
#include "core/json/text_reader.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/trim.hpp"
#include "engine/http/tls.hpp"
#include "mcp/data_dir.hpp"
#include "servers/core/definition.hpp"
#include "servers/core/stop.hpp"
#include "servers/mcp/methods.hpp"
#include "workspace/files/settings_file.hpp"
#include "workspace/model/app_state.hpp"
#include "workspace/model/request_settings.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/servers_store.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::cli {
namespace {

namespace asio = boost::asio;

// The desktop program's per-user data folder, where it remembers each workspace's active
// environment; only read here, so a missing one is not created.
std::optional<std::filesystem::path> desktop_data_dir() {
    auto dir = ::tavrel::mcp::resolve_data_dir();
    if (!dir) return std::nullopt;
    return std::move(*dir);
}

// The environment the desktop has selected for this workspace, when it still exists.
std::optional<std::string> remembered_environment(const workspace::Workspace& ws) {
    auto dir = desktop_data_dir();
    if (!dir) return std::nullopt;
    auto text = workspace::read_text_file(*dir / "state.json");
    if (!text) return std::nullopt;
    auto state = workspace::LocalState::from_json_text(*text);
    if (!state) return std::nullopt;
    for (const auto& [key, id] : state->active_env.entries) {
        if (key != ws.meta.id) continue;
        for (const auto& listed : ws.list_environments())
            if (listed.id == id) return id;
    }
    return std::nullopt;
}

// The application settings the desktop keeps in the data folder (its defaults when there are
// none, or they cannot be read), with a manual proxy's password from this computer's secrets.
// Only read: a damaged file is the desktop program's to set aside.
workspace::Settings desktop_settings() {
    auto dir = desktop_data_dir();
    if (!dir) return {};
    auto text = workspace::read_text_file(*dir / workspace::files::kSettingsFileName);
    if (!text) return {};
    auto settings = workspace::Settings::from_json_text(*text);
    if (!settings) return {};
    if (auto secrets = open_data_secrets(); secrets.store) api::fill_proxy_password(*secrets.store, *settings);
    return std::move(*settings);
}

int cannot_start(std::string_view message) {
    std::fprintf(stderr, "tavrel serve: %.*s\n", static_cast<int>(message.size()), message.data());
    return exit_usage;
}

std::expected<std::pair<std::string, workspace::Server>, std::string> find_server(const workspace::Workspace& ws,
                                                                                  const std::string& wanted) {
    if (workspace::check_file_id("server", wanted))
        if (auto s = ws.read_server(wanted)) return std::pair{wanted, std::move(*s)};
    for (const auto& node : ws.list_servers()) {
        if (node.error || node.name != wanted) continue;
        auto s = ws.read_server(node.id);
        if (!s) return std::unexpected(s.error().message);
        return std::pair{node.id, std::move(*s)};
    }
    return std::unexpected("Server '" + wanted + "' not found in " + (ws.root / "servers").string());
}

std::string clock_text(double ms) {
    const auto secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec,
                       static_cast<int>(static_cast<std::uint64_t>(ms) % 1000));
}

constexpr std::string_view direction_arrow(std::optional<servers::TrafficDirection> d) {
    if (!d) return "";
    switch (*d) {
        case servers::TrafficDirection::in: return "<- ";
        case servers::TrafficDirection::out: return "-> ";
        case servers::TrafficDirection::to_target: return "=> ";
        case servers::TrafficDirection::from_target: return "<= ";
    }
    return "";
}

// "12:00:01.234 http #3 127.0.0.1:51234 GET /users → 200 · 2 ms"
std::string traffic_line(const servers::TrafficEntry& e) {
    std::string line = clock_text(e.timestamp) + " " + std::string(rec::enum_name(e.kind));
    if (e.conn) line += fmt::format(" #{}", *e.conn);
    if (e.peer) line += " " + *e.peer;
    line += " " + std::string(direction_arrow(e.direction)) + e.summary;
    if (e.kind == servers::TrafficKind::data && e.text && e.summary.find(*e.text) == std::string::npos) {
        std::string text = *e.text;
        for (auto& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        if (text.size() > 200) text = text.substr(0, 200) + "…";
        line += ": " + text;
    }
    return line;
}

// Prints the run's events in the order they come: held back until the address is out, so it
// comes first. The server's threads only queue an event; one writer thread turns the queued
// events into lines and writes them in batches (one flush a batch), so a slow terminal never holds
// a connection. Nothing queued is lost: the server's stop is seen only once every line before it
// is out, and the writer empties the queue before it ends.
class ServeOutput final : public api::EventSink {
    static constexpr std::chrono::milliseconds batch_gathering{2};

public:
    ServeOutput(std::FILE* out, bool json) : out_(out), json_(json), writer_([this] { write_queued(); }) {}
    ~ServeOutput() override {
        {
            std::lock_guard lock(queue_mutex_);
            quit_ = true;
        }
        queued_.notify_one();
        writer_.join();
    }
    ServeOutput(const ServeOutput&) = delete;
    ServeOutput& operator=(const ServeOutput&) = delete;

    void emit(api::events::ApiEvent event) override {
        auto* server = std::get_if<api::events::ServerEvent>(&event);
        if (!server) return;
        bool first = false;
        {
            std::lock_guard lock(queue_mutex_);
            first = queue_.empty();
            queue_.push_back(std::move(*server));
        }
        // A queue that held something already has the writer awake or about to take it.
        if (first) queued_.notify_one();
    }
    std::optional<std::string> open_url(const std::string&) override { return "No browser in a terminal"; }

    void start(const std::string& first_line) {
        std::lock_guard lock(mutex_);
        write(first_line);
        for (const auto& l : held_) write(l);
        held_.clear();
        std::fflush(out_);
        ready_ = true;
    }
    void ask_stop() {
        std::lock_guard lock(mutex_);
        stop_asked_ = true;
        changed_.notify_all();
    }
    // Until a signal or the server's end; true when asked to stop.
    bool wait_for_stop_or_end() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_asked_ || stopped_; });
        return stop_asked_;
    }
    // The server's own stop (its last entries are out by then); false when it did not come.
    bool wait_stopped(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return stopped_; });
    }
    std::optional<std::string> error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    // The writer thread: once something is queued it lets a batch gather for a moment (a wake a
    // batch, not a wake a line), then takes all of it at once, until told to quit with nothing
    // left.
    void write_queued() {
        std::vector<api::events::ServerEvent> batch;
        for (;;) {
            {
                std::unique_lock lock(queue_mutex_);
                queued_.wait(lock, [&] { return quit_ || !queue_.empty(); });
                if (queue_.empty()) return;
                if (!quit_) {
                    lock.unlock();
                    std::this_thread::sleep_for(batch_gathering);
                    lock.lock();
                }
                batch.swap(queue_);
            }
            std::lock_guard lock(mutex_);
            bool wrote = false;
            for (const auto& event : batch) wrote = take(event.event) || wrote;
            if (wrote) std::fflush(out_);
            batch.clear();
        }
    }
    // One event, under `mutex_`; true when a line went out.
    bool take(const rec::Held<servers::records::ServerRunEvent>& held) {
        const auto* inner = held.record();
        if (!inner) return false;
        if (const auto* traffic = std::get_if<servers::records::ServerTrafficEvent>(inner)) {
            std::string line = json_
                                   ? rec::to_value(traffic->entry).dump(-1, ' ', false, Json::error_handler_t::replace)
                                   : traffic_line(traffic->entry);
            if (!ready_) {
                held_.push_back(std::move(line));
                return false;
            }
            write(line);
            return true;
        }
        if (const auto* stopped = std::get_if<servers::records::ServerStoppedEvent>(inner)) {
            std::fflush(out_);
            stopped_ = true;
            if (stopped->error) error_ = *stopped->error;
            changed_.notify_all();
        }
        return false;
    }
    void write(const std::string& line) {
        std::fputs(line.c_str(), out_);
        std::fputc('\n', out_);
    }
    std::FILE* out_;
    bool json_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool stopped_ = false;
    bool stop_asked_ = false;
    std::optional<std::string> error_;
    std::vector<std::string> held_;
    // What the server's threads hand over; the writer's thread is started last.
    std::mutex queue_mutex_;
    std::condition_variable queued_;
    std::vector<api::events::ServerEvent> queue_;
    bool quit_ = false;
    std::thread writer_;
};

// What the answers of `--stdio` share; held by each answer under way.
struct StdioState {
    explicit StdioState(std::shared_ptr<servers::DefinitionChannel> d, servers::ServerEvents e)
        : definition(std::move(d)), events(std::move(e)) {}
    std::shared_ptr<servers::DefinitionChannel> definition;
    servers::ServerEvents events;
    servers::StopToken stop;
    std::mutex out_mutex;
    std::mutex pending_mutex;
    std::condition_variable pending_done;
    std::size_t pending = 0;

    void write_line(const std::string& text) {
        std::lock_guard lock(out_mutex);
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

core::Task<void> answer_stdio(std::shared_ptr<StdioState> st, Json message) {
    auto answer = co_await servers::mcp::answer_mcp_message(st->definition, std::move(message), st->stop);
    if (answer && !st->stop.cancelled()) {
        const auto text = answer->dump(-1, ' ', false, Json::error_handler_t::replace);
        st->write_line(text);
        st->events.data(1, "stdio", servers::TrafficDirection::out, text, servers::mcp::describe_mcp_message(*answer));
    }
    std::lock_guard lock(st->pending_mutex);
    --st->pending;
    st->pending_done.notify_all();
}

// Answers MCP messages read line by line from standard input on standard output.
int serve_stdio(workspace::Server def, workspace::ResolveContext variables, bool json) {
    core::Runtime runtime(2, 1);
    auto output = std::make_shared<ServeOutput>(stderr, json);
    output->start(fmt::format("Serving MCP '{}' on standard input and output", def.name));
    servers::ServerEvents events([output](servers::ServerEvent e) {
        if (auto* entry = std::get_if<servers::TrafficEntry>(&e))
            output->emit(api::server::server_event("stdio", servers::records::ServerTrafficEvent{*entry}));
    });
    auto st = std::make_shared<StdioState>(
        std::make_shared<servers::DefinitionChannel>(servers::LiveDefinition{std::move(def), std::move(variables)}),
        events);

    // A signal ends the program at once: the reading below cannot be interrupted.
    asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
    signals.async_wait([st](const boost::system::error_code& ec, int) {
        if (ec) return;
        st->stop.cancel();
        st->events.connection_closed(1, "stdio", "stopped");
        std::lock_guard lock(st->out_mutex);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(exit_ok);
    });
    st->events.connection_opened(1, "stdio");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (text::trim(line).empty()) continue;
        auto parsed = json::parse_json(line);
        if (!parsed) {
            st->events.data(1, "stdio", servers::TrafficDirection::in, line, "unreadable message");
            st->write_line(servers::mcp::mcp_parse_error_response(parsed.error()).dump());
            continue;
        }
        st->events.data(1, "stdio", servers::TrafficDirection::in, line, servers::mcp::describe_mcp_message(*parsed));
        {
            std::lock_guard lock(st->pending_mutex);
            ++st->pending;
        }
        auto task = answer_stdio(st, std::move(*parsed));
        asio::co_spawn(core::runtime::fresh_strand(runtime.io()), std::move(task), asio::detached);
    }
    // The answers under way still go out.
    {
        std::unique_lock lock(st->pending_mutex);
        st->pending_done.wait(lock, [&] { return st->pending == 0; });
    }
    st->stop.cancel();
    st->events.connection_closed(1, "stdio", "end of input");
    asio::post(runtime.io(), [&signals] { signals.cancel(); });
    runtime.stop();
    return exit_ok;
}

}  // namespace

int serve_command(const ServeArgs& args) {
    std::error_code root_ec;
    auto root = std::filesystem::absolute(args.workspace, root_ec);
    auto ws = workspace::Workspace::open(root_ec ? args.workspace : root);
    if (!ws) return cannot_start(ws.error().message);
    auto found = find_server(*ws, args.server);
    if (!found) return cannot_start(found.error());
    auto& [id, def] = *found;

    std::optional<std::string> env_id;
    if (args.env) {
        auto env = find_environment(*ws, *args.env);
        if (!env) return cannot_start(env.error());
        env_id = std::move(*env);
    } else {
        env_id = remembered_environment(*ws);
    }
    auto variables = api::server::server_variables(*ws, env_id, nullptr);

    if (args.stdio) {
        if (def.kind != workspace::ServerKind::mcp)
            return cannot_start("--stdio serves MCP servers only; '" + def.name + "' is a " +
                                std::string(rec::enum_name(def.kind)) + " server");
        return serve_stdio(std::move(def), std::move(variables), args.json);
    }

    // A mock's fallback proxy and a relay's TLS target go out with the settings' client options
    // (time-outs, TLS and proxy), as the desktop sends them.
    auto client = api::send::effective_client_options(desktop_settings(), workspace::RequestSettings{});
    if (!client) return cannot_start(client.error().message);

    core::Runtime runtime(2, 2);
    engine::http::TlsConfigCache tls;
    auto output = std::make_shared<ServeOutput>(stdout, args.json);
    api::server::LaunchContext ctx;
    ctx.client = std::move(*client);
    ctx.registry = std::make_shared<api::server::ServerRegistry>();
    ctx.events = output;
    ctx.tls_cache = &tls;
    ctx.blocking = &runtime.blocking();
    ctx.variables = std::move(variables);
    auto registry = ctx.registry;
    auto start = asio::co_spawn(core::runtime::fresh_strand(runtime.io()),
                                api::server::start_run(std::move(ctx), *ws, id, std::move(def)), asio::use_future);
    std::expected<api::server::RunningServer, api::ApiError> started =
        std::unexpected(api::ApiError::make(api::ErrorCode::internal, ""));
    try {
        started = start.get();
    } catch (const std::exception& e) {
        return cannot_start(std::string("the start ended by an internal fault: ") + e.what());
    }
    if (!started) return cannot_start(started.error().message);

    asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
    signals.async_wait([output](const boost::system::error_code& ec, int) {
        if (!ec) output->ask_stop();
    });
    output->start(args.json ? rec::to_value(*started).dump(-1, ' ', false, Json::error_handler_t::replace)
                            : fmt::format("Serving '{}' ({}) at {}  (Ctrl-C stops it)", started->name,
                                          rec::enum_name(started->kind), started->url));
    const bool by_signal = output->wait_for_stop_or_end();
    asio::post(runtime.io(), [&signals] { signals.cancel(); });
    if (by_signal) {
        registry->stop(started->run_id);
        (void)output->wait_stopped(std::chrono::seconds(10));
        return exit_ok;
    }
    const auto error = output->error();
    if (!error) return exit_ok;
    std::fprintf(stderr, "tavrel serve: %s\n", error->c_str());
    return exit_failed;
}

}  // namespace tavrel::cli
