#include "api/live/notifier.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace tavrel::api::live {

namespace asio = boost::asio;

core::Task<void> Notifier::wait_until(std::function<bool()> done, std::chrono::steady_clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    auto bell = std::make_shared<core::runtime::Doorbell>();
    {
        std::lock_guard lock(mutex_);
        bells_.push_back(bell);
    }
    auto executor = co_await asio::this_coro::executor;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        asio::steady_timer timer(executor, deadline);
        auto rung = bell->wait();
        auto timed = timer.async_wait(asio::use_awaitable);
        co_await (std::move(rung) || std::move(timed));
    }
    std::lock_guard lock(mutex_);
    std::erase(bells_, bell);
}

void Notifier::notify() {
    std::vector<std::shared_ptr<core::runtime::Doorbell>> bells;
    {
        std::lock_guard lock(mutex_);
        bells = bells_;
    }
    for (const auto& b : bells) b->ring();
}

}  // namespace tavrel::api::live
