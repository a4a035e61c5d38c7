#pragma once
// The program's asynchronous runtime: one multi-threaded io_context for all I/O and timers, and a
// separate pool for blocking work (file and database access, decoding large bodies), so blocking
// never stalls the I/O threads. Created once by each program and stopped at exit.
#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace tavrel::core {

class Runtime {
public:
    // `io_threads` 0 picks the number of cores; blocking work gets `blocking_threads`.
    explicit Runtime(std::size_t io_threads = 0, std::size_t blocking_threads = 4);
    ~Runtime();  // stops both and joins their threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io();
    boost::asio::thread_pool& blocking();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::core
