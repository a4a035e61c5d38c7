#pragma once
// A bounded queue of body chunks between the task that writes an answer's body and the
// connection that sends it. The writer waits while it is full, so a client that reads slowly
// slows the writer instead of filling memory. Either side may leave: the writer's `close` ends
// the body; the connection's `abandon` (the client left) makes every later push fail.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/channel.hpp"
#include "core/task.hpp"

namespace tavrel::servers::http {

class BodyQueue {
public:
    explicit BodyQueue(std::size_t capacity) : capacity_(capacity) {}

    // Waits for room; false when the receiver has gone or the waiting task was cancelled.
    core::Task<bool> push(std::string chunk);
    // Queues without waiting; false when full, closed or abandoned (the chunk is then dropped).
    bool try_push(std::string chunk);
    // The writer is done: the body ends after the queued chunks.
    void close();
    // The next chunk; none once the writer closed and everything was taken, or after `abandon`.
    core::Task<std::optional<std::string>> next();
    // The client left: pushes fail from now on.
    void abandon();
    bool abandoned() const;
    // Rung when the queue is abandoned (the event-stream task waits on several things at once).
    void notify_abandon(std::shared_ptr<core::runtime::Doorbell> bell);

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<std::string> chunks_;
    bool closed_ = false;
    bool abandoned_ = false;
    core::runtime::Doorbell data_bell_;   // the receiver waits here
    core::runtime::Doorbell space_bell_;  // the writer waits here
    std::shared_ptr<core::runtime::Doorbell> abandon_bell_;
};

}  // namespace tavrel::servers::http
