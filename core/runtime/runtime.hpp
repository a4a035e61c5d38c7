#pragma once
// The program's asynchronous runtime: one multi-threaded io_context for the I/O and timers of work
// that spreads over many connections (servers, load, timers), a set of lanes, and a separate pool
// for blocking work (file and database access, decoding large bodies), so blocking never stalls
// the I/O threads. Created once by each program and stopped at exit.
//
// A lane is an io_context of its own run by one thread. A session whose work is one conversation
// (an agent's connection and its tool calls, a live session the user opens) runs on one lane from
// start to end: its socket, its tasks and strands, its timers. A hand-off between two of its tasks
// then stays on that thread instead of waking another thread of the shared context. Nothing on a
// lane may wait for work of the same lane.
#include <cstddef>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace tavrel::core {

class Runtime {
public:
    // `io_threads` 0 picks the number of cores; as many lanes as io threads; blocking work gets
    // `blocking_threads`.
    explicit Runtime(std::size_t io_threads = 0, std::size_t blocking_threads = 4);
    ~Runtime();  // stops all and joins their threads
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::io_context& io();
    // The executor of the next lane, the lanes taken in turn.
    boost::asio::any_io_executor lane();
    std::size_t lane_count() const;
    boost::asio::thread_pool& blocking();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::core
