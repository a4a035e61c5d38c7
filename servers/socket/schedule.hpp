#pragma once
// The timed messages of a WebSocket mock's connection: one timer per enabled entry, each at least
// 10 ms apart. Missed periods are skipped, never made up; an edit that leaves the list as it was
// keeps every timer's phase.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "workspace/model/mock_replies.hpp"

namespace tavrel::servers::socket {

class WsSchedule {
public:
    using Time = std::chrono::steady_clock::time_point;
    static WsSchedule build(const std::vector<workspace::ScheduledMessage>& list, Time now);
    // Rebuilds from `now` unless `list` equals the one the timers were built from.
    void update(const std::vector<workspace::ScheduledMessage>& list, Time now);
    // The texts due at `now`, in list order.
    std::vector<std::string> take_due(Time now);
    // The earliest next due; none without timers.
    std::optional<Time> next_due() const;

private:
    struct Timer {
        std::string message;
        std::chrono::milliseconds period{0};
        Time next;
    };
    std::vector<Timer> timers_;
    std::vector<workspace::ScheduledMessage> list_;
};

}  // namespace tavrel::servers::socket
