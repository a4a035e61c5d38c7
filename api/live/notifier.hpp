#pragma once
// A wake-up for many waiting tasks: each waits until its own condition holds (or a deadline
// passes), and `notify` makes every waiter look at its condition again.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime/channel.hpp"
#include "core/task.hpp"

namespace tavrel::api::live {

class Notifier {
public:
    // Returns once `done()` holds or `deadline` has passed; `done` is asked after every notify.
    core::Task<void> wait_until(std::function<bool()> done, std::chrono::steady_clock::time_point deadline);
    void notify();

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<core::runtime::Doorbell>> bells_;
};

}  // namespace tavrel::api::live
