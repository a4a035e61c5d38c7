#include "mcp/listener.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <tuple>
#include <variant>

#include "core/log/log.hpp"
#include "core/runtime/channel.hpp"
#include "mcp/exec.hpp"
#include "mcp/framing.hpp"
#include "mcp/hello.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/proof.hpp"
#include "core/runtime/chained_strand.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::mcp {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using core::runtime::CancelToken;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr auto WRITER_DRAIN_TIMEOUT = std::chrono::seconds(2);
constexpr const char* log_target = "agent_link";
constexpr const char* disconnected_reason = "The user disconnected this agent in Tavrel.";

struct ListenerState {
    std::shared_ptr<const AgentCore> core;
    std::string token;
    CancelToken shutdown;
    std::shared_ptr<const core::runtime::Clock> clock;
    std::function<asio::any_io_executor()> lanes;

    // The connections still in their hello, oldest first, each with the token that drops it.
    struct Unproven {
        std::uint64_t id;
        CancelToken drop;
    };
    std::mutex unproven_mutex;
    std::deque<Unproven> unproven;
    std::uint64_t next_id = 0;

    // A place among the unproven for a new connection. When all `HELLO_PERMITS` places are taken,
    // the oldest of them is dropped: a client that connects and says nothing must not keep a
    // bridge that proves itself at once from getting in.
    std::pair<std::uint64_t, CancelToken> admit() {
        std::optional<CancelToken> dropped;
        std::pair<std::uint64_t, CancelToken> place{0, CancelToken{}};
        {
            std::lock_guard lock(unproven_mutex);
            if (unproven.size() >= HELLO_PERMITS) {
                dropped = unproven.front().drop;
                unproven.pop_front();
            }
            place.first = next_id++;
            unproven.push_back({place.first, place.second});
        }
        if (dropped) dropped->cancel();
        return place;
    }
    void leave(std::uint64_t id) {
        std::lock_guard lock(unproven_mutex);
        std::erase_if(unproven, [id](const Unproven& u) { return u.id == id; });
    }
};

// A connection's place among the unproven ones, given up once its hello is answered, at the
// latest when the connection's task ends.
class HelloPlace {
public:
    HelloPlace(std::shared_ptr<ListenerState> s, std::uint64_t id, CancelToken drop)
        : state_(std::move(s)), id_(id), drop_(std::move(drop)) {}
    ~HelloPlace() { release(); }
    HelloPlace(HelloPlace&& other) noexcept
        : state_(std::move(other.state_)), id_(other.id_), drop_(std::move(other.drop_)) {}
    HelloPlace(const HelloPlace&) = delete;
    HelloPlace& operator=(const HelloPlace&) = delete;
    HelloPlace& operator=(HelloPlace&&) = delete;
    // Raised when a newer connection took this one's place.
    const CancelToken& dropped() const { return drop_; }
    void release() {
        if (state_) state_->leave(id_);
        state_.reset();
    }

private:
    std::shared_ptr<ListenerState> state_;
    std::uint64_t id_;
    CancelToken drop_;
};

// A named coroutine taking its arguments by value: a capturing lambda that is itself a coroutine
// is one of the forms g++ 12 compiles wrongly (docs/internals/runtime.md).
core::Task<std::expected<std::size_t, std::error_code>> read_socket_some(std::shared_ptr<tcp::socket> socket,
                                                                         std::span<char> buf) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buf.data(), buf.size()), use_tuple);
    if (ec == asio::error::eof) co_return std::size_t{0};
    if (ec) co_return std::unexpected(std::error_code(ec));
    co_return n;
}

// The socket a connection's reader reads: the one of its hello, then the one on its lane.
struct SocketSlot {
    std::shared_ptr<tcp::socket> socket;
};

core::Task<std::expected<std::size_t, std::error_code>> read_slot_some(std::shared_ptr<SocketSlot> slot,
                                                                       std::span<char> buf) {
    auto reading = read_socket_some(slot->socket, buf);
    auto got = co_await std::move(reading);
    co_return got;
}

ReadSome socket_reader(std::shared_ptr<SocketSlot> slot) {
    return [slot](std::span<char> buf) { return read_slot_some(slot, buf); };
}

core::Task<std::expected<void, std::string>> write_line(std::shared_ptr<tcp::socket> socket, std::string text) {
    text.push_back('\n');
    auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(text), use_tuple);
    if (ec) co_return std::unexpected(ec.message());
    co_return std::expected<void, std::string>{};
}

core::Task<void> write_loop(std::shared_ptr<tcp::socket> socket, core::runtime::Receiver<std::string> rx,
                            CancelToken done) {
    for (;;) {
        auto next = rx.receive();
        std::optional<std::string> text = co_await std::move(next);
        if (!text) break;
        auto writing = write_line(socket, std::move(*text));
        auto written = co_await std::move(writing);
        if (!written) break;
    }
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_send, ignored);
    done.cancel();
}

// A random start among `n` waits raced at once: the one started first wins a tie, so no wait of
// the accept and message loops is always first.
std::size_t random_start(std::size_t n) {
    thread_local std::minstd_rand generator{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(generator);
}

struct HelloTimedOut {};
struct HelloDropped {};

// The hello line, or the time-out or the drop when it comes first.
core::Task<std::variant<LineRead, HelloTimedOut, HelloDropped>> read_hello_line(
    LineReader& reader, std::shared_ptr<const core::runtime::Clock> clock, CancelToken dropped) {
    auto line = reader.read_boxed(HELLO_LINE_LIMIT);
    auto expired = clock->wait_for(HELLO_TIMEOUT);
    auto drop = dropped.wait();
    auto won = co_await (std::move(line) || std::move(expired) || std::move(drop));
    if (won.index() == 1) co_return HelloTimedOut{};
    if (won.index() == 2) co_return HelloDropped{};
    co_return std::move(std::get<0>(won).line);
}

// The hello phase: the hello's client name when accepted, none when refused (already answered)
// or dropped for a newer connection (closed unanswered), an error text when the connection ends
// without an answer.
core::Task<std::expected<std::optional<std::string>, std::string>> hello_phase(std::shared_ptr<tcp::socket> socket,
                                                                               LineReader& reader,
                                                                               std::shared_ptr<ListenerState> state,
                                                                               CancelToken dropped) {
    auto reading = read_hello_line(reader, state->clock, std::move(dropped));
    auto got = co_await std::move(reading);
    if (std::holds_alternative<HelloTimedOut>(got)) co_return std::unexpected(std::string("no hello"));
    if (std::holds_alternative<HelloDropped>(got)) {
        boost::system::error_code ignored;
        socket->close(ignored);
        co_return std::optional<std::string>{};
    }
    LineRead line = std::move(std::get<LineRead>(got));
    if (auto* failed = std::get_if<LineRead::Failed>(&line)) co_return std::unexpected(failed->error.message());
    if (std::holds_alternative<LineRead::Closed>(line)) co_return std::unexpected(std::string("closed before hello"));
    std::optional<AgentHello> hello;
    if (auto* text = std::get_if<LineRead::Text>(&line)) hello = parse_hello(text->text);
    if (!hello || !hello_proves_token(*hello, state->token)) {
        auto refusing = write_line(socket, std::string(hello_refused_line));
        co_await std::move(refusing);
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_send, ignored);
        co_return std::optional<std::string>{};
    }
    auto answering = write_line(socket, hello_accepted_line(agent_proof(state->token, app_role, hello->nonce)));
    auto answered = co_await std::move(answering);
    if (!answered) co_return std::unexpected(answered.error());
    co_return std::optional<std::string>(std::move(hello->client));
}

// What ended one wait of the message loop: a line from the agent (then `line`), the user's
// disconnect or the program's shutdown.
struct LoopEvent {
    enum Which { line_read, user_disconnected, stopping } which;
    std::optional<BoxedLine> line;
};

core::Task<LoopEvent> next_event(LineReader& reader, CancelToken session_cancel, CancelToken shutdown) {
    auto line = reader.read_boxed(MESSAGE_LINE_LIMIT);
    auto user = session_cancel.wait();
    auto stopping = shutdown.wait();
    const std::size_t start = random_start(3);
    if (start == 0) {
        auto won = co_await (std::move(line) || std::move(user) || std::move(stopping));
        if (won.index() == 1) co_return LoopEvent{LoopEvent::user_disconnected, {}};
        if (won.index() == 2) co_return LoopEvent{LoopEvent::stopping, {}};
        co_return LoopEvent{LoopEvent::line_read, std::move(std::get<0>(won))};
    }
    if (start == 1) {
        auto won = co_await (std::move(user) || std::move(stopping) || std::move(line));
        if (won.index() == 0) co_return LoopEvent{LoopEvent::user_disconnected, {}};
        if (won.index() == 1) co_return LoopEvent{LoopEvent::stopping, {}};
        co_return LoopEvent{LoopEvent::line_read, std::move(std::get<2>(won))};
    }
    auto won = co_await (std::move(stopping) || std::move(line) || std::move(user));
    if (won.index() == 0) co_return LoopEvent{LoopEvent::stopping, {}};
    if (won.index() == 2) co_return LoopEvent{LoopEvent::user_disconnected, {}};
    co_return LoopEvent{LoopEvent::line_read, std::move(std::get<1>(won))};
}

// The connection after its hello, on its lane: the session, its executor and its writer.
core::Task<std::expected<void, std::string>> serve_session(std::shared_ptr<SocketSlot> slot,
                                                           std::shared_ptr<LineReader> lines,
                                                           std::shared_ptr<ListenerState> state, std::string client) {
    auto executor = co_await asio::this_coro::executor;
    const std::shared_ptr<tcp::socket> socket = slot->socket;
    LineReader& reader = *lines;

    auto channel = core::runtime::make_channel<std::string>();
    CancelToken writer_done;
    asio::co_spawn(executor, write_loop(socket, std::move(channel.receiver), writer_done), asio::detached);
    AgentSessionRef session = state->core->register_session(client);
    auto exec = std::make_unique<McpExec>(state->core, session, channel.sender, executor);
    const CancelToken session_cancel = session.cancel;
    const CancelToken shutdown = state->shutdown;

    std::optional<std::string> failure;
    for (;;) {
        auto waiting = next_event(reader, session_cancel, shutdown);
        LoopEvent event = co_await std::move(waiting);
        if (event.which == LoopEvent::user_disconnected) {
            channel.sender.send(
                rpc_notification("notifications/tavrel/disconnected", Json{{"reason", disconnected_reason}}));
            break;
        }
        if (event.which == LoopEvent::stopping) break;
        LineRead got = std::move(event.line->line);
        if (auto* text = std::get_if<LineRead::Text>(&got)) {
            ParsedLine parsed = parse_line(text->text);
            if (parsed.error_reply) channel.sender.send(*parsed.error_reply);
            if (!parsed.value) continue;
            if (parsed.value->is_array()) {
                for (const auto& element : *parsed.value) exec->dispatch(element);
            } else {
                exec->dispatch(*parsed.value);
            }
        } else if (auto* invalid = std::get_if<LineRead::Invalid>(&got)) {
            channel.sender.send(rpc_error(nullptr, code_parse_error, invalid->reason));
        } else if (std::holds_alternative<LineRead::Closed>(got)) {
            break;
        } else {
            failure = std::get<LineRead::Failed>(got).error.message();
            break;
        }
    }
    exec.reset();  // cancels the running calls and unregisters the session
    channel.sender.reset();
    if (failure) co_return std::unexpected(*failure);
    asio::steady_timer timer(executor, WRITER_DRAIN_TIMEOUT);
    auto drained = writer_done.wait();
    auto expired = timer.async_wait(use_tuple);
    co_await (std::move(drained) || std::move(expired));
    co_return std::expected<void, std::string>{};
}

core::Task<void> session_task(std::shared_ptr<SocketSlot> slot, std::shared_ptr<LineReader> lines,
                              std::shared_ptr<ListenerState> state, std::string client) {
    auto serving = serve_session(std::move(slot), std::move(lines), std::move(state), std::move(client));
    auto ended = co_await std::move(serving);
    if (!ended) core::log::debug(log_target, "agent connection ended: " + ended.error());
}

// The socket, moved onto `lane`: its descriptor taken from the listener's context.
std::expected<std::shared_ptr<tcp::socket>, std::string> move_to_lane(tcp::socket& socket,
                                                                      const asio::any_io_executor& lane) {
    boost::system::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) return std::unexpected(ec.message());
    const auto native = socket.release(ec);
    if (ec) return std::unexpected(ec.message());
    auto moved = std::make_shared<tcp::socket>(lane);
    moved->assign(protocol, native, ec);
    if (ec) {
        ::close(native);
        return std::unexpected(ec.message());
    }
    return moved;
}

// A connection from its accept to its hello's answer, on the listener's own context: however
// many connections come and say nothing, or half a hello, none of their work lands on a lane,
// where the sessions that have proved themselves run. An accepted hello moves the connection
// onto its lane.
core::Task<void> connection_task(std::shared_ptr<tcp::socket> socket, std::shared_ptr<ListenerState> state,
                                 HelloPlace place) {
    boost::system::error_code ignored;
    socket->set_option(tcp::no_delay(true), ignored);
    auto slot = std::make_shared<SocketSlot>(SocketSlot{socket});
    auto reader = std::make_shared<LineReader>(socket_reader(slot));

    auto greeting = hello_phase(socket, *reader, state, place.dropped());
    auto hello = co_await std::move(greeting);
    place.release();
    if (!hello) {
        core::log::debug(log_target, "agent connection ended: " + hello.error());
        co_return;
    }
    if (!*hello) co_return;
    asio::any_io_executor lane = socket->get_executor();
    if (state->lanes) {
        lane = state->lanes();
        auto moved = move_to_lane(*socket, lane);
        if (!moved) {
            core::log::debug(log_target, "agent connection ended: " + moved.error());
            co_return;
        }
        slot->socket = std::move(*moved);
    }
    asio::co_spawn(core::runtime::chained_strand(lane),
                   session_task(std::move(slot), std::move(reader), std::move(state), std::move(**hello)),
                   asio::detached);
}

using Accepted = std::tuple<boost::system::error_code, tcp::socket>;

// The next accepted connection (or the accept's error), its socket on `lane`; none once the
// shutdown has come.
core::Task<std::optional<Accepted>> next_connection(std::shared_ptr<tcp::acceptor> acceptor, CancelToken shutdown) {
    auto accepting = acceptor->async_accept(use_tuple);
    auto stopping = shutdown.wait();
    if (random_start(2) == 0) {
        auto won = co_await (std::move(accepting) || std::move(stopping));
        if (won.index() == 1) co_return std::nullopt;
        co_return std::move(std::get<0>(won));
    }
    auto won = co_await (std::move(stopping) || std::move(accepting));
    if (won.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(won));
}

core::Task<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ListenerState> state) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        auto waiting = next_connection(acceptor, state->shutdown);
        std::optional<Accepted> accepted = co_await std::move(waiting);
        if (!accepted) break;
        auto& [ec, socket] = *accepted;
        if (ec) {
            core::log::warn(log_target, "agent connection failed: " + ec.message());
            asio::steady_timer pause(executor, std::chrono::milliseconds(100));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        auto [id, drop] = state->admit();
        HelloPlace place(state, id, std::move(drop));
        auto shared_socket = std::make_shared<tcp::socket>(std::move(socket));
        asio::co_spawn(core::runtime::chained_strand(shared_socket->get_executor()),
                       connection_task(shared_socket, state, std::move(place)), asio::detached);
    }
    boost::system::error_code ignored;
    acceptor->close(ignored);
}

}  // namespace

AgentListenerHandle::AgentListenerHandle(AgentFile file, std::filesystem::path data_dir, CancelToken shutdown)
    : file_(std::move(file)), data_dir_(std::move(data_dir)), shutdown_(std::move(shutdown)) {}

AgentListenerHandle::~AgentListenerHandle() { stop(); }

void AgentListenerHandle::stop() {
    if (stopped_) return;
    stopped_ = true;
    shutdown_.cancel();
    (void)remove_agent_file_if_ours(file_, data_dir_);
}

void AgentListenerHandle::withdraw() {
    if (!stopped_) (void)remove_agent_file_if_ours(file_, data_dir_);
}

std::expected<void, std::string> AgentListenerHandle::publish() {
    if (stopped_) return std::unexpected(std::string("the agent listener has stopped"));
    return write_agent_file(file_, data_dir_);
}

std::expected<std::unique_ptr<AgentListenerHandle>, std::string> start_agent_listener(
    std::shared_ptr<const AgentCore> core, std::filesystem::path data_dir, asio::any_io_executor executor,
    ListenerOptions options) {
    auto acceptor = std::make_shared<tcp::acceptor>(executor);
    boost::system::error_code ec;
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), 0);
    acceptor->open(where.protocol(), ec);
    if (!ec) acceptor->bind(where, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("127.0.0.1: " + ec.message());
    const auto port = acceptor->local_endpoint(ec).port();
    if (ec) return std::unexpected("127.0.0.1: " + ec.message());
    AgentFile file{port, make_link_token(), static_cast<std::uint32_t>(::getpid())};
    if (auto written = write_agent_file(file, data_dir); !written) {
        acceptor->close(ec);
        return std::unexpected(written.error());
    }
    auto state = std::make_shared<ListenerState>();
    state->core = std::move(core);
    state->token = file.token;
    state->clock = std::move(options.clock);
    state->lanes = std::move(options.lanes);
    asio::co_spawn(core::runtime::fresh_strand(executor), accept_loop(acceptor, state), asio::detached);
    core::log::info(log_target, fmt::format("listening for AI agents on 127.0.0.1:{}", port));
    return std::make_unique<AgentListenerHandle>(std::move(file), std::move(data_dir), state->shutdown);
}

}  // namespace tavrel::mcp
