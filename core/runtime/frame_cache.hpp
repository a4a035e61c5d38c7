#pragma once
// Coroutine frames kept for reuse by the thread that frees them. Asio's own recycling keeps two
// frames a thread and none over 1,020 bytes, so a road whose frames nest four deep and run larger
// than that (a load request's) asks malloc for every one of them. A coroutine whose promise is
// `ReusedFrame` takes its frame from its thread's lists instead: one list a size class of 64
// bytes up to `largest_kept_frame`, each holding at most `frames_kept_per_size` frames (larger
// frames, and frames freed past that, go back to malloc). A frame freed on another thread than it
// was taken on joins that thread's lists.
//
// A road opts in by the type of its coroutines' first parameter (a member function's object):
//   TAVREL_REUSED_FRAMES(ns::Connection&)
// at global scope, before the coroutines are defined, makes every `core::Task` coroutine whose
// first parameter is of that type take its frame here.
#include <boost/asio/awaitable.hpp>

#include <coroutine>
#include <cstddef>
#include <utility>

#include "core/task.hpp"

namespace tavrel::core::runtime {

inline constexpr std::size_t largest_kept_frame = 4096;
inline constexpr std::size_t frames_kept_per_size = 128;

// A frame of at least `size` bytes, aligned for any type `new` gives.
void* take_frame(std::size_t size);
// Gives back a frame `take_frame(size)` gave.
void give_frame(void* frame, std::size_t size) noexcept;
// The frames this thread keeps for reuse, in all sizes.
std::size_t frames_kept_here() noexcept;

// Asio's promise, its frame taken from the thread's lists.
template <class T>
struct ReusedFrame : boost::asio::detail::awaitable_frame<T, boost::asio::any_io_executor> {
    using Base = boost::asio::detail::awaitable_frame<T, boost::asio::any_io_executor>;

    static void* operator new(std::size_t size) { return take_frame(size); }
    static void operator delete(void* frame, std::size_t size) noexcept { give_frame(frame, size); }

    // An awaited task is handed this frame as Asio's own promise, which it is.
    template <class U>
    struct Awaited {
        Task<U> task;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<ReusedFrame> h) {
            task.await_suspend(std::coroutine_handle<Base>::from_promise(h.promise()));
        }
        U await_resume() { return task.await_resume(); }
    };
    using Base::await_transform;
    template <class U>
    Awaited<U> await_transform(Task<U> task) const {
        return {Base::await_transform(std::move(task))};
    }
};

}  // namespace tavrel::core::runtime

// Asio's own coroutine traits give `awaitable_frame`; these, which match more closely, the same
// promise with the frame's allocation changed and nothing else (same size, same alignment: the
// handle Asio makes from the promise finds the same frame).
#define TAVREL_REUSED_FRAMES(FIRST)                                                                                    \
    template <class T, class... Rest>                                                                                  \
    struct std::coroutine_traits<tavrel::core::Task<T>, FIRST, Rest...> {                                              \
        using promise_type = tavrel::core::runtime::ReusedFrame<T>;                                                    \
        using asio_promise = boost::asio::detail::awaitable_frame<T, boost::asio::any_io_executor>;                    \
        static_assert(sizeof(promise_type) == sizeof(asio_promise) && alignof(promise_type) == alignof(asio_promise)); \
    }
