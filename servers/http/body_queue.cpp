#include "servers/http/body_queue.hpp"

namespace tavrel::servers::http {

core::Task<bool> BodyQueue::push(std::string chunk) {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (abandoned_) co_return false;
            if (chunks_.size() < capacity_) {
                chunks_.push_back(std::move(chunk));
                break;
            }
        }
        if (!co_await space_bell_.wait()) co_return false;
    }
    data_bell_.ring();
    co_return true;
}

bool BodyQueue::try_push(std::string chunk) {
    {
        std::lock_guard lock(mutex_);
        if (abandoned_ || closed_ || chunks_.size() >= capacity_) return false;
        chunks_.push_back(std::move(chunk));
    }
    data_bell_.ring();
    return true;
}

void BodyQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    data_bell_.ring();
}

core::Task<std::optional<std::string>> BodyQueue::next() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (abandoned_) co_return std::nullopt;
            if (!chunks_.empty()) {
                auto chunk = std::move(chunks_.front());
                chunks_.pop_front();
                space_bell_.ring();
                co_return chunk;
            }
            if (closed_) co_return std::nullopt;
        }
        if (!co_await data_bell_.wait()) co_return std::nullopt;
    }
}

void BodyQueue::abandon() {
    std::shared_ptr<core::runtime::Doorbell> bell;
    {
        std::lock_guard lock(mutex_);
        if (abandoned_) return;
        abandoned_ = true;
        chunks_.clear();
        bell = abandon_bell_;
    }
    space_bell_.ring();
    data_bell_.ring();
    if (bell) bell->ring();
}

bool BodyQueue::abandoned() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

void BodyQueue::notify_abandon(std::shared_ptr<core::runtime::Doorbell> bell) {
    bool now = false;
    {
        std::lock_guard lock(mutex_);
        abandon_bell_ = bell;
        now = abandoned_;
    }
    if (now) bell->ring();
}

}  // namespace tavrel::servers::http
