#pragma once
// The lock of the lab's life: lab start, stop, the practice workspace's reset and its request
// take it and hold it across every wait until they have their result, so two of them never
// overlap. An asynchronous mutex: a waiting task suspends, it never blocks a runtime thread.
#include <memory>
#include <utility>

#include "core/task.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::api::academy {

class LabLock {
public:
    class Held {
    public:
        explicit Held(LabLock* lock) : lock_(lock) {}
        Held(Held&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
        Held& operator=(Held&&) = delete;
        ~Held() {
            if (lock_) lock_->unlock();
        }

    private:
        LabLock* lock_;
    };

    // `pool` outlives the lock; the lock's channel lives on its executor.
    explicit LabLock(boost::asio::thread_pool& pool);
    ~LabLock();
    // Waits until the lock is free, then holds it until the `Held` goes.
    core::Task<Held> lock();

private:
    void unlock();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::api::academy
