#include "core/runtime/channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <numeric>
#include <random>

namespace tavrel::core::runtime {

namespace asio = boost::asio;
using Bell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The channel of capacity one is made on the first wait, with the waiter's executor; a ring
// before that is kept in `early`.
struct Doorbell::Impl {
    std::mutex mutex;
    std::unique_ptr<Bell> bell;
    bool early = false;
};

Doorbell::Doorbell() : impl_(std::make_unique<Impl>()) {}
Doorbell::~Doorbell() = default;

void Doorbell::ring() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->bell)
        impl_->bell->try_send(boost::system::error_code{});  // full: already rung
    else
        impl_->early = true;
}

Task<bool> Doorbell::wait() {
    auto executor = co_await asio::this_coro::executor;
    Bell* bell = nullptr;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->bell) {
            impl_->bell = std::make_unique<Bell>(executor, 1);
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
