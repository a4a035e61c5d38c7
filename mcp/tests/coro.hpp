#pragma once
// Runs a task to its end on a small runtime of the test's own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/runtime/runtime.hpp"
#include "core/task.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::mcp::testkit {

template <class T>
T run_task(core::Runtime& rt, core::Task<T> task) {
    return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), std::move(task),
                                 boost::asio::use_future)
        .get();
}

}  // namespace tavrel::mcp::testkit
