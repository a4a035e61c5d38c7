#pragma once
// Runs blocking work on the runtime's blocking pool from a coroutine and resumes with its result
// on the coroutine's own executor.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>

#include "core/task.hpp"

namespace tavrel::core {

namespace detail {
template <class F>
Task<std::invoke_result_t<F>> run_here(F f) {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        f();
        co_return;
    } else {
        co_return f();
    }
}
}  // namespace detail

template <class F>
Task<std::invoke_result_t<F>> offload(boost::asio::thread_pool& pool, F f) {
    co_return co_await boost::asio::co_spawn(pool.get_executor(), detail::run_here(std::move(f)),
                                             boost::asio::use_awaitable);
}

}  // namespace tavrel::core
