#pragma once
// Blocking work of an rpc method (file and store access) on the blocking pool, awaited: its result,
// or "internal" with "Background task failed: " when the worker itself failed.
#include <boost/asio/thread_pool.hpp>

#include <memory>
#include <type_traits>

#include "api/api.hpp"
#include "api/send/state.hpp"
#include "core/runtime/offload.hpp"

namespace tavrel::api {

template <class R, class G>
core::Task<std::expected<R, ApiError>> blocking_call(boost::asio::thread_pool* pool, G g) {
    try {
        co_return co_await core::offload(*pool, std::move(g));
    } catch (const std::exception& e) {
        co_return std::unexpected(ApiError::background_failed(e.what()));
    }
}

// Runs `f` on the blocking pool. Not a coroutine itself: the work moves to the heap first, and
// only a shared handle to it enters coroutine frames, which may move their arguments bytewise.
template <class F>
core::Task<std::expected<std::invoke_result_t<F>, ApiError>> on_blocking(Api& api, F f) {
    auto work = std::make_shared<F>(std::move(f));
    return blocking_call<std::invoke_result_t<F>>(&api.send_state().blocking(), [work] { return (*work)(); });
}

}  // namespace tavrel::api
