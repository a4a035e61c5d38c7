#pragma once
// Queues application events and hands them on from a thread of its own: events that arrive within
// 25 ms of each other reach the front end as one "batch" event, and when 10,000 server traffic
// events are waiting the oldest half of them is dropped (no other event is ever dropped). The
// thread ends by itself within 200 ms of the last holder of the batcher going away.
#include <memory>

#include "api/events.hpp"

namespace tavrel::api {

class EventBatcher final : public EventSink {
public:
    static std::shared_ptr<EventBatcher> start(std::shared_ptr<EventSink> sink);
    void emit(Json event) override;
    std::optional<std::string> open_url(const std::string& url) override { return sink_->open_url(url); }

    struct Queue;

private:
    EventBatcher() = default;
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<EventSink> sink_;
};

// {"type":"server","event":{"type":"traffic",...}}: one entry of a local server's traffic log.
bool is_traffic_event(const Json& event);

}  // namespace tavrel::api
