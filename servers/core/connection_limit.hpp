#pragma once
// The cap on simultaneous connections of one listener. A connection holds a permit for its whole
// life and gives it back when it ends, however it ends. When every permit is taken, new
// connections are closed at once; the log says so at most once a minute.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "servers/core/traffic.hpp"

namespace tavrel::servers {

class ConnectionLimit {
    struct Shared;

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ConnectionLimit(std::size_t permits, Clock now = {});

    // Gives its place back when it goes.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&&) noexcept = default;
        Permit& operator=(Permit&& o) noexcept {
            release();
            shared_ = std::move(o.shared_);
            return *this;
        }
        ~Permit() { release(); }

    private:
        friend class ConnectionLimit;
        explicit Permit(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        void release();
        std::shared_ptr<Shared> shared_;
    };

    // A permit without waiting, or none: then the warning is logged (no connection, no peer) when
    // none was given yet or the last one is at least 60 s old.
    std::optional<Permit> try_admit(const ServerEvents& events);

private:
    // Taking and giving back a permit takes no lock.
    struct Shared {
        std::atomic<std::size_t> free = 0;
    };

    std::shared_ptr<Shared> shared_;
    std::size_t permits_;
    Clock now_;
    std::mutex warning_mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_warning_;
};

}  // namespace tavrel::servers
