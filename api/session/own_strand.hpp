#pragma once
// The strand a command's work runs on: the caller's own when it already runs on a strand (every
// rpc call and agent tool call starts on one of its own), else a fresh one over the caller's
// context. Work awaited on the caller's strand resumes it without a hand-off: a task spawned on a
// second strand starts and ends with a post to each, and on the shared multi-threaded context
// each post may wake another thread.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "core/runtime/chained_strand.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::session {

inline boost::asio::any_io_executor own_strand(const boost::asio::any_io_executor& executor) {
    namespace asio = boost::asio;
    if (executor.target<asio::strand<asio::io_context::executor_type>>() ||
        executor.target<asio::strand<core::runtime::chained_detail::chained_io_executor>>() ||
        executor.target<asio::strand<asio::any_io_executor>>())
        return executor;
    return core::runtime::fresh_strand(executor);
}

}  // namespace tavrel::api::session
