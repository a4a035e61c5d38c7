#include "mcp/bridge.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <variant>

#include "core/json/text_reader.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/channel.hpp"
#include "core/runtime/runtime.hpp"
#include "core/version.hpp"
#include "mcp/exec.hpp"
#include "mcp/framing.hpp"
#include "mcp/hello.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/link_file.hpp"
#include "mcp/proof.hpp"
#include "mcp/semaphore.hpp"
#include "core/runtime/strand.hpp"

extern char** environ;

namespace tavrel::mcp {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using core::runtime::CancelToken;
using core::runtime::Sender;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto connect_timeout = std::chrono::seconds(3);
constexpr auto answer_timeout = std::chrono::seconds(5);
constexpr auto start_wait = std::chrono::seconds(30);
constexpr auto start_poll = std::chrono::milliseconds(300);
constexpr auto stdout_drain_timeout = std::chrono::seconds(2);

constexpr const char* instructions =
    "Tavrel is the user's desktop API client (HTTP, GraphQL, gRPC, WebSocket, scenarios, load tests, mock servers). "
    "Its workspace is a folder of YAML files the user keeps in Git. Start with get_workspace. To test a flow of "
    "several requests (create, then read, then check), save them and chain them in a scenario (save_scenario, "
    "run_scenario). The user watches your actions live in the Tavrel window and approves risky ones there (deletes, "
    "load tests, servers, and depending on their settings edits and requests to outside hosts); a declined action "
    "should not be retried in another way \u2014 ask the user. Put hosts and credentials in {{variables}} "
    "(environments, secret variables) rather than in requests. Secret values show as "
    "\u2022\u2022\u2022\u2022\u2022\u2022.";

constexpr const char* text_closed_connection = "Tavrel closed the connection; try again.";
constexpr const char* text_disconnected =
    "The user disconnected this agent in Tavrel. Stop using Tavrel unless the user asks you to reconnect (restart "
    "this MCP server).";
constexpr const char* text_closed_before_finish = "Tavrel closed before the call finished.";
constexpr const char* text_start_timeout = "Tavrel did not start within 30 seconds. Ask the user to open it.";

std::string tool_error_reply(const Json& id, std::string text) {
    return rpc_result(id, tool_text_result(std::move(text), true));
}

struct Link {
    Sender<std::string> tx;
    std::mutex pending_mutex;
    std::optional<std::set<std::string>> pending = std::set<std::string>{};
    CancelToken cancel;
};

struct LocalBackend {
    std::shared_ptr<const AgentCore> core;
    std::unique_ptr<McpExec> exec;
};

using Backend = std::variant<std::shared_ptr<Link>, std::shared_ptr<LocalBackend>>;

struct Bridge {
    BridgeOptions options;
    // Where headless agents' tool calls run: threads of their own, apart from the relay's one.
    asio::any_io_executor tool_executor;
    std::shared_ptr<const AgentCore> catalog;
    Sender<std::string> out;
    std::mutex client_mutex;
    std::string client_name;
    AsyncSemaphore backend_lock{1};
    std::optional<Backend> backend;  // under backend_lock; once the relay has stopped, run_bridge's
    std::atomic<bool> disconnected{false};
};

// ---- the link to the desktop program ----

// None whenever the desktop program cannot be reached or does not prove itself: no link file,
// nothing listening on its port, no answer in time, a refusal or a wrong proof. Every such reason
// leads to the same next step (headless agents, or starting the program).
using Connected = std::optional<std::shared_ptr<Link>>;

core::Task<void> link_write_loop(std::shared_ptr<tcp::socket> socket, core::runtime::Receiver<std::string> rx,
                                 CancelToken cancel) {
    for (;;) {
        auto next = rx.receive();
        auto stop = cancel.wait();
        auto won = co_await (std::move(next) || std::move(stop));
        if (won.index() == 1) break;
        std::optional<std::string> text = std::move(std::get<0>(won));
        if (!text) break;
        text->push_back('\n');
        auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(*text), use_tuple);
        if (ec) {
            cancel.cancel();
            break;
        }
    }
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
}

// A named coroutine taking its arguments by value: a capturing lambda that is itself a coroutine
// is one of the forms g++ 12 compiles wrongly (docs/internals/runtime.md).
core::Task<std::expected<std::size_t, std::error_code>> read_socket_some(std::shared_ptr<tcp::socket> socket,
                                                                         std::span<char> buf) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buf.data(), buf.size()), use_tuple);
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return std::unexpected(std::error_code(ec));
    co_return n;
}

ReadSome socket_reader(std::shared_ptr<tcp::socket> socket) {
    return [socket](std::span<char> buf) { return read_socket_some(socket, buf); };
}

core::Task<void> link_read_loop(std::shared_ptr<LineReader> reader, std::shared_ptr<tcp::socket> socket,
                                std::shared_ptr<Link> link, std::shared_ptr<Bridge> bridge) {
    for (;;) {
        auto line = reader->read_boxed(MESSAGE_LINE_LIMIT);
        auto stop = link->cancel.wait();
        auto won = co_await (std::move(line) || std::move(stop));
        if (won.index() == 1) break;
        LineRead got = std::move(std::get<0>(won).line);
        if (std::holds_alternative<LineRead::Invalid>(got)) continue;
        auto* text = std::get_if<LineRead::Text>(&got);
        if (!text) break;
        auto parsed = json::parse_json(text->text);
        if (parsed && parsed->is_object()) {
            auto method = parsed->find("method");
            if (method != parsed->end() && method->is_string() && *method == "notifications/tavrel/disconnected") {
                bridge->disconnected = true;
                continue;
            }
            if (auto id = parsed->find("id"); id != parsed->end()) {
                std::lock_guard lock(link->pending_mutex);
                if (link->pending) link->pending->erase(request_id_text(*id));
            }
        }
        bridge->out.send(std::move(text->text));
    }
    link->cancel.cancel();
    std::set<std::string> cut_off;
    {
        std::lock_guard lock(link->pending_mutex);
        if (link->pending) cut_off = std::move(*link->pending);
        link->pending.reset();
    }
    const char* why = bridge->disconnected ? text_disconnected : text_closed_before_finish;
    for (const auto& key : cut_off) {
        auto id = json::parse_json(key);
        if (id) bridge->out.send(tool_error_reply(*id, why));
    }
    boost::system::error_code ignored;
    socket->close(ignored);
}

core::Task<Connected> connect_link(std::shared_ptr<Bridge> bridge) {
    auto file = read_agent_file(bridge->options.data_dir);
    if (!file) co_return std::nullopt;
    auto executor = co_await asio::this_coro::executor;
    auto socket = std::make_shared<tcp::socket>(executor);
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), file->port);
    {
        asio::steady_timer timer(executor, connect_timeout);
        auto connecting = socket->async_connect(where, use_tuple);
        auto expired = timer.async_wait(use_tuple);
        auto won = co_await (std::move(connecting) || std::move(expired));
        if (won.index() == 1) co_return std::nullopt;
        auto [ec] = std::get<0>(won);
        if (ec) co_return std::nullopt;
    }
    boost::system::error_code ignored;
    socket->set_option(tcp::no_delay(true), ignored);
    AgentHello hello;
    {
        std::lock_guard lock(bridge->client_mutex);
        hello.client = bridge->client_name;
    }
    hello.nonce = random_uuid_simple();
    hello.proof = agent_proof(file->token, bridge_role, hello.nonce);
    const std::string line = hello_line(hello) + "\n";
    auto fail = [&socket] {
        boost::system::error_code e;
        socket->shutdown(tcp::socket::shutdown_send, e);
        socket->close(e);
    };
    auto [wec, wn] = co_await asio::async_write(*socket, asio::buffer(line), use_tuple);
    if (wec) {
        fail();
        co_return std::nullopt;
    }
    auto reader = std::make_shared<LineReader>(socket_reader(socket));
    asio::steady_timer timer(executor, answer_timeout);
    auto answer = reader->read_boxed(HELLO_LINE_LIMIT);
    auto expired = timer.async_wait(use_tuple);
    auto won = co_await (std::move(answer) || std::move(expired));
    const LineRead::Text* text = won.index() == 0 ? std::get_if<LineRead::Text>(&std::get<0>(won).line) : nullptr;
    if (!text || !answer_proves_token(text->text, file->token, hello.nonce)) {
        fail();
        co_return std::nullopt;
    }
    auto link = std::make_shared<Link>();
    auto channel = core::runtime::make_channel<std::string>();
    link->tx = std::move(channel.sender);
    asio::co_spawn(executor, link_write_loop(socket, std::move(channel.receiver), link->cancel), asio::detached);
    asio::co_spawn(executor, link_read_loop(reader, socket, link, bridge), asio::detached);
    co_return link;
}

// ---- backends ----

void stop_backend(const Backend& backend) {
    if (auto* link = std::get_if<std::shared_ptr<Link>>(&backend)) {
        (*link)->cancel.cancel();
    } else {
        std::get<std::shared_ptr<LocalBackend>>(backend)->exec->stop();
    }
}

std::shared_ptr<LocalBackend> make_local_backend(const std::shared_ptr<Bridge>& bridge,
                                                 asio::any_io_executor executor) {
    auto local = std::make_shared<LocalBackend>();
    local->core = bridge->options.local_core();
    std::string client;
    {
        std::lock_guard lock(bridge->client_mutex);
        client = bridge->client_name;
    }
    AgentSessionRef session = local->core->register_session(client);
    local->exec = std::make_unique<McpExec>(local->core, std::move(session), bridge->out, std::move(executor));
    return local;
}

bool headless_available(const std::shared_ptr<Bridge>& bridge) {
    return bridge->options.local_core && bridge->options.headless_agents && bridge->options.headless_agents();
}

class LockGuard {
public:
    explicit LockGuard(AsyncSemaphore& s) : s_(&s) {}
    ~LockGuard() { s_->release(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    AsyncSemaphore* s_;
};

// Tries the link every `start_poll` for `start_wait`; once it answers it is the bridge's backend.
core::Task<bool> retry_link(std::shared_ptr<Bridge> bridge) {
    const auto& clock = bridge->options.clock;
    const auto deadline = clock->now() + start_wait;
    for (;;) {
        if (clock->now() >= deadline) co_return false;
        auto pause = clock->wait_for(start_poll);
        co_await std::move(pause);
        auto retry = connect_link(bridge);
        auto got = co_await std::move(retry);
        if (got) {
            bridge->backend = Backend(*got);
            co_return true;
        }
    }
}

core::Task<std::expected<Backend, std::string>> ensure_backend_locked(std::shared_ptr<Bridge> bridge) {
    if (bridge->backend) {
        Backend current = *bridge->backend;
        if (auto* link = std::get_if<std::shared_ptr<Link>>(&current)) {
            if (!(*link)->cancel.cancelled()) co_return current;
            bridge->backend.reset();
        } else {
            // The desktop program takes over from headless agents once it can be reached.
            auto connecting = connect_link(bridge);
            auto link2 = co_await std::move(connecting);
            if (link2) {
                stop_backend(current);
                bridge->backend = Backend(*link2);
                co_return *bridge->backend;
            }
            if (headless_available(bridge)) co_return current;
            stop_backend(current);
            bridge->backend.reset();
        }
    }
    auto connecting = connect_link(bridge);
    auto link = co_await std::move(connecting);
    if (link) {
        bridge->backend = Backend(*link);
        co_return *bridge->backend;
    }
    if (headless_available(bridge)) {
        bridge->backend = Backend(make_local_backend(bridge, bridge->tool_executor));
        co_return *bridge->backend;
    }
    if (auto started = start_desktop_program(bridge->options.app); !started)
        co_return std::unexpected(fmt::format(
            "Tavrel is not running and could not be started ({}). Ask the user to open Tavrel.", started.error()));
    // Also when a running program refused this bridge or did not answer: the start brings it
    // forward, and the link is tried for the whole wait.
    auto waiting = retry_link(bridge);
    const bool connected = co_await std::move(waiting);
    if (connected) co_return *bridge->backend;
    co_return std::unexpected(std::string(text_start_timeout));
}

core::Task<std::expected<Backend, std::string>> ensure_backend(std::shared_ptr<Bridge> bridge) {
    auto locking = bridge->backend_lock.acquire(CancelToken{});
    co_await std::move(locking);
    LockGuard guard(bridge->backend_lock);
    auto ensuring = ensure_backend_locked(bridge);
    auto got = co_await std::move(ensuring);
    co_return got;
}

// ---- forwarding ----

// Queues the message on the link; false when the link has ended.
bool send_request(Link& link, const std::string& key, const Json& message) {
    std::lock_guard lock(link.pending_mutex);
    if (!link.pending) return false;
    const bool inserted = link.pending->insert(key).second;
    if (!link.tx.send(message.dump(-1, ' ', false, Json::error_handler_t::replace))) {
        if (inserted) link.pending->erase(key);
        return false;
    }
    return true;
}

core::Task<void> forward_tool_call(std::shared_ptr<Bridge> bridge, Json message, Json id) {
    const std::string key = request_id_text(id);
    for (int attempt = 0;; ++attempt) {
        if (attempt >= 2) {
            bridge->out.send(tool_error_reply(id, text_closed_connection));
            co_return;
        }
        if (bridge->disconnected) {
            bridge->out.send(tool_error_reply(id, text_disconnected));
            co_return;
        }
        auto ensuring = ensure_backend(bridge);
        auto backend = co_await std::move(ensuring);
        if (!backend) {
            bridge->out.send(tool_error_reply(id, backend.error()));
            co_return;
        }
        if (auto* local = std::get_if<std::shared_ptr<LocalBackend>>(&*backend)) {
            (*local)->exec->dispatch(message);
            co_return;
        }
        auto& link = std::get<std::shared_ptr<Link>>(*backend);
        if (send_request(*link, key, message)) co_return;
        link->cancel.cancel();
    }
}

core::Task<void> forward_cancel(std::shared_ptr<Bridge> bridge, Json message) {
    std::optional<Backend> backend;
    {
        auto locking = bridge->backend_lock.acquire(CancelToken{});
        co_await std::move(locking);
        LockGuard guard(bridge->backend_lock);
        backend = bridge->backend;
    }
    if (!backend) co_return;
    if (auto* local = std::get_if<std::shared_ptr<LocalBackend>>(&*backend)) {
        (*local)->exec->dispatch(message);
        co_return;
    }
    auto& link = std::get<std::shared_ptr<Link>>(*backend);
    Json rid = nullptr;
    if (auto params = message.find("params"); params != message.end() && params->is_object()) {
        if (auto r = params->find("requestId"); r != params->end()) rid = *r;
    }
    {
        std::lock_guard lock(link->pending_mutex);
        if (link->pending) link->pending->erase(request_id_text(rid));
    }
    link->tx.send(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void handle_message(const std::shared_ptr<Bridge>& bridge, const Json& message, asio::any_io_executor executor) {
    if (!message.is_object()) return;
    if (message.contains("result") || message.contains("error")) return;
    Incoming m = read_incoming(message);
    if (!m.id) {
        if (m.method == "notifications/cancelled")
            asio::co_spawn(executor, forward_cancel(bridge, message), asio::detached);
        return;
    }
    if (m.method == "initialize") {
        std::string name;
        if (auto info = m.params.find("clientInfo"); info != m.params.end() && info->is_object()) {
            auto title = info->find("title");
            auto plain = info->find("name");
            if (title != info->end() && title->is_string()) name = title->get<std::string>();
            else if (plain != info->end() && plain->is_string()) name = plain->get<std::string>();
        }
        {
            std::lock_guard lock(bridge->client_mutex);
            bridge->client_name = std::move(name);
        }
        Json version = nullptr;
        if (auto v = m.params.find("protocolVersion"); v != m.params.end()) version = *v;
        bridge->out.send(rpc_result(*m.id, initialize_result(version)));
        return;
    }
    if (m.method == "tools/call") {
        asio::co_spawn(executor, forward_tool_call(bridge, message, *m.id), asio::detached);
        return;
    }
    bridge->out.send(answer_session_free(*bridge->catalog, m));
}

// ---- the standard streams ----

// Standard input through a thread of its own: a blocking read works on every kind of descriptor
// (epoll refuses regular files). Chunks go to the reading task; an empty chunk is the end.
struct StdinChunk {
    std::string bytes;
    int error = 0;
};

struct StdinSource {
    core::runtime::Receiver<StdinChunk> rx;
    std::string left;
    std::size_t left_at = 0;
    bool ended = false;
};

void stdin_thread(int fd, Sender<StdinChunk> tx) {
    std::string buf(8192, '\0');
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            tx.send(StdinChunk{{}, errno});
            return;
        }
        if (n == 0) {
            tx.send(StdinChunk{});
            return;
        }
        if (!tx.send(StdinChunk{buf.substr(0, static_cast<std::size_t>(n)), 0})) return;
    }
}

core::Task<std::expected<std::size_t, std::error_code>> read_stdin_some(std::shared_ptr<StdinSource> source,
                                                                        std::span<char> buf) {
    if (source->left_at >= source->left.size() && !source->ended) {
        auto next = source->rx.receive();
        std::optional<StdinChunk> chunk = co_await std::move(next);
        if (!chunk) {
            source->ended = true;
        } else if (chunk->error) {
            co_return std::unexpected(std::error_code(chunk->error, std::generic_category()));
        } else if (chunk->bytes.empty()) {
            source->ended = true;
        } else {
            source->left = std::move(chunk->bytes);
            source->left_at = 0;
        }
    }
    if (source->ended && source->left_at >= source->left.size()) co_return std::size_t{0};
    const std::size_t n = std::min(buf.size(), source->left.size() - source->left_at);
    std::memcpy(buf.data(), source->left.data() + source->left_at, n);
    source->left_at += n;
    co_return n;
}

ReadSome stdin_reader(std::shared_ptr<StdinSource> source) {
    return [source](std::span<char> buf) { return read_stdin_some(source, buf); };
}

// A pipe or a socket (what an MCP client starts us with) is read on the relay's own thread, so a
// message costs no hand-over between threads. The descriptor is released, never closed, at the end.
struct StdinDescriptor {
    asio::posix::stream_descriptor stream;
    StdinDescriptor(const asio::any_io_executor& executor, int fd) : stream(executor, fd) {}
    StdinDescriptor(const StdinDescriptor&) = delete;
    StdinDescriptor& operator=(const StdinDescriptor&) = delete;
    ~StdinDescriptor() { stream.release(); }
};

bool pollable(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

core::Task<std::expected<std::size_t, std::error_code>> read_descriptor_some(std::shared_ptr<StdinDescriptor> in,
                                                                             std::span<char> buf) {
    auto [ec, n] =
        co_await in->stream.async_read_some(asio::buffer(buf.data(), buf.size()), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return std::unexpected(std::error_code(ec));
    co_return n;
}

ReadSome descriptor_reader(std::shared_ptr<StdinDescriptor> in) {
    return [in](std::span<char> buf) { return read_descriptor_some(in, buf); };
}

core::Task<void> stdout_writer(int fd, core::runtime::Receiver<std::string> rx, CancelToken done) {
    for (;;) {
        auto next = rx.receive();
        std::optional<std::string> text = co_await std::move(next);
        if (!text) break;
        text->push_back('\n');
        std::size_t at = 0;
        bool failed = false;
        while (at < text->size()) {
            const ssize_t n = ::write(fd, text->data() + at, text->size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        if (failed) break;
    }
    done.cancel();
}

core::Task<std::expected<void, std::string>> bridge_main(std::shared_ptr<Bridge> bridge,
                                                         core::runtime::Receiver<std::string> out_rx) {
    auto executor = co_await asio::this_coro::executor;
    CancelToken writer_done;
    asio::co_spawn(executor, stdout_writer(bridge->options.stdout_fd, std::move(out_rx), writer_done), asio::detached);

    std::shared_ptr<StdinDescriptor> stdin_descriptor;
    ReadSome read_stdin;
    if (pollable(bridge->options.stdin_fd)) {
        stdin_descriptor = std::make_shared<StdinDescriptor>(executor, bridge->options.stdin_fd);
        read_stdin = descriptor_reader(stdin_descriptor);
    } else {
        auto stdin_channel = core::runtime::make_channel<StdinChunk>();
        auto source = std::make_shared<StdinSource>();
        source->rx = std::move(stdin_channel.receiver);
        std::thread(stdin_thread, bridge->options.stdin_fd, std::move(stdin_channel.sender)).detach();
        read_stdin = stdin_reader(source);
    }
    LineReader reader(std::move(read_stdin));

    std::optional<std::string> failure;
    for (;;) {
        auto reading = read_message_line(reader, MESSAGE_LINE_LIMIT);
        LineRead got = co_await std::move(reading);
        if (auto* text = std::get_if<LineRead::Text>(&got)) {
            ParsedLine parsed = parse_line(text->text);
            if (parsed.error_reply) bridge->out.send(*parsed.error_reply);
            if (!parsed.value) continue;
            if (parsed.value->is_array()) {
                for (const auto& element : *parsed.value) handle_message(bridge, element, executor);
            } else {
                handle_message(bridge, *parsed.value, executor);
            }
        } else if (auto* invalid = std::get_if<LineRead::Invalid>(&got)) {
            bridge->out.send(rpc_error(nullptr, code_parse_error, invalid->reason));
        } else if (std::holds_alternative<LineRead::Closed>(got)) {
            break;
        } else {
            failure = std::get<LineRead::Failed>(got).error.message();
            break;
        }
    }
    if (failure) co_return std::unexpected(*failure);
    // While a call holds the lock (it is connecting, or starting the program), nothing is stopped
    // here: the end of the process stops what is left (`run_bridge`).
    if (bridge->backend_lock.try_acquire()) {
        if (bridge->backend) stop_backend(*bridge->backend);
        bridge->backend_lock.release();
    }
    bridge.reset();
    asio::steady_timer timer(executor, stdout_drain_timeout);
    auto drained = writer_done.wait();
    auto expired = timer.async_wait(use_tuple);
    co_await (std::move(drained) || std::move(expired));
    co_return std::expected<void, std::string>{};
}

}  // namespace

Json initialize_result(const Json& requested) {
    static constexpr const char* versions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    std::string chosen = versions[0];
    if (requested.is_string()) {
        for (const char* v : versions)
            if (requested.get_ref<const std::string&>() == v) chosen = v;
    }
    Json r = Json::object();
    r["protocolVersion"] = chosen;
    Json caps = Json::object();
    caps["tools"] = Json{{"listChanged", false}};
    caps["prompts"] = Json{{"listChanged", false}};
    r["capabilities"] = std::move(caps);
    Json info = Json::object();
    info["name"] = "tavrel";
    info["title"] = "Tavrel";
    info["version"] = tavrel::version;
    r["serverInfo"] = std::move(info);
    r["instructions"] = instructions;
    return r;
}

std::expected<void, std::string> start_desktop_program(const std::optional<std::filesystem::path>& app) {
    std::filesystem::path program;
    if (app) {
        program = *app;
    } else {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || !self.has_parent_path()) return std::unexpected(std::string("no folder"));
        const auto folder = self.parent_path();
        program = folder / "tavrel-desktop";
        if (!std::filesystem::is_regular_file(program, ec))
            return std::unexpected(fmt::format("the Tavrel app is not in {}", folder.string()));
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // The app outlives this bridge: none of the bridge's descriptors (its socket to a running app,
    // pipes) may stay open in it.
    const int closing = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = closing != 0 ? closing : posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return std::unexpected(std::generic_category().message(rc));
    // The bridge goes on while the app runs, and reaps it whenever it ends: a thread of its own
    // waits for it, so an app that exits before the bridge does not stay behind as a zombie.
    try {
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the app still runs, and is reaped when the bridge exits.
    }
    return {};
}

std::expected<void, std::string> run_bridge(BridgeOptions options) {
    // The relay's tasks all run on one strand, so a second thread only handed every message from
    // one thread to the other (about five context switches per message instead of three). Tool
    // calls of headless agents keep threads of their own. Each runtime may still hold work that
    // reaches into the other when the relay ends: a tool call's last hold on the channel of
    // answers wakes the relay's writer, and a call still waiting for the program (or a read
    // error's end) leaves a headless backend running whose stop wakes its calls on the tools'
    // threads. So the relay stops first; then, with nothing of it running, the backend it left is
    // stopped while the tools' runtime still runs; then the tools' runtime stops. What is left in
    // one only queues on the other, and the tools' runtime goes first.
    core::Runtime runtime(1, 1);
    core::Runtime tools(2, 1);
    auto bridge = std::make_shared<Bridge>();
    const std::weak_ptr<Bridge> left = bridge;
    bridge->tool_executor = tools.io().get_executor();
    bridge->catalog = options.catalog ? options.catalog : std::make_shared<const AgentCore>(fallback_agent_core());
    bridge->options = std::move(options);
    auto channel = core::runtime::make_channel<std::string>();
    bridge->out = std::move(channel.sender);
    auto done = asio::co_spawn(core::runtime::fresh_strand(runtime.io()),
                               bridge_main(std::move(bridge), std::move(channel.receiver)), asio::use_future);
    std::expected<void, std::string> result;
    try {
        result = done.get();
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    }
    runtime.stop();
    if (auto still = left.lock(); still && still->backend) stop_backend(*still->backend);
    tools.stop();
    return result;
}

}  // namespace tavrel::mcp
