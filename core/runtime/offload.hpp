#pragma once
// Runs blocking work on a blocking pool from a coroutine and resumes with its result on the
// coroutine's own executor.
//
// The pool may outlive the I/O context of the coroutine (a program-wide pool of a library, torn
// down at exit after the runtime that used it): once the result is handed over, the pool thread
// never touches that context again. The handover is a single post to the context's plain
// executor; the coroutine's own executor (a strand, whose copies share its state, and the work
// count it keeps) travels with the result and is dropped on the context's side.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/task.hpp"

namespace tavrel::core {

namespace detail {

// The plain executor of the context behind `home` when it is an I/O context or a pool (or a
// strand over one): a copy holds no reference to anything in that context, so a thread outside
// it may drop one at any time. Otherwise an untracked copy of `home` itself.
inline boost::asio::any_io_executor context_door(const boost::asio::any_io_executor& home) {
    namespace asio = boost::asio;
    using io_executor = asio::io_context::executor_type;
    using io_tracked =
        std::decay_t<decltype(asio::require(std::declval<io_executor>(), asio::execution::outstanding_work.tracked))>;
    using pool_executor = asio::thread_pool::executor_type;
    using pool_tracked =
        std::decay_t<decltype(asio::require(std::declval<pool_executor>(), asio::execution::outstanding_work.tracked))>;
    auto plain = [](const auto& e) -> asio::any_io_executor {
        return asio::require(e, asio::execution::outstanding_work.untracked);
    };
    if (const auto* e = home.target<io_executor>()) return *e;
    if (const auto* e = home.target<io_tracked>()) return plain(*e);
    if (const auto* s = home.target<asio::strand<io_executor>>()) return s->get_inner_executor();
    if (const auto* s = home.target<asio::strand<io_tracked>>()) return plain(s->get_inner_executor());
    if (const auto* e = home.target<pool_executor>()) return *e;
    if (const auto* e = home.target<pool_tracked>()) return plain(*e);
    if (const auto* s = home.target<asio::strand<pool_executor>>()) return s->get_inner_executor();
    if (const auto* s = home.target<asio::strand<pool_tracked>>()) return plain(s->get_inner_executor());
    return asio::prefer(home, asio::execution::outstanding_work.untracked);
}

template <class R, class Executor>
struct OffloadInitiation {
    Executor where;

    template <class Handler, class F>
    void operator()(Handler handler, F f) const {
        namespace asio = boost::asio;
        asio::any_io_executor home =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::any_io_executor door = context_door(home);
        asio::post(where, [f = std::move(f), handler = std::move(handler), home = std::move(home), door]() mutable {
            std::exception_ptr failed;
            std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
            try {
                if constexpr (std::is_void_v<R>) {
                    f();
                    value.emplace(true);
                } else {
                    value.emplace(f());
                }
            } catch (...) {
                failed = std::current_exception();
            }
            // Everything that refers into the caller's context moves through the door; what stays
            // here is moved-from and lets go of nothing when it goes.
            // The post itself still touches the context after the result is queued (it wakes one
            // of its threads): the other side waits for `posting` before it resumes the caller,
            // so the caller cannot end the context while this thread is still inside the post.
            auto posting = std::make_shared<std::mutex>();
            std::unique_lock held(*posting);
            asio::post(door, [handler = std::move(handler), home = std::move(home), failed, value = std::move(value),
                              posting]() mutable {
                { std::lock_guard posted(*posting); }
                auto on_home = home;
                asio::dispatch(on_home, [handler = std::move(handler), home = std::move(home), failed,
                                         value = std::move(value)]() mutable {
                    auto keep = std::move(home);
                    if constexpr (std::is_void_v<R>) {
                        std::move(handler)(failed);
                    } else {
                        std::move(handler)(failed, std::move(value));
                    }
                });
            });
        });
    }
};

}  // namespace detail

// Runs `f` on `where` (a pool, or a strand over one).
template <class Executor, class F>
Task<std::invoke_result_t<F>> offload_on(Executor where, F f) {
    using R = std::invoke_result_t<F>;
    using Initiation = detail::OffloadInitiation<R, Executor>;
    // The operation is named before it is awaited: g++ 12 mishandles temporaries inside a
    // co_await expression, and the initiation holds the executor.
    if constexpr (std::is_void_v<R>) {
        auto operation = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(std::exception_ptr)>(
            Initiation{std::move(where)}, boost::asio::use_awaitable, std::move(f));
        co_await std::move(operation);
    } else {
        auto operation = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                     void(std::exception_ptr, std::optional<R>)>(
            Initiation{std::move(where)}, boost::asio::use_awaitable, std::move(f));
        std::optional<R> got = co_await std::move(operation);
        co_return std::move(*got);
    }
}

// A coroutine itself, never a plain forwarding function: callers pass lambdas made inside their
// own co_await expressions, and only a coroutine's frame takes them over safely (g++ 12 destroys
// such temporaries twice).
template <class F>
Task<std::invoke_result_t<F>> offload(boost::asio::thread_pool& pool, F f) {
    auto operation = offload_on(pool.get_executor(), std::move(f));
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
        co_await std::move(operation);
    } else {
        co_return co_await std::move(operation);
    }
}

}  // namespace tavrel::core
