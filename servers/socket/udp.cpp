// The UDP mock: one task around one socket. Each source address is a client of the peer table;
// datagrams are answered by the server's mode, rule replies with a delay go out from tasks of
// their own (at most 1000 waiting), and the user's sends reach one client or all.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <atomic>

#include "servers/core/limits.hpp"
#include "servers/http/wire.hpp"
#include "servers/socket/peers.hpp"
#include "servers/socket/rules.hpp"
#include "servers/socket/serve.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::servers::socket {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::use_tuple;
using udp = asio::ip::udp;

namespace {

constexpr std::size_t udp_receive_buffer = 65'536;
constexpr std::size_t largest_datagram = 65'507;
constexpr std::size_t delayed_replies_waiting = 1000;
constexpr std::chrono::seconds sweep_every{15};

std::optional<udp::endpoint> endpoint_of(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) return std::nullopt;
    return udp::endpoint(address, static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1))));
}

// One datagram to a client; the failure text is logged and returned.
core::Task<std::expected<void, std::string>> send_datagram(std::shared_ptr<udp::socket> socket, ServerEvents events,
                                                           std::string address, std::uint64_t conn, std::string bytes) {
    if (bytes.size() > largest_datagram) {
        auto text = fmt::format("The message is {} bytes; a UDP datagram holds at most {} bytes", bytes.size(),
                                largest_datagram);
        events.error(conn, address, text);
        co_return std::unexpected(std::move(text));
    }
    auto target = endpoint_of(address);
    boost::system::error_code ec = asio::error::address_family_not_supported;
    if (target) std::tie(ec, std::ignore) = co_await socket->async_send_to(asio::buffer(bytes), *target, use_tuple);
    if (ec) {
        auto text = fmt::format("Could not send to {}: {}", address, ec.message());
        events.error(conn, address, text);
        co_return std::unexpected(std::move(text));
    }
    events.data(conn, address, TrafficDirection::out, bytes, "");
    co_return std::expected<void, std::string>{};
}

core::Task<void> delayed_datagram_reply(std::shared_ptr<udp::socket> socket, ServerEvents events, std::string address,
                                        std::uint64_t conn, std::string bytes, std::chrono::milliseconds delay,
                                        StopToken stop, std::shared_ptr<std::atomic<std::size_t>> waiting) {
    if (co_await sleep_unless(delay, stop, stop) == 0)
        co_await send_datagram(socket, events, std::move(address), conn, std::move(bytes));
    waiting->fetch_sub(1);
}

bool ignored_receive_error(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::host_unreachable || ec == asio::error::network_unreachable;
}

struct Received {
    boost::system::error_code ec;
    std::string bytes;
    udp::endpoint from;
};

struct DatagramInbox {
    std::shared_ptr<core::runtime::Doorbell> wake = std::make_shared<core::runtime::Doorbell>();
    core::runtime::Doorbell taken;
    std::optional<Received> received;
    bool finished = false;
};

core::Task<void> receive_datagrams(std::shared_ptr<udp::socket> socket, std::shared_ptr<DatagramInbox> r) {
    std::vector<char> buffer(udp_receive_buffer);
    while (!r->finished) {
        udp::endpoint from;
        auto [ec, n] = co_await socket->async_receive_from(asio::buffer(buffer), from, use_tuple);
        if (r->finished) co_return;
        r->received = Received{ec, std::string(buffer.data(), ec ? 0 : n), from};
        r->wake->ring();
        while (r->received && !r->finished) co_await r->taken.wait();
    }
}

class UdpServer {
public:
    UdpServer(std::shared_ptr<udp::socket> socket, ServerEvents events, std::shared_ptr<DefinitionChannel> definition,
              std::shared_ptr<core::runtime::Receiver<UdpCommand>> commands, StopToken stop)
        : socket_(std::move(socket)),
          events_(events),
          definition_(std::move(definition)),
          commands_(std::move(commands)),
          stop_(std::move(stop)),
          peers_(events) {}

    core::Task<void> run() {
        take_definition(true);
        auto receiver = std::make_shared<DatagramInbox>();
        std::stop_callback on_stop(stop_.token(), [w = receiver->wake] { w->ring(); });
        StopToken watch_end;
        const auto ex = co_await asio::this_coro::executor;
        asio::co_spawn(ex, ring_on_definition(definition_, receiver->wake, watch_end), asio::detached);
        asio::co_spawn(ex, receive_datagrams(socket_, receiver), asio::detached);
        commands_->stop_when(stop_.token());
        auto next_sweep = std::chrono::steady_clock::now();
        bool commands_open = true;
        while (!stop_.cancelled()) {
            bool handled = false;
            for (std::size_t look = 0, first = first_look(4); look < 4; ++look) {
                const auto source = (first + look) % 4;
                switch (source) {
                    case 0:
                        if (!receiver->received) break;
                        handled = true;
                        {
                            auto got = std::move(*receiver->received);
                            receiver->received.reset();
                            receiver->taken.ring();
                            co_await datagram(std::move(got));
                        }
                        break;
                    case 1: {
                        if (!commands_open) break;
                        std::optional<UdpCommand> cmd;
                        const auto poll = commands_->try_receive(cmd);
                        if (poll == core::runtime::Receiver<UdpCommand>::Poll::closed) commands_open = false;
                        if (!cmd) break;
                        handled = true;
                        co_await command(std::move(*cmd));
                        break;
                    }
                    case 2:
                        if (definition_->version() == seen_) break;
                        handled = true;
                        take_definition(false);
                        break;
                    default:
                        if (std::chrono::steady_clock::now() < next_sweep) break;
                        handled = true;
                        forget_idle_peers(peers_);
                        next_sweep = std::chrono::steady_clock::now() + sweep_every;
                        break;
                }
                if (handled) break;
            }
            if (handled || stop_.cancelled()) continue;
            if (commands_open) co_await (wait_bell(*receiver->wake, next_sweep) || commands_->wait_ready());
            else co_await wait_bell(*receiver->wake, next_sweep);
        }
        watch_end.cancel();
        receiver->finished = true;
        receiver->taken.ring();
        boost::system::error_code ignored;
        socket_->cancel(ignored);
        peers_.forget_all("server stopped");
    }

private:
    void take_definition(bool first) {
        seen_ = definition_->version();
        auto next = definition_->current();
        const auto& now = next->server.socket;
        if (first || !reply_rules_equal(now.rules, def_->server.socket.rules) ||
            now.encoding != def_->server.socket.encoding) {
            rules_ = note_rule_warnings(now, events_);
        }
        def_ = std::move(next);
    }

    core::Task<void> datagram(Received got) {
        if (got.ec) {
            if (ignored_receive_error(got.ec) || got.ec == asio::error::operation_aborted) co_return;
            events_.error(std::nullopt, std::nullopt, "Receive failed: " + got.ec.message());
            co_await sleep_unless(limits::accept_failure_pause, stop_, stop_);
            co_return;
        }
        if (definition_->version() != seen_) take_definition(false);
        const auto address = endpoint_text(got.from.address(), got.from.port());
        const auto conn = touch_peer(peers_, address);
        events_.data(conn, address, TrafficDirection::in, got.bytes, "");
        const auto& config = def_->server.socket;
        switch (config.mode) {
            case workspace::ReplyMode::manual:
            case workspace::ReplyMode::discard: co_return;
            case workspace::ReplyMode::echo:
                co_await send_datagram(socket_, events_, address, conn, std::move(got.bytes));
                co_return;
            case workspace::ReplyMode::rules: break;
        }
        auto reply = find_reply_rule(rules_, got.bytes, def_->variables);
        if (!reply) co_return;
        if (reply->is_text) reply->payload += workspace::line_ending_bytes(config.line_ending);
        if (reply->delay_ms == 0) {
            co_await send_datagram(socket_, events_, address, conn, std::move(reply->payload));
            co_return;
        }
        if (waiting_->fetch_add(1) >= delayed_replies_waiting) {
            waiting_->fetch_sub(1);
            events_.error(conn, address, "Too many delayed replies waiting: this one was dropped");
            co_return;
        }
        asio::co_spawn(co_await asio::this_coro::executor,
                       delayed_datagram_reply(socket_, events_, address, conn, std::move(reply->payload),
                                              limits::clamped_ms(reply->delay_ms), stop_, waiting_),
                       asio::detached);
    }

    core::Task<void> command(UdpCommand cmd) {
        if (cmd.close) {
            if (auto address = peers_.address_of(*cmd.conn)) forget_peer(peers_, *address, "forgotten by you");
            co_return;
        }
        auto payload = ServerMessage::payload_bytes(cmd.message);
        if (!payload) {
            if (cmd.reply) cmd.reply(std::unexpected(payload.error()));
            co_return;
        }
        if (payload->is_text)
            payload->bytes += workspace::line_ending_bytes(definition_->current()->server.socket.line_ending);
        std::vector<std::pair<std::string, std::uint64_t>> targets;
        if (cmd.conn) {
            auto address = peers_.address_of(*cmd.conn);
            if (!address) {
                if (cmd.reply) cmd.reply(std::unexpected(fmt::format("Client #{} is no longer known", *cmd.conn)));
                co_return;
            }
            targets.emplace_back(*address, *cmd.conn);
        } else {
            targets = peers_.clients();
            if (targets.empty()) {
                if (cmd.reply) cmd.reply(std::unexpected(std::string("No client has sent a datagram yet")));
                co_return;
            }
        }
        std::uint64_t sent = 0;
        std::string last_failure;
        for (const auto& [address, conn] : targets) {
            auto r = co_await send_datagram(socket_, events_, address, conn, payload->bytes);
            if (r) ++sent;
            else last_failure = r.error();
        }
        if (!cmd.reply) co_return;
        if (sent > 0) cmd.reply(sent);
        else cmd.reply(std::unexpected(last_failure));
    }

    std::shared_ptr<udp::socket> socket_;
    ServerEvents events_;
    std::shared_ptr<DefinitionChannel> definition_;
    std::shared_ptr<core::runtime::Receiver<UdpCommand>> commands_;
    StopToken stop_;
    UdpPeerTable peers_;
    DefinitionShare def_;
    std::uint64_t seen_ = 0;
    CompiledRules rules_;
    std::shared_ptr<std::atomic<std::size_t>> waiting_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace

core::Task<void> serve_udp(std::shared_ptr<udp::socket> socket, ServerEvents events,
                           std::shared_ptr<DefinitionChannel> definition,
                           std::shared_ptr<core::runtime::Receiver<UdpCommand>> commands, StopToken stop) {
    UdpServer server(std::move(socket), std::move(events), std::move(definition), std::move(commands), std::move(stop));
    co_await server.run();
}

}  // namespace tavrel::servers::socket
