#pragma once
// Blocking work of a command on the core's blocking pool: a worker that fails answers "internal".
#include <boost/asio/thread_pool.hpp>
#include <exception>
#include "core/expected.hpp"
#include <memory>
#include <type_traits>

#include "api/error.hpp"
#include "api/session/core.hpp"
#include "core/runtime/offload.hpp"
#include "core/task.hpp"

namespace tavrel::api::session {

template <class R, class G>
core::Task<std::expected<R, ApiError>> join_blocking_task(boost::asio::thread_pool* pool, G g) {
    try {
        co_return co_await core::offload(*pool, std::move(g));
    } catch (const std::exception& e) {
        co_return std::unexpected(ApiError::background_failed(e.what()));
    }
}

// Runs `f` on the blocking pool. Not a coroutine itself: the work moves to the heap first, and
// only a shared handle to it enters coroutine frames, which may move their arguments bytewise.
// Name the task before awaiting it (`auto t = on_blocking(api, [job] {...}); co_await std::move(t);`):
// g++ 12 destroys a lambda made inside a co_await expression twice, and a shared handle it
// captured then loses one reference too many (a use after free in the awaiting coroutine).
template <class F>
core::Task<std::expected<std::invoke_result_t<F>, ApiError>> on_blocking(Core& core, F f) {
    auto work = std::make_shared<F>(std::move(f));
    return join_blocking_task<std::invoke_result_t<F>>(&core.blocking_pool(), [work] { return (*work)(); });
}

}  // namespace tavrel::api::session
