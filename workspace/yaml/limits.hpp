#pragma once
// The caps of the YAML layer, each next to what it protects.
#include <cstddef>
#include <cstdint>

namespace tavrel::workspace::yaml::limits {

// Workspace files are read whole; a larger file is refused before it is read.
inline constexpr std::uint64_t max_file_bytes = 52'428'800;  // 50 MB

// Collections a reader may enter one inside the other: the root mapping is the first level.
inline constexpr int nesting_budget = 128;

// Collections the parser accepts one inside the other, values that readers skip included. Far
// above the readers' budget, it keeps a file of nothing but "[" from growing the parser's stacks
// without end.
inline constexpr int max_parse_depth = 1024;

// Aliases a read may follow, as a multiple of the events the file holds: aliases that lead to
// further aliases stop here.
inline constexpr std::uint64_t alias_factor = 100;

// Events a read may take, aliases followed and values buffered included: ten times the events
// the file holds, and never fewer than `work_floor`, so that a small file may alias freely while
// what it expands to stays modest. An alias that expands into aliases ("billion laughs"), or one
// large node aliased many times, stops here rather than re-reading its node without end.
inline constexpr std::uint64_t work_factor = 10;
inline constexpr std::uint64_t work_floor = 2'000'000;

// Bytes of scalar text a read may hand out, aliases followed included: ten times the text's own
// size, and never fewer than `alias_bytes_floor`. One long scalar aliased many times stays within
// the event budget yet would be copied whole at every alias.
inline constexpr std::uint64_t alias_bytes_factor = 10;
inline constexpr std::uint64_t alias_bytes_floor = 33'554'432;  // 32 MiB

}  // namespace tavrel::workspace::yaml::limits
