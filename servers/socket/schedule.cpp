#include "servers/socket/schedule.hpp"

#include <algorithm>

#include "servers/core/limits.hpp"

namespace tavrel::servers::socket {

namespace {
constexpr std::chrono::milliseconds shortest_period{10};
}

WsSchedule WsSchedule::build(const std::vector<workspace::ScheduledMessage>& list, Time now) {
    WsSchedule s;
    s.list_ = list;
    for (const auto& m : list) {
        if (!m.enabled) continue;
        const auto period = std::max(limits::clamped_period_ms(m.every_ms), shortest_period);
        s.timers_.push_back(Timer{m.message, period, now + period});
    }
    return s;
}

void WsSchedule::update(const std::vector<workspace::ScheduledMessage>& list, Time now) {
    if (list == list_) return;
    *this = build(list, now);
}

std::vector<std::string> WsSchedule::take_due(Time now) {
    std::vector<std::string> due;
    for (auto& t : timers_) {
        if (t.next > now) continue;
        due.push_back(t.message);
        t.next += t.period;
        if (t.next <= now) t.next = now + t.period;
    }
    return due;
}

std::optional<WsSchedule::Time> WsSchedule::next_due() const {
    std::optional<Time> earliest;
    for (const auto& t : timers_)
        if (!earliest || t.next < *earliest) earliest = t.next;
    return earliest;
}

}  // namespace tavrel::servers::socket
