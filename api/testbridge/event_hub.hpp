#pragma once
// The application's event sink in the test bridge: every event goes, as one JSON text message, to
// every WebSocket open on "/bridge/events" at that moment. Events emitted while no socket is open
// are lost, as they are for a page that reconnects. An event the writer refuses is not sent.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/events.hpp"
#include "api/events/event.hpp"

namespace tavrel::api::testbridge {

// One open event socket. `deliver` may be called from any thread and must not block.
class EventListener {
public:
    virtual ~EventListener() = default;
    virtual void deliver(std::shared_ptr<const std::string> text) = 0;
};

class EventHub final : public EventSink {
public:
    void emit(events::ApiEvent event) override;
    // One event's text as it stands, to every socket open now.
    void send_text(std::string text);
    std::optional<std::string> open_url(const std::string&) override { return "No browser in the test bridge"; }

    // Listeners are held weakly: one that is gone is dropped at the next event.
    void add(std::weak_ptr<EventListener> listener);
    std::size_t listeners() const;

private:
    mutable std::mutex mu_;
    std::vector<std::weak_ptr<EventListener>> listeners_;
};

}  // namespace tavrel::api::testbridge
