#pragma once
// Frames between the pool and a worker over their socket: a 32-bit length, a type byte, then
// parts, each a presence byte and, when present, a 32-bit length and its bytes. Lengths are in
// the host's byte order (both ends are one machine).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::script::wire {

enum class Type : char {
    ready = 'Y',   // worker: warmed up and sandboxed
    run = 'R',     // pool: source, input JSON, body, memory limit, time limit (ns), has host ("1"/"0")
    call = 'H',    // worker: a host function and its arguments
    answer = 'A',  // pool: the host function's result
    log = 'L',     // worker: console lines, each a level and a message (no answer)
    done = 'D',    // worker: the run's results (see engine/run.hpp)
};

using Part = std::optional<std::string>;

struct Frame {
    Type type = Type::ready;
    std::vector<Part> parts;
};

inline constexpr std::uint32_t max_frame_bytes = std::uint32_t{512} << 20;

// Writes a whole frame; false when the peer is gone.
bool write_frame(int fd, Type type, const std::vector<Part>& parts);
// Reads a whole frame, blocking; an error text when the peer is gone or sent nonsense.
std::expected<Frame, std::string> read_frame(int fd);
// Waits until the socket is readable: true when it is, false on time-out.
bool wait_readable(int fd, std::chrono::milliseconds timeout);

}  // namespace tavrel::script::wire
