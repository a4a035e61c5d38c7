#pragma once
// Carries application events from the batcher's thread to the page without letting a slow page
// pile up work: at most `max_in_flight` deliveries are outstanding at once; events that arrive
// while that many are out wait in one pending list and leave together as one "batch" event when a
// delivery finishes. Past `max_pending` waiting events the oldest of those a peer can send without
// end (live messages, server traffic and counters, console lines, file-stream progress) are dropped
// and counted, so a page that stopped reading does not grow the program however fast a peer feeds
// a server or a live connection. Every other event (ends and closes, run results, workspace,
// settings and agent changes) is always delivered, since a screen that missed it would stay stale.
// Dropping is logged as a warning when it starts and, with the number lost, when the page takes
// events again.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/events/event.hpp"

namespace tavrel::app::bridge {

inline constexpr std::size_t kMaxEventsInFlight = 4;
inline constexpr std::size_t kMaxPendingEvents = 50'000;

class EventPump {
public:
    // `deliver` gets the payload (one event as compact JSON) on the pushing thread or the thread
    // that calls done(); it must arrange for done() to be called once that delivery has finished
    // or failed.
    using Deliver = std::function<void(std::string payload)>;

    EventPump(std::size_t max_in_flight, std::size_t max_pending, Deliver deliver);

    void push(api::events::ApiEvent event);  // any thread
    void done();                             // one delivery finished
    std::size_t in_flight() const;
    std::size_t pending() const;
    std::size_t dropped() const;

    // The event's compact JSON, written into a fresh buffer with room for 128 bytes; none when the
    // writer fails (the event is then not delivered). Text that is not valid UTF-8 is replaced,
    // never a reason to lose the event.
    static std::optional<std::string> serialize(const api::events::ApiEvent& event);
    // Whether the event may be dropped when too many wait (see above).
    static bool may_drop(const api::events::ApiEvent& event);

private:
    // Under mu_; true when this starts a run of dropped events.
    bool append_pending(api::events::ApiEvent event);
    api::events::ApiEvent take_pending();  // under mu_
    // Hands the event to `deliver_`; one the writer refuses counts as a finished delivery.
    void send(const api::events::ApiEvent& event);

    std::size_t max_in_flight_;
    std::size_t max_pending_;
    Deliver deliver_;
    mutable std::mutex mu_;
    std::size_t in_flight_ = 0;
    std::deque<api::events::ApiEvent> pending_;
    std::size_t keep_scan_ = 0;  // pending_[0, keep_scan_) holds only events that must stay
    std::size_t dropped_ = 0;
    std::size_t dropped_since_delivery_ = 0;
};

}  // namespace tavrel::app::bridge
