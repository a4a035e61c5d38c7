#pragma once
// `ProgressStore::with_progress` from a coroutine: the store's file work runs on the blocking
// pool, never on the runtime's threads.
#include <boost/asio/thread_pool.hpp>
#include <type_traits>
#include <utility>

#include "academy/progress_store.hpp"
#include "core/runtime/offload.hpp"
#include "core/task.hpp"

namespace tavrel::academy {

// `store` must outlive the task; `change` is moved into the pool's job.
template <class F>
core::Task<std::invoke_result_t<F&, Progress&>> with_progress_on(boost::asio::thread_pool& pool, ProgressStore& store,
                                                                 F change) {
    auto job = [&store, change = std::move(change)]() mutable { return store.with_progress(change); };
    auto task = core::offload(pool, std::move(job));
    co_return co_await std::move(task);
}

}  // namespace tavrel::academy
