#pragma once
// The reward rules of the course: experience points and their reasons, levels and ranks, badges,
// the daily streak, lesson, unit and course completion, and new lessons. The rules are changes
// of one `Progress` (progress.hpp: `Progress::award_xp` and the others) made while the caller
// holds the progress store; each notes what it awarded in the caller's `Rewards`. They do no
// input or output and never fail.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::academy {

// The clock reading of one action: the learner's local day ("2025-03-07"), the time in Unix
// milliseconds and the local hour (0 to 23).
struct Today {
    std::string day;
    std::int64_t now_ms = 0;
    std::uint32_t hour = 0;

    // The reading at `now_ms` for a learner `offset_minutes` east of UTC.
    static Today at(std::int64_t now_ms, std::int32_t offset_minutes);
};

// What one action earned, in award order.
struct Rewards {
    std::uint32_t xp = 0;
    std::vector<std::string> reasons;  // one per award of experience points
    std::optional<std::uint32_t> level_up;
    std::optional<std::string> rank_up;
    std::vector<std::string> badges;
    std::optional<std::string> lesson_completed;
    std::optional<std::string> unit_completed;
    bool graduated = false;

    static constexpr std::string_view record_name = "Rewards";
    static constexpr auto fields() {
        using R = Rewards;
        return std::tuple{rec::field("xp", &R::xp),
                          rec::field("reasons", &R::reasons),
                          rec::field("levelUp", &R::level_up),
                          rec::field("rankUp", &R::rank_up),
                          rec::field("badges", &R::badges),
                          rec::field("lessonCompleted", &R::lesson_completed),
                          rec::field("unitCompleted", &R::unit_completed),
                          rec::field("graduated", &R::graduated)};
    }
    bool operator==(const Rewards&) const = default;
    // Whether the action earned something worth showing: experience, a badge or a completion.
    bool shown() const { return xp != 0 || !badges.empty() || lesson_completed || unit_completed; }
};

namespace xp {
inline constexpr std::uint32_t step_done = 10;
inline constexpr std::uint32_t lesson_complete = 50;
inline constexpr std::uint32_t quiz_answer = 5;
inline constexpr std::uint32_t perfect_quiz = 20;
inline constexpr std::uint32_t unit_complete = 100;
inline constexpr std::uint32_t graduated = 250;
}  // namespace xp

struct Rank {
    std::uint32_t first_level;
    std::string_view name;
};
inline constexpr std::array<Rank, 6> ranks = {{{1, "Newbie Node"},
                                               {3, "Packet Pusher"},
                                               {6, "Header Hacker"},
                                               {10, "Protocol Pro"},
                                               {14, "Network Ninja"},
                                               {18, "Wire Wizard"}}};

// The smallest level n of at least 1 with 20 n (n + 1) above `xp_total`.
std::uint32_t level_for_xp(std::uint32_t xp_total);
// Experience at which `level` begins: 20 (n - 1) n.
std::uint64_t level_start_xp(std::uint32_t level);
std::string_view rank_for_level(std::uint32_t level);
// The pass mark of a quiz of `questions` questions: ceil(0.6 n).
std::uint32_t quiz_pass_mark(std::size_t questions);

// A day count of a "year-month-day" text (month and day taken as they stand); only differences
// matter. None when a piece is missing or not a whole number.
std::optional<std::int64_t> day_number(std::string_view day);

}  // namespace tavrel::academy

TAVREL_RECORD_EXTERN(tavrel::academy::Rewards)
