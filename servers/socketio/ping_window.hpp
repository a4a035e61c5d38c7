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

}  // namespace tavrel::servers::socketio
