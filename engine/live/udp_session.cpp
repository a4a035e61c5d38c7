// A UDP session: one bound, unconnected socket and one target. Each Text or Binary command leaves
// as one datagram to the target; every datagram that arrives, from any sender, is reported with
// its sender as peer. The socket asks the kernel for its ICMP errors (IP_RECVERR), so a target
// with nothing listening is reported although the socket stays unconnected.
#include "engine/live/udp_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "engine/http/transport_stream.hpp"
#include "core/log/log.hpp"
#include "core/runtime/chained_strand.hpp"
#include "engine/http/exchange.hpp"
#include "engine/live/limits.hpp"
#include "workspace/model/outgoing_payload.hpp"
#include "engine/live/open_socket.hpp"

namespace tavrel::engine::live {

void ask_for_port_errors(boost::asio::ip::udp::socket& socket, bool v6) {
#if defined(IP_RECVERR) && defined(IPV6_RECVERR)
    const int on = 1;
    if (v6) ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    else ::setsockopt(socket.native_handle(), IPPROTO_IP, IP_RECVERR, &on, sizeof on);
#else
    (void)socket;
    (void)v6;
#endif
}

void drain_error_queue(boost::asio::ip::udp::socket& socket) {
#ifdef MSG_ERRQUEUE
    char data[512];
    char control[512];
    for (int i = 0; i < 64; ++i) {
        iovec iov{data, sizeof data};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        if (::recvmsg(socket.native_handle(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
    }
#else
    (void)socket;
#endif
}

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using http::error_code;
using http::ErrorKind;
using http::fail;
using http::use_tuple;
using udp = asio::ip::udp;

std::string endpoint_text(const udp::endpoint& e) { return address_text(e.address().to_string(), e.port()); }

bool is_unreachable(const error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
           ec == asio::error::host_unreachable || ec == asio::error::network_unreachable;
}

std::string describe_udp_send_error(const error_code& ec, bool broadcast, std::string_view target) {
    if (ec == asio::error::access_denied && !broadcast)
        return fmt::format(
            "Could not send to {}: {}. Sending to a broadcast address needs \u201cAllow broadcast\u201d.", target,
            ec.message());
    if (is_unreachable(ec)) return fmt::format("Nothing is listening at {} (port unreachable)", target);
    return fmt::format("Could not send to {}: {}", target, ec.message());
}

core::Task<void> send_command(udp::socket& socket, const udp::endpoint& target, const std::string& target_text,
                              const workspace::SocketOutgoing& command, const EventSender& events,
                              const workspace::SocketOptions& options) {
    auto payload = outgoing_socket_payload(command);
    if (!payload) {
        events.send(SessionError{payload.error().message});
        co_return;
    }
    if (!*payload) {
        events.send(SessionError{"Not supported on a UDP connection"});
        co_return;
    }
    auto bytes = std::move((*payload)->bytes);
    if ((*payload)->text) bytes += workspace::line_ending_bytes(options.line_ending);
    if (bytes.size() > udp_max_datagram_bytes) {
        events.send(SessionError{fmt::format("The message is {} bytes; a UDP datagram holds at most {} bytes",
                                             bytes.size(), udp_max_datagram_bytes)});
        co_return;
    }
    auto [ec, n] = co_await socket.async_send_to(asio::buffer(bytes), target, use_tuple);
    if (ec) {
        drain_error_queue(socket);
        events.send(SessionError{describe_udp_send_error(ec, options.broadcast, target_text)});
        co_return;
    }
    SessionEvent sent = session_message(http::Framer::encode_payload(http::Direction::sent, bytes));
    set_peer(sent, target_text);
    events.send(std::move(sent));
}

core::Task<void> run_udp_session(udp::socket socket, udp::endpoint target, CommandReceiver commands, EventSender events,
                                 workspace::SocketOptions options) {
    const auto target_text = endpoint_text(target);
    std::vector<char> buffer(udp_receive_buffer_bytes);
    socket.non_blocking(true);
    bool dropping_logged = false;
    for (;;) {
        bool handled = false;
        for (auto source : core::runtime::random_order(2)) {
            if (source == 0) {
                std::optional<workspace::SocketOutgoing> command;
                const auto poll = commands.try_receive(command);
                if (poll == CommandReceiver::Poll::closed) {
                    events.send(SessionClosed{"Closed", true});
                    co_return;
                }
                if (poll == CommandReceiver::Poll::empty) continue;
                co_await send_command(socket, target, target_text, *command, events, options);
            } else {
                udp::endpoint from;
                error_code ec;
                const auto n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
                if (is_unreachable(ec)) {
                    drain_error_queue(socket);
                    events.send(
                        SessionError{fmt::format("Nothing is listening at {} (port unreachable)", target_text)});
                } else if (ec) {
                    events.send(SessionClosed{fmt::format("Receive failed: {}", ec.message()), false});
                    co_return;
                } else if (!events.has_room()) {
                    // The owner is far behind and UDP cannot hold the peer back: the datagram is
                    // dropped, as the network may drop any.
                    if (!std::exchange(dropping_logged, true))
                        core::log::warn("live", "UDP datagrams dropped: the application is not keeping up",
                                        {{"target", target_text}});
                } else {
                    SessionEvent got = session_message(
                        http::Framer::encode_payload(http::Direction::received, std::string_view(buffer.data(), n)));
                    set_peer(got, endpoint_text(from));
                    events.send(std::move(got));
                }
            }
            handled = true;
            break;
        }
        if (handled) continue;
        co_await (commands.wait_ready() || socket.async_wait(udp::socket::wait_read, use_tuple));
    }
}

}  // namespace

core::Task<Result<SocketSession>> open_udp_session(SocketOpenRequest request, http::ClientOptions options) {
    const auto start = std::chrono::steady_clock::now();
    static constexpr std::string_view allowed[] = {"udp"};
    auto address = parse_socket_address(request.url, "udp", allowed);
    if (!address) co_return std::unexpected(address.error());
    if (options.host_approval)
        if (auto ok = http::check_host_approval(*options.host_approval, address->host); !ok)
            co_return std::unexpected(ok.error());
    auto found = co_await http::resolve_addresses(address->host, address->port, options.connect_timeout);
    if (!found) co_return std::unexpected(found.error());
    const auto lookup = std::chrono::steady_clock::now() - start;
    auto chosen = found->front();
    for (const auto& e : *found)
        if (e.address().is_v4()) {
            chosen = e;
            break;
        }
    const udp::endpoint target(chosen.address(), chosen.port());

    udp::socket socket(co_await asio::this_coro::executor);
    error_code ec;
    const bool v6 = target.address().is_v6();
    socket.open(v6 ? udp::v6() : udp::v4(), ec);
    if (!ec) socket.bind(udp::endpoint(v6 ? udp::v6() : udp::v4(), 0), ec);
    if (ec) co_return fail(ErrorKind::io, fmt::format("Could not open a UDP socket: {}", ec.message()));
    if (request.socket.broadcast) {
        socket.set_option(udp::socket::broadcast(true), ec);
        if (ec) co_return fail(ErrorKind::io, fmt::format("Could not allow broadcast: {}", ec.message()));
    }
    ask_for_port_errors(socket, v6);

    SocketSession session;
    session.protocol = "UDP";
    session.remote_addr = endpoint_text(target);
    if (auto local = socket.local_endpoint(ec); !ec) session.local_addr = endpoint_text(local);
    session.timing.dns_ms = std::chrono::duration<double, std::milli>(lookup).count();
    session.timing.total_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto commands = core::runtime::make_channel<workspace::SocketOutgoing>();
    auto events = make_event_channel();
    commands.receiver.stop_when(request.stop);
    auto strand = core::runtime::chained_strand(co_await asio::this_coro::executor);
    asio::co_spawn(strand,
                   run_udp_session(std::move(socket), target, std::move(commands.receiver), std::move(events.sender),
                                   request.socket),
                   asio::detached);
    session.commands = std::move(commands.sender);
    session.events = std::move(events.receiver);
    co_return session;
}

}  // namespace tavrel::engine::live
