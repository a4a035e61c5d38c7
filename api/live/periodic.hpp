#pragma once
// Periodic senders: a detached task that renders a saved message afresh and queues it on its
// connection every interval (the first at once; a late tick delays the ones after it, no burst of
// catch-up sends), until its token is cancelled or a conversion or send fails, which it reports
// as the connection's error event "Stopped sending {} every {}: {}".
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "api/live/registry.hpp"
#include "core/runtime/cancel.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/connection_options_messages.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::live {

// The ticks of an interval: `next` gives the time of the tick after one that fired at `fired`.
struct IntervalTicks {
    std::chrono::steady_clock::time_point scheduled;  // when the tick that fired was due
    std::chrono::milliseconds interval;
    // A tick that fired late counts the following ones from the time it fired.
    std::chrono::steady_clock::time_point next(std::chrono::steady_clock::time_point fired) {
        scheduled = (fired > scheduled ? fired : scheduled) + interval;
        return scheduled;
    }
};

void start_periodic_ws_send(boost::asio::any_io_executor ex, std::shared_ptr<session::Core> api, std::string conn_id,
                            std::uint64_t generation, workspace::SavedMessage message,
                            std::chrono::milliseconds interval, CancelToken token);

void start_periodic_socket_send(boost::asio::any_io_executor ex, std::shared_ptr<session::Core> api,
                                std::string conn_id, workspace::RequestKind kind, std::uint64_t generation,
                                workspace::SavedMessage message, std::chrono::milliseconds interval, CancelToken token);

// A periodic sender of another kind of connection: `send` queues one rendering of the message
// (the error text when it could not), `report` shows the error that stopped the sender.
void start_periodic_send(boost::asio::any_io_executor ex, std::shared_ptr<session::Core> api,
                         workspace::SavedMessage message, std::chrono::milliseconds interval, CancelToken token,
                         std::function<std::optional<std::string>(session::Core&)> send,
                         std::function<void(session::Core&, std::string)> report);

// "Stopped sending {} every {}: {}" ("the message" for a message without a name).
std::string stopped_sending_text(const workspace::SavedMessage& message, std::chrono::milliseconds interval,
                                 std::string_view why);

}  // namespace tavrel::api::live
