#pragma once
// Two JSON documents compared path by path: every member or element only on the left
// (removed), only on the right (added) or on both sides but different (changed), with short
// renderings of both sides and totals per kind. Arrays are aligned in order through a longest
// common subsequence of 16-bit cells, or compared as multisets. Blocking: callers run it on a
// worker thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"

namespace tavrel::formats::filters {

inline constexpr std::size_t max_diff_document_bytes = 20'971'520;  // 20 MiB
inline constexpr std::size_t max_stored_differences = 1000;
inline constexpr std::size_t max_diff_rendering = 200;  // characters, then "…"
inline constexpr std::uint64_t max_lcs_cells = 4'000'000;

enum class DiffKind : std::uint8_t { added, removed, changed };

struct Difference {
    std::string path;  // "$", "$.a[2]", "$['it\'s']"
    DiffKind kind = DiffKind::changed;
    std::optional<std::string> left;   // none for added
    std::optional<std::string> right;  // none for removed
};

struct DiffOutcome {
    std::vector<Difference> differences;  // the first 1,000
    std::uint32_t added = 0;
    std::uint32_t removed = 0;
    std::uint32_t changed = 0;
    bool cut = false;  // fewer stored than counted
};

// The left text is examined completely before the right one; the message names the side.
std::expected<DiffOutcome, std::string> json_diff(std::string_view left, std::string_view right,
                                                  bool ignore_array_order);

// The value as compact JSON; past 200 characters, the first 200 and "…".
std::string display_diff_value(const Json& v);
// Compact JSON with members sorted by key and integral doubles below 2^53 written as integers:
// equal texts for values equal whatever their member order or number form.
std::string canonical_json_text(const Json& v);

}  // namespace tavrel::formats::filters
