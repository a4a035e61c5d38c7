#include "core/runtime/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <vector>

namespace tavrel::core {

struct Runtime::Impl {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    boost::asio::thread_pool blocking;
    std::vector<std::thread> threads;
    explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime(std::size_t io_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(blocking_threads == 0 ? 1 : blocking_threads)) {
    if (io_threads == 0) io_threads = std::max(2u, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < io_threads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    if (!impl_) return;
    impl_->guard.reset();
    impl_->io.stop();
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    impl_->threads.clear();
    impl_->blocking.stop();
    impl_->blocking.join();
}

boost::asio::io_context& Runtime::io() { return impl_->io; }
boost::asio::thread_pool& Runtime::blocking() { return impl_->blocking; }

}  // namespace tavrel::core
