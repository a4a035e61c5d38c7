#include "core/runtime/channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <numeric>
#include <random>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tavrel::core::runtime {

namespace asio = boost::asio;
using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// Marks an io_context's bells as gone once its services shut down. Tearing a context down
// abandons the waits of its channels but leaves each channel believing a receiver waits; a ring
// from a task frame destroyed afterwards (its senders go with it) would then complete a wait
// that no longer exists. Registered after the context's first bell, so it shuts down before the
// channels do (services shut down newest first).
class BellGuard : public asio::execution_context::service {
public:
    static asio::execution_context::id id;
    explicit BellGuard(asio::execution_context& context) : asio::execution_context::service(context) {}
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);

private:
    void shutdown() override { gone->store(true); }
};
asio::execution_context::id BellGuard::id;

// The channel of capacity one is made on the first wait, with the waiter's executor; a ring
// before that is kept in `early`.
struct Doorbell::Impl {
    std::mutex mutex;
    std::unique_ptr<Bell> bell;
    std::shared_ptr<std::atomic<bool>> context_gone;
    bool early = false;

    ~Impl() {
        // A doorbell that outlives the io_context it was first waited on: the channel's service
        // went with that context, and the channel's destructor would reach into it. The context's
        // shutdown destroyed the channel's waiters, so nothing is left in it: it is let go.
        if (bell && context_gone && context_gone->load()) let_go(bell.release());
    }
    static void let_go([[maybe_unused]] Bell* orphan) {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_ignore_object(orphan);
#endif
    }
};

Doorbell::Doorbell() : impl_(std::make_unique<Impl>()) {}
Doorbell::~Doorbell() = default;

void Doorbell::ring() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->bell) {
        if (!impl_->context_gone->load()) impl_->bell->try_send(boost::system::error_code{});  // full: already rung
    } else impl_->early = true;
}

Task<bool> Doorbell::wait() {
    auto executor = co_await asio::this_coro::executor;
    Bell* bell = nullptr;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->bell) {
            impl_->bell = std::make_unique<Bell>(executor, 1);
            impl_->context_gone = asio::use_service<BellGuard>(asio::query(executor, asio::execution::context)).gone;
            if (std::exchange(impl_->early, false)) co_return true;
        }
        bell = impl_->bell.get();
    }
    auto [ec] = co_await bell->async_receive(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
}

std::vector<std::size_t> random_order(std::size_t n) {
    thread_local std::minstd_rand rng{std::random_device{}()};
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), rng);
    return order;
}

}  // namespace tavrel::core::runtime
