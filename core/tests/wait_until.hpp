#pragma once
// Waiting in a test for a state that no event announces (a line in a peer's log, a process's
// state in /proc, a count kept by the code under test): testsupport's one condition wait,
// checking every 2 ms and bounded by a shorter default limit. The limit only bounds a hang: the
// caller asserts on the result with its own message, so a state that never comes fails clearly.
#include <chrono>
#include <utility>

#include "testsupport/wait.hpp"

namespace tavrel::core::tests {

template <class Done>
[[nodiscard]] bool wait_until(Done&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return testsupport::eventually(std::forward<Done>(done), limit, std::chrono::milliseconds(2));
}

}  // namespace tavrel::core::tests
