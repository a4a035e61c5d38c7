#include "academy/rewards.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "academy/catalogue.hpp"
#include "academy/progress.hpp"
#include "academy/tests/peers.hpp"

namespace tavrel::academy {
namespace {

Lesson make_lesson(std::string id, std::size_t lab_steps, std::size_t questions,
                   std::optional<std::string> added = {}) {
    Lesson l;
    l.id = std::move(id);
    l.added = std::move(added);
    if (lab_steps > 0) {
        l.lab.emplace();
        l.lab->steps.resize(lab_steps);
    }
    l.quiz.resize(questions);
    return l;
}

// Two units of two lessons; the second is the capstone.
Course make_course() {
    Course c;
    Unit a;
    a.id = "basics";
    a.badge = {"first-contact", "First Contact", "d"};
    a.lessons = {make_lesson("read-only", 0, 0), make_lesson("quiz-only", 0, 3)};
    Unit b;
    b.id = "capstone";
    b.capstone = true;
    b.badge = {"graduate", "Graduate", "d"};
    b.lessons = {make_lesson("lab-only", 3, 0, "0.2.0"), make_lesson("lab-and-quiz", 2, 2)};
    c.units = {a, b};
    return c;
}

Today day(std::string d, std::uint32_t hour = 12) { return Today{std::move(d), 1000, hour}; }

TEST(AcademyRewards, LevelsAndRanks) {
    struct Case {
        std::uint32_t xp, level;
        std::string_view rank;
    };
    const Case cases[] = {{0, 1, "Newbie Node"},       {39, 1, "Newbie Node"},     {40, 2, "Newbie Node"},
                          {119, 2, "Newbie Node"},     {120, 3, "Packet Pusher"},  {240, 4, "Packet Pusher"},
                          {600, 6, "Header Hacker"},   {1800, 10, "Protocol Pro"}, {3640, 14, "Network Ninja"},
                          {6119, 17, "Network Ninja"}, {6120, 18, "Wire Wizard"},  {4294967295u, 14654, "Wire Wizard"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xp);
        EXPECT_EQ(level_for_xp(c.xp), c.level);
        EXPECT_EQ(rank_for_level(level_for_xp(c.xp)), c.rank);
        EXPECT_LE(level_start_xp(c.level), c.xp);
        EXPECT_GT(level_start_xp(c.level + 1), c.xp);
    }
    // Each rank from its first level, and the level before it still the rank below.
    const std::pair<std::uint32_t, std::string_view> firsts[] = {
        {1, "Newbie Node"},    {2, "Newbie Node"},    {3, "Packet Pusher"}, {5, "Packet Pusher"},
        {6, "Header Hacker"},  {9, "Header Hacker"},  {10, "Protocol Pro"}, {13, "Protocol Pro"},
        {14, "Network Ninja"}, {17, "Network Ninja"}, {18, "Wire Wizard"},  {19, "Wire Wizard"}};
    for (auto [level, rank] : firsts) EXPECT_EQ(rank_for_level(level), rank) << level;
    const std::pair<std::size_t, std::uint32_t> marks[] = {{1, 1}, {2, 2}, {3, 2},  {4, 3},
                                                           {5, 3}, {6, 4}, {10, 6}, {0, 0}};
    for (auto [n, mark] : marks) EXPECT_EQ(quiz_pass_mark(n), mark) << n;
}

TEST(AcademyRewards, ExperienceRaisesLevelsAndRanksAndCountsTheDay) {
    struct Case {
        std::uint32_t before, amount;
        std::optional<std::uint32_t> level_up;
        std::optional<std::string> rank_up;
    };
    const Case cases[] = {{35, 50, 2, std::nullopt},
                          {100, 50, 3, "Packet Pusher"},
                          {0, 39, std::nullopt, std::nullopt},
                          {0, 0, std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        Progress p;
        p.xp = c.before;
        Rewards r;
        p.award_xp(c.amount, "Step done", day("2024-05-01"), r);
        EXPECT_EQ(p.xp, c.before + c.amount);
        EXPECT_EQ(r.xp, c.amount);
        EXPECT_EQ(r.level_up, c.level_up);
        EXPECT_EQ(r.rank_up, c.rank_up);
        // Nothing at all for nothing: no reason, no streak.
        EXPECT_EQ(r.reasons.size(), c.amount ? 1u : 0u);
        EXPECT_EQ(p.streak.days, c.amount ? 1u : 0u);
    }
}

TEST(AcademyRewards, DayNumbersAgreeWithGnuDateAndDriveTheStreak) {
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"2024-02-28", "2024-02-29"}, {"2024-02-29", "2024-03-01"}, {"2023-02-28", "2023-03-01"},
        {"2100-02-28", "2100-03-01"}, {"2000-02-28", "2000-02-29"}, {"2023-12-31", "2024-01-01"},
        {"2024-03-01", "2024-03-03"}, {"2024-01-31", "2024-02-01"}, {"1969-12-31", "1970-01-01"},
        {"2024-05-01", "2024-04-30"}, {"0001-03-01", "2024-03-01"}, {"2024-12-31", "2026-01-01"}};
    for (auto [a, b] : pairs) {
        SCOPED_TRACE(std::string(a) + " " + std::string(b));
        const auto gnu = testing::run(
            fmt::format("echo $(( ($(date -u -d '{} 12:00' +%s) - $(date -u -d '{} 12:00' +%s)) / 86400 ))", b, a));
        ASSERT_EQ(gnu.status, 0);
        const auto na = day_number(a), nb = day_number(b);
        ASSERT_TRUE(na && nb);
        EXPECT_EQ(*nb - *na, std::stoll(gnu.text));

        Progress p;
        p.streak = {4, 4, std::string(a)};
        Rewards r;
        p.award_xp(5, "Quiz answers", day(std::string(b)), r);
        EXPECT_EQ(p.streak.days, *nb - *na == 1 ? 5u : 1u);
        EXPECT_EQ(p.streak.best, *nb - *na == 1 ? 5u : 4u);
        EXPECT_EQ(p.streak.last_day, b);
    }
    for (std::string_view bad : {"2024-03", "", "2024-x-01", "2024--01", "2024-03-01x"})
        EXPECT_FALSE(day_number(bad)) << bad;
    EXPECT_EQ(day_number("2024-03-01-extra"), day_number("2024-03-01"));
    EXPECT_EQ(day_number("2024-02-30"), day_number("2024-03-01"));  // taken as it stands
    // However large the day of the month, the number is the calendar's up to the largest 64-bit
    // number, and there is none past it.
    const auto base = *day_number("2024-03-01");
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(day_number(fmt::format("2024-03-{}", most - base + 1)), most);
    EXPECT_FALSE(day_number(fmt::format("2024-03-{}", most - base + 2)));
}

TEST(AcademyRewards, StreakBadgesComeOnceAtThreeAndSevenDays) {
    Progress p;
    std::vector<std::string> earned;
    auto learn = [&](std::string d) {
        Rewards r;
        p.award_xp(10, "Step done", day(std::move(d)), r);
        p.award_xp(10, "Step done", day(p.streak.last_day.value()), r);  // a second award the same day
        earned.insert(earned.end(), r.badges.begin(), r.badges.end());
    };
    // Each badge on its very day: none after two days, "on-fire" on the third, "unstoppable" on the seventh.
    const std::map<int, std::size_t> earned_by = {{2, 0}, {3, 1}, {6, 1}, {7, 2}};
    for (int d = 1; d <= 8; ++d) {
        learn(fmt::format("2024-01-{:02}", d));
        if (auto it = earned_by.find(d); it != earned_by.end()) EXPECT_EQ(earned.size(), it->second) << d;
    }
    EXPECT_EQ(earned, (std::vector<std::string>{"on-fire", "unstoppable"}));
    EXPECT_EQ(p.streak.days, 8u);
    learn("2024-02-01");
    learn("2024-02-02");
    learn("2024-02-03");
    EXPECT_EQ(p.streak.days, 3u);
    EXPECT_EQ(p.streak.best, 8u);
    EXPECT_EQ(earned.size(), 2u);
}

TEST(AcademyRewards, QuizAttempts) {
    const Course course = make_course();
    const Lesson& with_lab = course.units[1].lessons[1];  // a lab of 2 steps and a quiz of 2
    Lesson three = make_lesson("three", 1, 3);
    struct Case {
        const Lesson* lesson;
        std::uint32_t right;
        bool passed;
        std::uint32_t xp;
        std::vector<std::string> reasons, badges;
    };
    const Case cases[] = {
        {&three, 3, true, 35, {"Quiz answers", "Perfect quiz"}, {"perfect-score"}},
        {&three, 2, true, 10, {"Quiz answers"}, {}},
        {&three, 1, false, 5, {"Quiz answers"}, {}},
        {&three, 0, false, 0, {}, {}},
        {&with_lab, 2, true, 10, {"Quiz answers"}, {}},
        {&with_lab, 1, false, 5, {"Quiz answers"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lesson->id + " " + std::to_string(c.right));
        Progress p;
        Rewards r;
        EXPECT_EQ(p.record_quiz(course, *c.lesson, c.right, day("2024-05-01"), r), c.passed);
        EXPECT_EQ(r.xp, c.xp);
        EXPECT_EQ(r.reasons, c.reasons);
        EXPECT_EQ(r.badges, c.badges);
        EXPECT_EQ(p.lessons.at(c.lesson->id).quiz_best, c.right);
        EXPECT_EQ(p.streak.days, c.xp ? 1u : 0u);
        // A second attempt earns nothing and keeps the best.
        Rewards again;
        p.record_quiz(course, *c.lesson, 0, day("2024-05-01"), again);
        EXPECT_EQ(again.xp, 0u);
        EXPECT_EQ(p.lessons.at(c.lesson->id).quiz_best, c.right);
    }
}

TEST(AcademyRewards, LessonsCompleteByWhatTheyHave) {
    const Course course = make_course();
    const auto& read_only = course.units[0].lessons[0];
    const auto& quiz_only = course.units[0].lessons[1];
    const auto& lab_only = course.units[1].lessons[0];
    const auto& both = course.units[1].lessons[1];
    {
        Progress p;
        Rewards r;
        p.check_lesson_complete(course, read_only, day("2024-05-01"), r);  // no record yet
        EXPECT_FALSE(r.lesson_completed);
        p.lesson_entry(read_only.id).read = true;
        p.check_lesson_complete(course, read_only, day("2024-05-01", 4), r);
        EXPECT_EQ(r.lesson_completed, "read-only");
        EXPECT_EQ(r.reasons, (std::vector<std::string>{"Lesson complete"}));
        EXPECT_EQ(r.badges, (std::vector<std::string>{"night-owl"}));
    }
    {
        Progress p;
        Rewards r;
        EXPECT_TRUE(p.record_quiz(course, quiz_only, 2, day("2024-05-01", 5), r));
        EXPECT_EQ(r.lesson_completed, "quiz-only");
        EXPECT_EQ(r.badges, (std::vector<std::string>{"early-bird"}));
    }
    {
        Progress p;
        Rewards r;
        p.finish_lab(course, both, 1, false, 30, day("2024-05-01", 8), r);
        EXPECT_FALSE(r.lesson_completed);  // the quiz is still missing
        p.record_quiz(course, both, 2, day("2024-05-01", 8), r);
        EXPECT_EQ(r.lesson_completed, "lab-and-quiz");
        EXPECT_TRUE(r.badges.empty());
        Rewards again;
        p.finish_lab(course, lab_only, 0, true, 10, day("2024-05-01"), again);
        // The capstone unit's last lesson: unit, badge and graduation, in this order.
        EXPECT_EQ(again.reasons, (std::vector<std::string>{"Lesson complete", "Unit complete", "Graduated"}));
        EXPECT_EQ(again.badges, (std::vector<std::string>{"halfway", "graduate"}));
        EXPECT_EQ(again.unit_completed, "capstone");
        EXPECT_TRUE(again.graduated);
        EXPECT_EQ(p.graduated_at, 1000);
        Rewards later;
        p.complete_unit(course, "capstone", day("2024-05-02"), later);
        p.complete_unit(course, "nowhere", day("2024-05-02"), later);
        EXPECT_EQ(later, Rewards{});
    }
}

TEST(AcademyRewards, TheHourOfALessonsEndPicksItsBadge) {
    const Course course = make_course();
    const auto& read_only = course.units[0].lessons[0];
    const std::pair<std::uint32_t, std::vector<std::string>> cases[] = {
        {0, {"night-owl"}}, {4, {"night-owl"}}, {5, {"early-bird"}}, {7, {"early-bird"}}, {8, {}}, {23, {}}};
    for (const auto& [hour, badges] : cases) {
        Progress p;
        Rewards r;
        p.lesson_entry(read_only.id).read = true;
        p.check_lesson_complete(course, read_only, day("2024-05-01", hour), r);
        EXPECT_EQ(r.badges, badges) << hour;
    }
}

// A quiz never tried is not passed, however short: a lab done alone does not end the lesson.
TEST(AcademyRewards, AQuizOfOneQuestionNotTriedKeepsTheLessonOpen) {
    const Course course = make_course();
    const Lesson lesson = make_lesson("short-quiz", 3, 1);
    Progress p;
    Rewards r;
    p.finish_lab(course, lesson, 1, false, 300, day("2024-05-01"), r);
    EXPECT_FALSE(r.lesson_completed);
    EXPECT_TRUE(p.record_quiz(course, lesson, 1, day("2024-05-01"), r));
    EXPECT_EQ(r.lesson_completed, "short-quiz");
}

// "halfway" comes with the lesson that makes at least half of the course's lessons done.
TEST(AcademyRewards, HalfwayAtHalfTheLessonsAndNotBefore) {
    for (const std::size_t lessons : {3u, 4u, 5u}) {
        Course course;
        Unit unit;
        unit.id = "u";
        unit.badge = {"u-badge", "U", "d"};
        for (std::size_t i = 0; i < lessons; ++i) unit.lessons.push_back(make_lesson("l" + std::to_string(i), 0, 0));
        course.units = {unit};
        Progress p;
        std::size_t first_halfway = 0;
        for (std::size_t i = 0; i < lessons && !first_halfway; ++i) {
            Rewards r;
            p.lesson_entry(unit.lessons[i].id).read = true;
            p.check_lesson_complete(course, unit.lessons[i], day("2024-05-01"), r);
            if (std::find(r.badges.begin(), r.badges.end(), "halfway") != r.badges.end()) first_halfway = i + 1;
        }
        EXPECT_EQ(first_halfway, (lessons + 1) / 2) << lessons << " lessons";
    }
}

TEST(AcademyRewards, LabBadges) {
    const Course course = make_course();
    Lesson two = make_lesson("two", 2, 1), three = make_lesson("three", 3, 1);
    struct Case {
        const Lesson* lesson;
        std::uint32_t hints;
        bool assisted;
        std::uint64_t seconds;
        std::vector<std::string> badges;
    };
    const Case cases[] = {
        {&two, 0, false, 30, {"no-hints"}},
        {&three, 1, false, 119, {"speed-runner"}},
        {&three, 0, false, 119, {"no-hints", "speed-runner"}},
        {&three, 0, false, 120, {"no-hints"}},
        {&three, 0, true, 10, {}},
    };
    for (const auto& c : cases) {
        Progress p;
        Rewards r;
        p.finish_lab(course, *c.lesson, c.hints, c.assisted, c.seconds, day("2024-05-01"), r);
        EXPECT_EQ(r.badges, c.badges) << c.lesson->id << " " << c.seconds;
        EXPECT_TRUE(p.lessons.at(c.lesson->id).lab_done);
    }
}

TEST(AcademyRewards, StepsCountOnceAndAssistedStepsEarnNothing) {
    Progress p;
    Rewards r;
    p.record_step_done("l", 1, false, day("2024-05-01"), r);
    p.record_step_done("l", 1, false, day("2024-05-01"), r);
    p.record_step_done("l", 0, true, day("2024-05-01"), r);
    EXPECT_EQ(r.xp, 10u);
    EXPECT_EQ(p.lessons.at("l").steps, (std::set<std::uint32_t>{0, 1}));
}

TEST(AcademyRewards, KnownAndNewLessons) {
    const Course course = make_course();
    Progress fresh;
    EXPECT_FALSE(fresh.is_new_lesson("lab-only"));
    EXPECT_TRUE(fresh.note_known_lessons(course));
    EXPECT_EQ(fresh.known_lessons.size(), 4u);
    EXPECT_FALSE(fresh.note_known_lessons(course));

    Progress existing;
    existing.xp = 100;
    EXPECT_TRUE(existing.note_known_lessons(course));
    EXPECT_FALSE(existing.known_lessons.contains("lab-only"));
    EXPECT_TRUE(existing.is_new_lesson("lab-only"));
    existing.lesson_entry("lab-only").completed_at = 5;
    EXPECT_FALSE(existing.is_new_lesson("lab-only"));
}

TEST(AcademyRewards, TodayIsTheLearnersLocalDayAndHour) {
    struct Case {
        std::int64_t now_ms;
        std::int32_t offset;
        std::string_view day;
        std::uint32_t hour;
    };
    const Case cases[] = {{0, 0, "1970-01-01", 0},
                          {-1, 0, "1969-12-31", 23},
                          {1704067199000, 0, "2023-12-31", 23},
                          {1704067199000, 1, "2024-01-01", 0},
                          {1709164800000, -60, "2024-02-28", 23},
                          {1709251199000, 0, "2024-02-29", 23},
                          {1709251199000, 840, "2024-03-01", 13}};
    for (const auto& c : cases) {
        const auto t = Today::at(c.now_ms, c.offset);
        EXPECT_EQ(t.day, c.day) << c.now_ms;
        EXPECT_EQ(t.hour, c.hour) << c.now_ms;
        EXPECT_EQ(t.now_ms, c.now_ms);
    }
}

}  // namespace
}  // namespace tavrel::academy
