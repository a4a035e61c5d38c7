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
//
// Boost 1.81's buffered channels have a fault: once the last waiting receive is cancelled (the
// loser of an || is), the channel refuses every try_send although its buffer is empty, until a
// receive waits again. A ring in that gap would be dropped and the next wait would sleep for
// ever. So a ring the channel refuses while empty is kept in `early` too, and the first wait
// after a cancelled one mends the channel before it waits.
struct Doorbell::Impl {
    std::mutex mutex;
    std::unique_ptr<Bell> bell;
    std::shared_ptr<std::atomic<bool>> context_gone;
    bool early = false;
    bool receive_cancelled = false;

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
    if (!impl_->bell) {
        impl_->early = true;
        return;
    }
    if (impl_->context_gone->load()) return;
    // Refused and full: rung already. Refused and empty: the fault above.
    if (!impl_->bell->try_send(boost::system::error_code{}) && !impl_->bell->ready()) impl_->early = true;
}

Task<bool> Doorbell::wait() {
    auto executor = co_await asio::this_coro::executor;
    Bell* bell = nullptr;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->bell) {
            impl_->bell = std::make_unique<Bell>(executor, 1);
            impl_->context_gone = asio::use_service<BellGuard>(asio::query(executor, asio::execution::context)).gone;
        }
        if (std::exchange(impl_->early, false)) co_return true;
        if (std::exchange(impl_->receive_cancelled, false) && !impl_->bell->ready()) {
            // A send the channel takes proves it whole (the probe is taken back, or it woke a
            // waiter of its own, which then looks again); one it refuses while empty shows the
            // fault, and with no receive waiting a reset gives the room back.
            if (impl_->bell->try_send(boost::system::error_code{}))
                impl_->bell->try_receive([](boost::system::error_code) {});
            else impl_->bell->reset();
        }
        bell = impl_->bell.get();
    }
    auto [ec] = co_await bell->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        std::lock_guard lock(impl_->mutex);
        impl_->receive_cancelled = true;
    }
    co_return !ec;
}

namespace {

std::minstd_rand& order_generator() {
    thread_local std::minstd_rand rng{std::random_device{}()};
    return rng;
}

}  // namespace

std::vector<std::size_t> random_order(std::size_t n) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), order_generator());
    return order;
}

std::uint32_t order_draw() { return static_cast<std::uint32_t>(order_generator()()); }

}  // namespace tavrel::core::runtime
