#pragma once
// The regular-expression tester: a pattern with flags tried on a text, every match with its
// UTF-16 positions and groups, the count (at most 100,000) and the value a capture by the
// pattern would take. RE2 does the matching under a 1 MiB program limit; the patterns it lacks
// are read first: the x flag (white space and # comments outside classes dropped) and
// "(?<name>" groups. Blocking: callers run it on a worker thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace tavrel::formats::filters {

inline constexpr std::size_t max_regex_text_bytes = 10'485'760;  // 10 MiB
inline constexpr std::int64_t regex_program_bytes = 1'048'576;
inline constexpr std::uint32_t max_detailed_matches = 1000;
inline constexpr std::uint32_t max_counted_regex_matches = 100'000;
inline constexpr std::size_t max_match_text = 500;  // characters, then "…"

struct TesterFlags {
    bool ignore_case = false;
    bool multi_line = false;
    bool dot_all = false;
    bool ignore_whitespace = false;
};

struct GroupSpan {
    std::uint32_t start = 0;  // UTF-16 code units from the start of the text
    std::uint32_t end = 0;
    std::string text;
    bool operator==(const GroupSpan&) const = default;
};

struct MatchSpan {
    GroupSpan whole;
    std::vector<std::optional<GroupSpan>> groups;  // none: the group took no part
};

struct RegexOutcome {
    std::string pattern;  // the inline flags then the user's pattern
    std::vector<std::optional<std::string>> group_names;
    std::vector<MatchSpan> matches;  // the first 1,000
    std::uint32_t count = 0;
    bool count_capped = false;
    std::optional<std::string> capture;
};

// "(?is)" for ignore case and dot all; "" without flags.
std::string regex_flag_prefix(const TesterFlags& flags);
std::expected<RegexOutcome, std::string> test_regex(std::string_view pattern, const TesterFlags& flags,
                                                    std::string_view text);
// At most 500 characters, else the first 500 and "…".
std::string truncate_match_text(std::string_view text);

}  // namespace tavrel::formats::filters
