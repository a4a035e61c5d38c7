#include "app/bridge/event_pump.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/core.h>

#include "core/json/write.hpp"
#include "core/log/log.hpp"

namespace tavrel::app::bridge {

namespace {
constexpr std::string_view kTarget = "desktop::events";
}  // namespace

EventPump::EventPump(std::size_t max_in_flight, std::size_t max_pending, Deliver deliver)
    : max_in_flight_(std::max<std::size_t>(max_in_flight, 1)),
      max_pending_(std::max<std::size_t>(max_pending, 1)),
      deliver_(std::move(deliver)) {}

std::string EventPump::serialize(const Json& event) { return json::write_compact(event); }

bool EventPump::may_drop(const Json& event) {
    // What a peer or a script can produce without end: the messages of live connections, the
    // traffic lines and counters of servers, console lines and file-stream progress. Each is one
    // line of a log the page keeps bounded itself, or is made stale by the next one. Every other
    // event (a close or an end, a run's results and summary, a server stopping, a tool's answer,
    // a workspace, settings or agent change) is what the screens are built from and is kept.
    const auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return false;
    const auto& t = type->get_ref<const std::string&>();
    if (t == "console") {
        const auto inner = event.find("event");
        return inner == event.end() || !inner->is_object() || inner->value("type", "") != "cleared";
    }
    const auto inner = event.find("event");
    if (inner == event.end() || !inner->is_object()) return false;
    const std::string kind = inner->value("type", "");
    if (t == "ws" || t == "socket" || t == "grpc" || t == "mcp") return kind == "message" || kind == "stderr";
    if (t == "sse") return kind == "event";
    if (t == "server") return kind == "stats" || inner->contains("entry");
    if (t == "fileStream") return kind == "progress";
    return false;
}

bool EventPump::append_pending(Json event) {
    // A batch joins as its inner events, so the page still sees them once each, in order.
    const auto type = event.find("type");
    const auto inner = event.find("events");
    if (type != event.end() && *type == "batch" && inner != event.end() && inner->is_array()) {
        for (auto& e : *inner) pending_.push_back(std::move(e));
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

Json EventPump::take_pending() {
    std::deque<Json> taken;
    taken.swap(pending_);
    keep_scan_ = 0;
    if (taken.size() == 1) return std::move(taken.front());
    Json batch = Json::object();
    batch["type"] = "batch";
    batch["events"] = Json::array();
    auto& arr = batch["events"].get_ref<Json::array_t&>();
    arr.reserve(taken.size());
    std::move(taken.begin(), taken.end(), std::back_inserter(arr));
    return batch;
}

void EventPump::push(Json event) {
    bool queued = false;
    bool dropping = false;
    {
        std::lock_guard lock(mu_);
        if (in_flight_ >= max_in_flight_ || !pending_.empty()) {
            queued = true;
            dropping = append_pending(std::move(event));
        } else {
            ++in_flight_;
        }
    }
    if (dropping)
        log::warn(kTarget, fmt::format("the window is not taking events in time: beyond {} waiting, the oldest are "
                                       "dropped",
                                       max_pending_));
    if (!queued) deliver_(serialize(event));
}

void EventPump::done() {
    Json next;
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
    deliver_(serialize(next));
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
