#include "app/bridge/event_pump.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "core/log/log.hpp"

namespace tavrel::app::bridge {

namespace ev = api::events;

namespace {
constexpr std::string_view kTarget = "desktop::events";

// The "type" of the inner event of a connection, a server or a file stream; empty for the other
// kinds.
std::string_view inner_type(const ev::ApiEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string_view {
            if constexpr (requires { e.event.tag(); }) return e.event.tag();
            return {};
        },
        static_cast<const ev::ApiEventVariant&>(event));
}

}  // namespace

EventPump::EventPump(std::size_t max_in_flight, std::size_t max_pending, Deliver deliver)
    : max_in_flight_(std::max<std::size_t>(max_in_flight, 1)),
      max_pending_(std::max<std::size_t>(max_pending, 1)),
      deliver_(std::move(deliver)) {}

std::optional<std::string> EventPump::serialize(const ev::ApiEvent& event) {
    std::string out;
    out.reserve(128);
    if (!event.serialize(out)) return std::nullopt;
    return out;
}

bool EventPump::may_drop(const ev::ApiEvent& event) {
    // What a peer or a script can produce without end: the messages of live connections, the
    // traffic lines and counters of servers, console lines and file-stream progress. Each is one
    // line of a log the page keeps bounded itself, or is made stale by the next one. Every other
    // event (a close or an end, a run's results and summary, a server stopping, a tool's answer,
    // a workspace, settings or agent change) is what the screens are built from and is kept.
    if (const auto* console = std::get_if<ev::ConsoleChanged>(&event))
        return !std::holds_alternative<ev::ConsoleCleared>(console->event);
    const std::string_view kind = inner_type(event);
    if (std::holds_alternative<ev::WsEvent>(event) || std::holds_alternative<ev::SocketEvent>(event) ||
        std::holds_alternative<ev::GrpcEvent>(event) || std::holds_alternative<ev::McpEvent>(event))
        return kind == "message" || kind == "stderr";
    if (std::holds_alternative<ev::SseEvent>(event)) return kind == "event";
    if (std::holds_alternative<ev::ServerEvent>(event)) return kind == "stats" || kind == "traffic";
    if (std::holds_alternative<ev::FileStreamEvent>(event)) return kind == "progress";
    return false;
}

bool EventPump::append_pending(ev::ApiEvent event) {
    // A batch joins as its inner events, so the page still sees them once each, in order.
    if (auto* batch = std::get_if<ev::Batch>(&event)) {
        for (auto& e : batch->events) pending_.push_back(std::move(e));
    } else {
        pending_.push_back(std::move(event));
    }
    if (pending_.size() <= max_pending_) return false;
    // Drop the oldest events that may go; the ones before `keep_scan_` were looked at already and
    // must stay, so a list that fills with such events is not scanned again and again.
    std::size_t excess = pending_.size() - max_pending_;
    std::size_t lost = 0;
    auto it = pending_.begin() + static_cast<std::ptrdiff_t>(std::min(keep_scan_, pending_.size()));
    while (excess > 0 && it != pending_.end()) {
        if (may_drop(*it)) {
            it = pending_.erase(it);
            --excess;
            ++lost;
        } else {
            ++it;
            ++keep_scan_;
        }
    }
    if (lost == 0) return false;
    dropped_ += lost;
    const bool first = dropped_since_delivery_ == 0;
    dropped_since_delivery_ += lost;
    return first;
}

ev::ApiEvent EventPump::take_pending() {
    std::deque<ev::ApiEvent> taken;
    taken.swap(pending_);
    keep_scan_ = 0;
    if (taken.size() == 1) return std::move(taken.front());
    ev::Batch batch;
    batch.events.reserve(taken.size());
    std::move(taken.begin(), taken.end(), std::back_inserter(batch.events));
    return batch;
}

void EventPump::send(const ev::ApiEvent& event) {
    auto text = serialize(event);
    if (!text) {
        done();
        return;
    }
    deliver_(std::move(*text));
}

void EventPump::push(ev::ApiEvent event) {
    bool dropping = false;
    {
        std::unique_lock lock(mu_);
        if (in_flight_ < max_in_flight_ && pending_.empty()) {
            ++in_flight_;
            lock.unlock();
            send(event);
            return;
        }
        dropping = append_pending(std::move(event));
    }
    if (dropping)
        log::warn(kTarget, fmt::format("the window is not taking events in time: beyond {} waiting, the oldest are "
                                       "dropped",
                                       max_pending_));
}

void EventPump::done() {
    ev::ApiEvent next;
    std::size_t lost = 0;
    {
        std::lock_guard lock(mu_);
        if (in_flight_ > 0) --in_flight_;
        if (pending_.empty() || in_flight_ >= max_in_flight_) return;
        next = take_pending();
        ++in_flight_;
        lost = std::exchange(dropped_since_delivery_, 0);
    }
    if (lost > 0) log::warn(kTarget, fmt::format("{} events were dropped before the window took them", lost));
    send(next);
}

std::size_t EventPump::in_flight() const {
    std::lock_guard lock(mu_);
    return in_flight_;
}

std::size_t EventPump::pending() const {
    std::lock_guard lock(mu_);
    return pending_.size();
}

std::size_t EventPump::dropped() const {
    std::lock_guard lock(mu_);
    return dropped_;
}

}  // namespace tavrel::app::bridge
