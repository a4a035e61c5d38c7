#include "servers/core/connection_limit.hpp"

#include <fmt/format.h>

#include "servers/core/limits.hpp"

namespace tavrel::servers {

ConnectionLimit::ConnectionLimit(std::size_t permits, Clock now)
    : shared_(std::make_shared<Shared>()), permits_(permits), now_(std::move(now)) {
    shared_->free = permits;
    if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

void ConnectionLimit::Permit::waiting_for_head(bool waiting) {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (slot_->given_away || !slot_->close) return;
    if (waiting && !slot_->waiting_since) {
        slot_->waiting_since = shared_->next_place++;
        shared_->waiting.emplace(*slot_->waiting_since, slot_);
    } else if (!waiting && slot_->waiting_since) {
        shared_->waiting.erase(*slot_->waiting_since);
        slot_->waiting_since.reset();
    }
}

void ConnectionLimit::Permit::release() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        if (slot_->waiting_since) shared_->waiting.erase(*slot_->waiting_since);
        slot_->waiting_since.reset();
        if (!slot_->given_away) ++shared_->free;
        slot_->given_away = true;
    }
    shared_.reset();
    slot_.reset();
}

std::optional<ConnectionLimit::Permit> ConnectionLimit::try_admit(const ServerEvents& events,
                                                                  std::optional<StopToken> close) {
    auto slot = std::make_shared<Slot>();
    slot->close = std::move(close);
    std::shared_ptr<Slot> evicted;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->free > 0) {
            --shared_->free;
        } else if (!shared_->waiting.empty()) {
            // The oldest waiting connection's place goes to the newcomer; it ends once its token is
            // cancelled below, and its permit then gives nothing back.
            auto oldest = shared_->waiting.begin();
            evicted = oldest->second;
            shared_->waiting.erase(oldest);
            evicted->waiting_since.reset();
            evicted->given_away = true;
        } else {
            slot.reset();
        }
        if (slot && slot->close) {
            slot->waiting_since = shared_->next_place++;
            shared_->waiting.emplace(*slot->waiting_since, slot);
        }
    }
    if (evicted) evicted->close->cancel();
    if (slot) return Permit(shared_, std::move(slot));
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
