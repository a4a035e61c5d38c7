#include "api/academy/lab_lock.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrel::api::academy {

// A channel of one slot: holding the lock is a message in the slot; a second sender waits.
struct LabLock::Impl {
    explicit Impl(boost::asio::thread_pool& pool) : slot(pool.get_executor(), 1) {}
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> slot;
};

LabLock::LabLock(boost::asio::thread_pool& pool) : impl_(std::make_unique<Impl>(pool)) {}
LabLock::~LabLock() = default;

core::Task<LabLock::Held> LabLock::lock() {
    auto [ec] =
        co_await impl_->slot.async_send(boost::system::error_code{}, boost::asio::as_tuple(boost::asio::use_awaitable));
    // Not sent (the wait was cancelled): nothing is held, so nothing is given back.
    co_return Held(ec ? nullptr : this);
}

void LabLock::unlock() {
    impl_->slot.try_receive([](boost::system::error_code) {});
}

}  // namespace tavrel::api::academy
