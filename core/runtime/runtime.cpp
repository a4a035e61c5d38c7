#include "core/runtime/runtime.hpp"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel::core {

struct Runtime::Impl {
    // An io_context whose handlers can be destroyed before the context itself. A task's frame may
    // wait in a handler of another context (a lane's tool call inside a task of the shared context,
    // a shared task waiting in a lane's operation); at exit every context destroys its handlers first
    // and only then are the contexts themselves destroyed, whatever their order.
    struct Context : boost::asio::io_context {
        using execution_context::shutdown;
        using io_context::io_context;
    };

    // An io_context run by one thread. The concurrency hint 1 tells Asio so: it then wakes no other
    // thread for the lane's work and runs the reactor's completions on the spot.
    struct Lane {
        Context io{1};
        boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
        std::thread thread;
    };

    Context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    // Made on the first call for a lane: a program that never asks for one starts no thread for it.
    std::size_t io_threads;
    std::once_flag lanes_made;
    std::vector<std::unique_ptr<Lane>> lanes;
    std::atomic<std::size_t> next_lane{0};
    boost::asio::thread_pool blocking;
    std::vector<std::thread> threads;
    Impl(std::size_t io_thread_count, std::size_t blocking_threads)
        : io_threads(io_thread_count), blocking(blocking_threads) {}
    ~Impl() {
        io.shutdown();
        for (auto& lane : lanes) lane->io.shutdown();
    }
};

Runtime::Runtime(std::size_t io_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>(io_threads == 0 ? std::max(2u, std::thread::hardware_concurrency()) : io_threads,
                                   blocking_threads == 0 ? 1 : blocking_threads)) {
    for (std::size_t i = 0; i < impl_->io_threads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    if (!impl_) return;
    std::call_once(impl_->lanes_made, [] {});  // a lane asked for after this is none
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
    std::call_once(impl_->lanes_made, [this] {
        for (std::size_t i = 0; i < impl_->io_threads; ++i) {
            auto lane = std::make_unique<Impl::Lane>();
            lane->thread = std::thread([io = &lane->io] { io->run(); });
            impl_->lanes.push_back(std::move(lane));
        }
    });
    if (impl_->lanes.empty()) return impl_->io.get_executor();  // stopped before any lane was made
    const auto n = impl_->next_lane.fetch_add(1, std::memory_order_relaxed);
    return impl_->lanes[n % impl_->lanes.size()]->io.get_executor();
}

std::size_t Runtime::lane_count() const { return impl_->io_threads; }

boost::asio::thread_pool& Runtime::blocking() { return impl_->blocking; }

}  // namespace tavrel::core
