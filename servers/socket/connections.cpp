#include "servers/socket/connections.hpp"

#include <fmt/format.h>

namespace tavrel::servers::socket {

OutgoingQueue::Push OutgoingQueue::push(QueuedMessage message) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return Push::closed;
        if (queue_.size() >= outgoing_queue_size) return Push::full;
        queue_.push_back(std::move(message));
    }
    wake_->ring();
    return Push::queued;
}

std::optional<QueuedMessage> OutgoingQueue::take() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    auto m = std::move(queue_.front());
    queue_.pop_front();
    return m;
}

void OutgoingQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queue_.clear();
    }
    wake_->ring();
}

bool OutgoingQueue::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

SocketTable::Handle SocketTable::add(std::uint64_t conn, std::shared_ptr<core::runtime::Doorbell> wake) {
    Handle h{std::make_shared<OutgoingQueue>(std::move(wake)), StopToken()};
    std::optional<Handle> old;
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(conn); it != entries_.end()) old = std::move(it->second);
        entries_.insert_or_assign(conn, h);
    }
    if (old) old->queue->close();
    return h;
}

void SocketTable::remove(std::uint64_t conn) {
    std::optional<Handle> old;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(conn);
        if (it == entries_.end()) return;
        old = std::move(it->second);
        entries_.erase(it);
    }
    old->queue->close();
}

SendReply SocketTable::send(std::optional<std::uint64_t> conn, const QueuedMessage& message) {
    std::lock_guard lock(mutex_);
    if (conn) {
        auto it = entries_.find(*conn);
        if (it == entries_.end()) return std::unexpected(fmt::format("Connection #{} is closed", *conn));
        switch (it->second.queue->push(message)) {
            case OutgoingQueue::Push::queued: return 1;
            case OutgoingQueue::Push::closed: return std::unexpected(fmt::format("Connection #{} is closed", *conn));
            case OutgoingQueue::Push::full: break;
        }
        return std::unexpected(fmt::format("Not sent: client #{} is not reading ({} messages are still waiting)", *conn,
                                           outgoing_queue_size));
    }
    if (entries_.empty()) return std::unexpected(std::string("No client is connected"));
    std::uint64_t took = 0;
    for (auto& [n, h] : entries_)
        if (h.queue->push(message) == OutgoingQueue::Push::queued) ++took;
    return took;
}

void SocketTable::close(std::uint64_t conn) {
    std::optional<StopToken> token;
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(conn); it != entries_.end()) token = it->second.close;
    }
    if (token) token->cancel();
}

}  // namespace tavrel::servers::socket
