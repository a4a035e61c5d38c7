#pragma once
// A strand of its own over the context behind an executor. A task that races work against a
// cancellation or a timer with the || operator must run on one: the operator's branches run on
// the task's executor and cancel each other through cancellation slots, and on the shared
// multi-threaded context a slot could be emitted on one thread while its operation installs or
// clears it on another. Spawning a root task on `fresh_strand` makes the task and everything it
// spawns on its own executor run one at a time, without queueing behind the strand of whoever
// spawned it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tavrel::core::runtime {

inline boost::asio::any_io_executor fresh_strand(const boost::asio::any_io_executor& executor) {
    namespace asio = boost::asio;
    using io_executor = asio::io_context::executor_type;
    using pool_executor = asio::thread_pool::executor_type;
    if (const auto* io = executor.target<io_executor>()) return asio::make_strand(*io);
    if (const auto* strand = executor.target<asio::strand<io_executor>>())
        return asio::make_strand(strand->get_inner_executor());
    if (const auto* pool = executor.target<pool_executor>()) return asio::make_strand(*pool);
    if (const auto* strand = executor.target<asio::strand<pool_executor>>())
        return asio::make_strand(strand->get_inner_executor());
    return asio::make_strand(executor);
}

inline boost::asio::any_io_executor fresh_strand(boost::asio::io_context& io) { return boost::asio::make_strand(io); }

}  // namespace tavrel::core::runtime
