#pragma once
// Queues application events and hands them on from a thread of its own: events that arrive within
// 25 ms of each other reach the front end as one "batch" event, and when 10,000 server traffic
// events are waiting the oldest half of them is dropped (no other event is ever dropped). The
// thread ends by itself within 200 ms of the last holder of the batcher going away.
#include <chrono>
#include <functional>
#include <memory>

#include "api/events.hpp"
#include "api/events/event.hpp"

namespace tavrel::api {

// The events waiting for the batcher's thread, shared between the batcher and that thread.
struct EventQueue;

class EventBatcher final : public EventSink {
public:
    // Runs the batcher's loop on a new detached thread named "tavrel-events"; throws
    // std::system_error when no thread can be started.
    using ThreadStarter = std::function<void(std::function<void()> loop)>;
    // The pause in which events that arrive close together are gathered; a plain sleep unless a
    // test passes its own.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    // When the thread cannot be started the program stops: "start event thread: " and the reason
    // on standard error, then a failure status.
    static std::shared_ptr<EventBatcher> start(std::shared_ptr<EventSink> sink);
    static std::shared_ptr<EventBatcher> start(std::shared_ptr<EventSink> sink, const ThreadStarter& start_thread,
                                               Pause pause = {});
    void emit(events::ApiEvent event) override;
    std::optional<std::string> open_url(const std::string& url) override { return sink_->open_url(url); }

private:
    EventBatcher() = default;
    std::shared_ptr<EventQueue> queue_;
    std::shared_ptr<EventSink> sink_;
};

// A "server" event whose inner event is "traffic": one entry of a local server's traffic log.
bool is_traffic_event(const events::ApiEvent& event);

}  // namespace tavrel::api
