#pragma once
// Waiting in a test for a state that no event announces (a line in a peer's log, a process's
// state in /proc, a count kept by the code under test): the condition is checked every few
// milliseconds until it holds or the limit passes. The limit only bounds a hang: the caller
// asserts on the result with its own message, so a state that never comes fails clearly.
#include <chrono>
#include <thread>

namespace tavrel::core::tests {

template <class Done>
[[nodiscard]] bool wait_until(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace tavrel::core::tests
