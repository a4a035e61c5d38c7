#pragma once
// Waiting for a condition nothing announces: a file another process writes, a state another
// thread changes, a log a server keeps. Where an event is announced (a condition variable, a line
// of output, a request read), wait for that instead.
#include <chrono>
#include <thread>

namespace tavrel::testsupport {

// Checks `done` until it holds, again every `every`; false once `limit` passed without it (the
// caller fails its test with what it waited for).
template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(every);  // the interval between checks, not the wait
    }
}

}  // namespace tavrel::testsupport
