#pragma once
// Frames between the pool and a worker over their socket: a 32-bit length, a type byte, then
// parts, each a presence byte and, when present, a 32-bit length and its bytes. Lengths are in
// the host's byte order (both ends are one machine).
#include <chrono>
#include <cstdint>
#include "core/expected.hpp"
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// What a worker's data may grow by once it answers runs of this memory limit (it caps itself
// there before it says it is ready): the limit and a quarter.
constexpr std::uint64_t worker_data_headroom(std::uint64_t memory_limit) { return memory_limit + memory_limit / 4; }

// The longest frame a worker of this memory limit can send: it builds each frame whole in its
// capped memory, so a longer length can only come from a broken worker.
constexpr std::uint32_t worker_frame_bytes(std::uint64_t memory_limit) {
    const auto headroom = worker_data_headroom(memory_limit);
    return headroom < max_frame_bytes ? static_cast<std::uint32_t>(headroom) : max_frame_bytes;
}

// How a refused frame length's error text begins: "a frame of {} bytes, more than the {} allowed".
inline constexpr std::string_view frame_too_long_start = "a frame of ";

// Writes a whole frame; false when the peer is gone.
bool write_frame(int fd, Type type, const std::vector<Part>& parts);
// The same, for a peer that may stop reading: while it takes nothing, `give_up` is asked every few
// milliseconds, and true ends the write (false is returned; the frame is then cut).
bool write_frame(int fd, Type type, const std::vector<Part>& parts, const std::function<bool()>& give_up);
// Reads a whole frame of at most `max_bytes` (its length field), blocking; an error text when the
// peer is gone, sent nonsense or announced a longer frame. Memory grows with the bytes that
// arrive, not with the length announced.
std::expected<Frame, std::string> read_frame(int fd, std::uint32_t max_bytes = max_frame_bytes);
// Waits until the socket is readable: true when it is, false on time-out.
bool wait_readable(int fd, std::chrono::milliseconds timeout);

}  // namespace tavrel::script::wire
