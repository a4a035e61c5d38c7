#include "academy/rewards.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "academy/catalogue.hpp"
#include "academy/lesson.hpp"
#include "academy/progress.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::academy::Rewards)

namespace tavrel::academy {

namespace {

constexpr std::string_view kStepDone = "Step done";
constexpr std::string_view kLessonComplete = "Lesson complete";
constexpr std::string_view kQuizAnswers = "Quiz answers";
constexpr std::string_view kPerfectQuiz = "Perfect quiz";
constexpr std::string_view kUnitComplete = "Unit complete";
constexpr std::string_view kGraduated = "Graduated";

std::optional<std::int64_t> whole_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

Today Today::at(std::int64_t now_ms, std::int32_t offset_minutes) {
    using namespace std::chrono;
    const std::int64_t local_ms = now_ms + std::int64_t{offset_minutes} * 60'000;
    const std::int64_t days = floor_div(local_ms, 86'400'000);
    const year_month_day date{sys_days{std::chrono::days{days}}};
    const std::int64_t ms_of_day = local_ms - days * 86'400'000;
    return Today{fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                             static_cast<unsigned>(date.day())),
                 now_ms, static_cast<std::uint32_t>(ms_of_day / 3'600'000)};
}

std::uint32_t level_for_xp(std::uint32_t xp_total) {
    // Start below the root of 20 n (n + 1) = xp and walk up.
    auto n = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(xp_total) / 20.0));
    if (n > 1) n -= 1;
    if (n < 1) n = 1;
    while (20 * n * (n + 1) <= xp_total) ++n;
    return static_cast<std::uint32_t>(n);
}

std::uint64_t level_start_xp(std::uint32_t level) {
    const std::uint64_t n = level;
    return n == 0 ? 0 : 20 * (n - 1) * n;
}

std::string_view rank_for_level(std::uint32_t level) {
    std::string_view name = ranks.front().name;
    for (const auto& r : ranks)
        if (r.first_level <= level) name = r.name;
    return name;
}

std::uint32_t quiz_pass_mark(std::size_t questions) {
    return static_cast<std::uint32_t>(std::ceil(0.6 * static_cast<double>(questions)));
}

std::optional<std::int64_t> day_number(std::string_view day) {
    std::int64_t piece[3];
    for (int i = 0; i < 3; ++i) {
        const auto dash = day.find('-');
        if (i < 2 && dash == std::string_view::npos) return std::nullopt;
        auto v = whole_number(day.substr(0, dash));
        if (!v) return std::nullopt;
        piece[i] = *v;
        if (dash != std::string_view::npos) day.remove_prefix(dash + 1);
    }
    // Days from a fixed origin by the civil calendar; wide arithmetic, since the pieces are not
    // limited to real dates.
    using Wide = __int128;
    const Wide y = piece[1] < 3 ? Wide{piece[0]} - 1 : Wide{piece[0]};
    const Wide m = piece[1];
    const Wide d = piece[2];
    const Wide era = (y >= 0 ? y : y - 399) / 400;
    const Wide yoe = y - 400 * era;
    const Wide mp = (m + 9) % 12;
    const Wide n = era * 146097 + 365 * yoe + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5 + d - 1;
    if (n > std::numeric_limits<std::int64_t>::max() || n < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(n);
}

// ---- the rules

void Progress::award_xp(std::uint32_t amount, std::string_view reason, const Today& today, Rewards& rewards) {
    if (amount == 0) return;
    const auto level_before = level_for_xp(xp);
    const auto rank_before = rank_for_level(level_before);
    xp += amount;
    rewards.xp += amount;
    rewards.reasons.emplace_back(reason);
    const auto level_now = level_for_xp(xp);
    if (level_now > level_before) {
        rewards.level_up = level_now;
        if (rank_for_level(level_now) != rank_before) rewards.rank_up = std::string(rank_for_level(level_now));
    }
    if (!streak.last_day) {
        streak.days = 1;
        streak.last_day = today.day;
    } else if (*streak.last_day == today.day) {
        return;
    } else {
        const auto now = day_number(today.day);
        const auto last = day_number(*streak.last_day);
        streak.days = (now && last && *now - *last == 1) ? streak.days + 1 : 1;
        streak.last_day = today.day;
    }
    streak.best = std::max(streak.best, streak.days);
    if (streak.days >= 3) award_badge("on-fire", today, rewards);
    if (streak.days >= 7) award_badge("unstoppable", today, rewards);
}

void Progress::award_badge(std::string_view id, const Today& today, Rewards& rewards) {
    const auto [at, fresh] = badges.try_emplace(std::string(id), today.now_ms);
    if (fresh) rewards.badges.emplace_back(id);
}

LessonProgress& Progress::lesson_entry(const std::string& lesson_id) { return lessons[lesson_id]; }

void Progress::record_step_done(const std::string& lesson_id, std::uint32_t step, bool assisted, const Today& today,
                                Rewards& rewards) {
    if (!lesson_entry(lesson_id).steps.insert(step).second) return;
    if (!assisted) award_xp(xp::step_done, kStepDone, today, rewards);
}

bool Progress::record_quiz(const Course& course, const Lesson& lesson, std::uint32_t right, const Today& today,
                           Rewards& rewards) {
    const auto n = lesson.quiz.size();
    auto& entry = lesson_entry(lesson.id);
    const bool first = !entry.quiz_tried;
    entry.quiz_tried = true;
    entry.quiz_best = entry.quiz_best ? std::max(*entry.quiz_best, right) : right;
    if (first) {
        award_xp(xp::quiz_answer * right, kQuizAnswers, today, rewards);
        if (right == n && n >= 3) {
            award_xp(xp::perfect_quiz, kPerfectQuiz, today, rewards);
            award_badge("perfect-score", today, rewards);
        }
    }
    const bool passed = right >= quiz_pass_mark(n);
    if (passed) check_lesson_complete(course, lesson, today, rewards);
    return passed;
}

void Progress::check_lesson_complete(const Course& course, const Lesson& lesson, const Today& today, Rewards& rewards) {
    const auto found = lessons.find(lesson.id);
    if (found == lessons.end() || found->second.completed_at) return;
    auto& entry = found->second;
    const bool has_lab = lesson.lab.has_value();
    const bool has_quiz = !lesson.quiz.empty();
    const bool quiz_ok = entry.quiz_best.value_or(0) >= quiz_pass_mark(lesson.quiz.size());
    bool complete = false;
    if (!has_lab && !has_quiz) complete = entry.read;
    else if (has_lab && !has_quiz) complete = entry.lab_done;
    else if (!has_lab) complete = quiz_ok;
    else complete = entry.lab_done && quiz_ok;
    if (!complete) return;

    entry.completed_at = today.now_ms;
    rewards.lesson_completed = lesson.id;
    award_xp(xp::lesson_complete, kLessonComplete, today, rewards);
    if (today.hour < 5) award_badge("night-owl", today, rewards);
    else if (today.hour < 8) award_badge("early-bird", today, rewards);

    std::size_t total = 0, completed = 0;
    for (const auto& unit : course.units)
        for (const auto& l : unit.lessons) {
            ++total;
            const auto p = lessons.find(l.id);
            if (p != lessons.end() && p->second.completed_at) ++completed;
        }
    if (2 * completed >= total) award_badge("halfway", today, rewards);

    for (const auto& unit : course.units) {
        const bool holds =
            std::any_of(unit.lessons.begin(), unit.lessons.end(), [&](const Lesson& l) { return l.id == lesson.id; });
        if (!holds) continue;
        const bool all_done = std::all_of(unit.lessons.begin(), unit.lessons.end(), [&](const Lesson& l) {
            const auto p = lessons.find(l.id);
            return p != lessons.end() && p->second.completed_at.has_value();
        });
        if (all_done) complete_unit(course, unit.id, today, rewards);
        break;
    }
}

void Progress::complete_unit(const Course& course, std::string_view unit_id, const Today& today, Rewards& rewards) {
    const Unit* unit = nullptr;
    for (const auto& u : course.units)
        if (u.id == unit_id) {
            unit = &u;
            break;
        }
    if (!unit || units.contains(unit->id)) return;
    units.emplace(unit->id, today.now_ms);
    rewards.unit_completed = unit->id;
    award_xp(xp::unit_complete, kUnitComplete, today, rewards);
    award_badge(unit->badge.id, today, rewards);
    if (unit->capstone && !graduated_at) {
        graduated_at = today.now_ms;
        rewards.graduated = true;
        award_xp(xp::graduated, kGraduated, today, rewards);
    }
}

void Progress::finish_lab(const Course& course, const Lesson& lesson, std::uint32_t hints_shown, bool assisted,
                          std::uint64_t seconds, const Today& today, Rewards& rewards) {
    lesson_entry(lesson.id).lab_done = true;
    if (hints_shown == 0 && !assisted) award_badge("no-hints", today, rewards);
    const std::size_t steps = lesson.lab ? lesson.lab->steps.size() : 0;
    if (!assisted && seconds < 120 && steps >= 3) award_badge("speed-runner", today, rewards);
    check_lesson_complete(course, lesson, today, rewards);
}

bool Progress::note_known_lessons(const Course& course) {
    if (!known_lessons.empty()) return false;
    const bool existing = xp != 0 || !lessons.empty() || last_lesson.has_value();
    for (const auto& unit : course.units)
        for (const auto& l : unit.lessons)
            if (!existing || !l.added) known_lessons.insert(l.id);
    return true;
}

bool Progress::is_new_lesson(std::string_view lesson_id) const {
    if (known_lessons.empty() || known_lessons.contains(std::string(lesson_id))) return false;
    const auto p = lessons.find(std::string(lesson_id));
    return p == lessons.end() || !p->second.completed_at;
}

}  // namespace tavrel::academy
