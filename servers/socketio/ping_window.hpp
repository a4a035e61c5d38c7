#pragma once
// The Engine.IO ping window of a Socket.IO mock's sessions: what each open packet announces and
// what each session task keeps to. Tests make it shorter.
#include <chrono>

namespace tavrel::servers::socketio {

struct SioPingWindow {
    // The server pings this long after a session opens, and again each time this long after.
    std::chrono::milliseconds interval{25000};
    // A session whose client answers no ping within this long is closed.
    std::chrono::milliseconds timeout{20000};
};

// The ping clock keeps to a fixed grid from the session's start: after the tick due at `due` is
// served at `now`, the next one is the first grid point after `now`, however late this one went
// out (a tick missed entirely is skipped rather than sent twice).
template <class TimePoint, class Duration>
TimePoint next_ping_tick(TimePoint due, TimePoint now, Duration interval) {
    auto next = due + interval;
    if (next <= now) next += ((now - next) / interval + 1) * interval;
    return next;
}

}  // namespace tavrel::servers::socketio
