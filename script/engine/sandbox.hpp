#pragma once
// The worker's confinement once it is warm: a cap on its data segment, and no way to open a
// file, make a socket, connect or run a program.
#include <cstdint>
#include <optional>
#include <string>

namespace tavrel::script::engine {

// Caps the data segment at what the process uses now plus `headroom` bytes.
std::optional<std::string> limit_data(std::uint64_t headroom);
// Closes every descriptor but `keep` and installs the system call filter on every thread.
std::optional<std::string> enter_sandbox(int keep);

}  // namespace tavrel::script::engine
