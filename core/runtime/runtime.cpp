#include "core/runtime/runtime.hpp"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <vector>

namespace tavrel::core {

namespace {

// An io_context run by one thread. The concurrency hint 1 tells Asio so: it then wakes no other
// thread for the lane's work and runs the reactor's completions on the spot.
struct Lane {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread;
};

}  // namespace

struct Runtime::Impl {
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    // Declared after the shared context, so a lane's abandoned tasks are destroyed while what they
    // hold of the shared context still stands.
    std::vector<std::unique_ptr<Lane>> lanes;
    std::atomic<std::size_t> next_lane{0};
    boost::asio::thread_pool blocking;
    std::vector<std::thread> threads;
    explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) {}
};

Runtime::Runtime(std::size_t io_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(blocking_threads == 0 ? 1 : blocking_threads)) {
    if (io_threads == 0) io_threads = std::max(2u, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < io_threads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
    for (std::size_t i = 0; i < io_threads; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->thread = std::thread([io = &lane->io] { io->run(); });
        impl_->lanes.push_back(std::move(lane));
    }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    if (!impl_) return;
    impl_->guard.reset();
    impl_->io.stop();
    for (auto& lane : impl_->lanes) {
        lane->guard.reset();
        lane->io.stop();
    }
    for (auto& t : impl_->threads)
        if (t.joinable()) t.join();
    impl_->threads.clear();
    for (auto& lane : impl_->lanes)
        if (lane->thread.joinable()) lane->thread.join();
    impl_->blocking.stop();
    impl_->blocking.join();
}

boost::asio::io_context& Runtime::io() { return impl_->io; }

boost::asio::any_io_executor Runtime::lane() {
    const auto n = impl_->next_lane.fetch_add(1, std::memory_order_relaxed);
    return impl_->lanes[n % impl_->lanes.size()]->io.get_executor();
}

std::size_t Runtime::lane_count() const { return impl_->lanes.size(); }

boost::asio::thread_pool& Runtime::blocking() { return impl_->blocking; }

}  // namespace tavrel::core
