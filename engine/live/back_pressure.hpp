#pragma once
// The wait of a session that reads faster than its owner takes events: it reads no more from its
// peer until the owner's queue has room again, or until `wake` rings (the session is ending).
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "core/runtime/channel.hpp"
#include "core/task.hpp"

namespace tavrel::engine::live {

template <class T>
core::Task<void> wait_for_room(const core::runtime::Sender<T>& events, core::runtime::Doorbell& wake) {
    using namespace boost::asio::experimental::awaitable_operators;
    if (events.has_room()) co_return;
    co_await (events.wait_room() || wake.wait());
}

}  // namespace tavrel::engine::live
