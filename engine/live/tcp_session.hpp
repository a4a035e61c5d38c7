#pragma once
// The task of one open TCP connection (plain or TLS): received bytes are cut into messages by the
// request's framing, commands are framed and written one at a time in arrival order. Ends with
// exactly one Closed: "Closed by server", "Connection error: {}", the framer's refusal, "Send
// failed: {}" or, after the owner dropped its senders and the queued writes went out (at most
// 5 s), "Disconnected". A write that makes no progress for 60 s ends the connection.
#include <memory>

#include "core/task.hpp"
#include "engine/http/transport.hpp"
#include "engine/live/limits.hpp"
#include "engine/live/session.hpp"
#include "workspace/model/connection_options.hpp"

namespace tavrel::engine::live {

core::Task<void> run_tcp_connection(std::unique_ptr<http::TransportStream> stream, CommandReceiver commands,
                                    EventSender events, workspace::SocketOptions options, TcpLimits limits = {});

}  // namespace tavrel::engine::live
