#pragma once
// A fresh strand (as `fresh_strand` gives) whose queued work continues the work of whoever queued
// it. A hand-off to it from a thread that runs the same io_context (a channel waking the task
// waiting on it, a strand going on with its next handler) is queued on that thread and runs there
// as soon as the current handler returns, instead of waking another thread of the context to run
// it. A connection and its owner that both run on such strands keep one message on one thread
// from the read that brought it to the write of the answer. A hand-off from any other thread
// wakes a thread of the context as before.
//
// The work queued that way waits for the current handler to return, so a handler must not block
// on work it hands to such a strand (it never should on an io thread anyway).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>

#include <type_traits>

#include "core/runtime/strand.hpp"

namespace tavrel::core::runtime {

namespace chained_detail {
using io_executor = boost::asio::io_context::executor_type;
// The io_context's executor whose posts are continuations of the posting handler.
using chained_io_executor = std::decay_t<decltype(boost::asio::prefer(
    std::declval<io_executor>(), boost::asio::execution::relationship.continuation))>;

inline chained_io_executor chained(const io_executor& io) {
    return boost::asio::prefer(io, boost::asio::execution::relationship.continuation);
}
}  // namespace chained_detail

inline boost::asio::any_io_executor chained_strand(boost::asio::io_context& io) {
    return boost::asio::make_strand(chained_detail::chained(io.get_executor()));
}

// A new chained strand over the io_context behind `executor` (a plain or chained strand of it, or
// its own executor); other executors get a plain fresh strand.
inline boost::asio::any_io_executor chained_strand(const boost::asio::any_io_executor& executor) {
    namespace asio = boost::asio;
    using chained_detail::chained;
    using chained_detail::chained_io_executor;
    using chained_detail::io_executor;
    if (const auto* io = executor.target<io_executor>()) return asio::make_strand(chained(*io));
    if (const auto* strand = executor.target<asio::strand<io_executor>>())
        return asio::make_strand(chained(strand->get_inner_executor()));
    if (const auto* io = executor.target<chained_io_executor>()) return asio::make_strand(*io);
    if (const auto* strand = executor.target<asio::strand<chained_io_executor>>())
        return asio::make_strand(strand->get_inner_executor());
    return fresh_strand(executor);
}

// A new strand that is not chained, over the io_context behind `executor` (chained or not): for
// work that should run beside whoever hands it over rather than after it on the same thread.
inline boost::asio::any_io_executor unchained_strand(const boost::asio::any_io_executor& executor) {
    namespace asio = boost::asio;
    using chained_detail::chained_io_executor;
    if (const auto* io = executor.target<chained_io_executor>()) return asio::make_strand(io->context().get_executor());
    if (const auto* strand = executor.target<asio::strand<chained_io_executor>>())
        return asio::make_strand(strand->get_inner_executor().context().get_executor());
    return fresh_strand(executor);
}

}  // namespace tavrel::core::runtime
