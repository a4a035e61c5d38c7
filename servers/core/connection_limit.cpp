#include "servers/core/connection_limit.hpp"

#include <fmt/format.h>

#include "servers/core/limits.hpp"

namespace tavrel::servers {

ConnectionLimit::ConnectionLimit(std::size_t permits, Clock now)
    : shared_(std::make_shared<Shared>()), permits_(permits), now_(std::move(now)) {
    shared_->free = permits;
    if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

void ConnectionLimit::Permit::release() {
    if (!shared_) return;
    shared_->free.fetch_add(1);
    shared_.reset();
}

std::optional<ConnectionLimit::Permit> ConnectionLimit::try_admit(const ServerEvents& events) {
    for (auto free = shared_->free.load(); free > 0;)
        if (shared_->free.compare_exchange_weak(free, free - 1)) return Permit(shared_);
    std::lock_guard lock(warning_mutex_);
    const auto now = now_();
    if (!last_warning_ || (now >= *last_warning_ && now - *last_warning_ >= limits::limit_warning_pause)) {
        last_warning_ = now;
        events.error(std::nullopt, std::nullopt,
                     fmt::format("{} connections are open: new ones are closed until some end", permits_));
    }
    return std::nullopt;
}

}  // namespace tavrel::servers
