#pragma once
// The results of the course's methods ("academy.*") and the content of the "academy" event.
// Every key is always written; absent values as null. Times are Unix milliseconds written as
// numbers (null when not finite).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "academy/lesson.hpp"
#include "academy/rewards.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::results {

using ::tavrel::academy::BadgeDef;
using ::tavrel::academy::Rewards;

struct LessonSummary {
    std::string id;
    std::string title;
    std::string summary;
    std::uint32_t minutes = 0;
    std::optional<std::uint32_t> lab_minutes;  // none without a lab
    std::uint32_t lab_steps = 0;
    std::uint32_t questions = 0;

    static constexpr std::string_view record_name = "LessonSummary";
    static constexpr auto fields() {
        using L = LessonSummary;
        return std::tuple{rec::field("id", &L::id),
                          rec::field("title", &L::title),
                          rec::field("summary", &L::summary),
                          rec::field("minutes", &L::minutes),
                          rec::field("labMinutes", &L::lab_minutes),
                          rec::field("labSteps", &L::lab_steps),
                          rec::field("questions", &L::questions)};
    }
    bool operator==(const LessonSummary&) const = default;
};

struct UnitView {
    std::string id;
    std::string title;
    std::string summary;
    std::string color;
    std::string image;
    bool capstone = false;
    BadgeDef badge;
    std::vector<LessonSummary> lessons;

    static constexpr std::string_view record_name = "UnitView";
    static constexpr auto fields() {
        using U = UnitView;
        return std::tuple{rec::field("id", &U::id),           rec::field("title", &U::title),
                          rec::field("summary", &U::summary), rec::field("color", &U::color),
                          rec::field("image", &U::image),     rec::field("capstone", &U::capstone),
                          rec::field("badge", &U::badge),     rec::field("lessons", &U::lessons)};
    }
    bool operator==(const UnitView&) const = default;
};

// "academy.course": the units and the eight badges that belong to no unit.
struct CourseView {
    std::vector<UnitView> units;
    std::vector<BadgeDef> extra_badges;

    static constexpr std::string_view record_name = "CourseView";
    static constexpr auto fields() {
        return std::tuple{rec::field("units", &CourseView::units),
                          rec::field("extraBadges", &CourseView::extra_badges)};
    }
    bool operator==(const CourseView&) const = default;
};

struct LabOutline {
    std::string title;
    std::string goal;
    std::uint32_t minutes = 0;
    std::vector<std::string> steps;  // each step's text, trimmed

    static constexpr std::string_view record_name = "LabOutline";
    static constexpr auto fields() {
        using L = LabOutline;
        return std::tuple{rec::field("title", &L::title), rec::field("goal", &L::goal),
                          rec::field("minutes", &L::minutes), rec::field("steps", &L::steps)};
    }
    bool operator==(const LabOutline&) const = default;
};

// A question as the learner sees it: no answer, no explanation.
struct QuizQuestion {
    std::string question;
    std::vector<std::string> options;

    static constexpr std::string_view record_name = "QuizQuestion";
    static constexpr auto fields() {
        return std::tuple{rec::field("question", &QuizQuestion::question),
                          rec::field("options", &QuizQuestion::options)};
    }
    bool operator==(const QuizQuestion&) const = default;
};

// "academy.lesson".
struct LessonView {
    std::string id;
    std::string unit;
    std::string title;
    std::string summary;
    std::uint32_t minutes = 0;
    std::string body;
    std::optional<LabOutline> lab;
    std::vector<QuizQuestion> quiz;
    std::optional<std::string> prev;
    std::optional<std::string> next;

    static constexpr std::string_view record_name = "LessonView";
    static constexpr auto fields() {
        using L = LessonView;
        return std::tuple{rec::field("id", &L::id),           rec::field("unit", &L::unit),
                          rec::field("title", &L::title),     rec::field("summary", &L::summary),
                          rec::field("minutes", &L::minutes), rec::field("body", &L::body),
                          rec::field("lab", &L::lab),         rec::field("quiz", &L::quiz),
                          rec::field("prev", &L::prev),       rec::field("next", &L::next)};
    }
    bool operator==(const LessonView&) const = default;
};

// An element of "academy.testOut": "<lesson id>:<index in its quiz>", and what the learner sees.
struct TestOutQuestion {
    std::string id;
    std::string question;
    std::vector<std::string> options;

    static constexpr std::string_view record_name = "TestOutQuestion";
    static constexpr auto fields() {
        using T = TestOutQuestion;
        return std::tuple{rec::field("id", &T::id), rec::field("question", &T::question),
                          rec::field("options", &T::options)};
    }
    bool operator==(const TestOutQuestion&) const = default;
};

struct QuestionResult {
    bool correct = false;
    std::uint32_t answer = 0;  // the right option
    std::string explain;

    static constexpr std::string_view record_name = "QuestionResult";
    static constexpr auto fields() {
        using Q = QuestionResult;
        return std::tuple{rec::field("correct", &Q::correct), rec::field("answer", &Q::answer),
                          rec::field("explain", &Q::explain)};
    }
    bool operator==(const QuestionResult&) const = default;
};

// "academy.quiz", "academy.testOutSubmit".
struct QuizResult {
    std::vector<QuestionResult> results;
    std::uint32_t right = 0;
    std::uint32_t total = 0;
    bool passed = false;

    static constexpr std::string_view record_name = "QuizResult";
    static constexpr auto fields() {
        using Q = QuizResult;
        return std::tuple{rec::field("results", &Q::results), rec::field("right", &Q::right),
                          rec::field("total", &Q::total), rec::field("passed", &Q::passed)};
    }
    bool operator==(const QuizResult&) const = default;
};

struct BadgeAward {
    std::string id;
    double at = 0;

    static constexpr std::string_view record_name = "BadgeAward";
    static constexpr auto fields() {
        return std::tuple{rec::field("id", &BadgeAward::id), rec::field("at", &BadgeAward::at)};
    }
    bool operator==(const BadgeAward&) const = default;
};

struct LessonStatus {
    std::string id;
    bool completed = false;
    bool is_new = false;
    std::uint32_t steps_done = 0;
    bool lab_done = false;
    std::optional<std::uint32_t> quiz_best;

    static constexpr std::string_view record_name = "LessonStatus";
    static constexpr auto fields() {
        using L = LessonStatus;
        return std::tuple{rec::field("id", &L::id),
                          rec::field("completed", &L::completed),
                          rec::field("new", &L::is_new),
                          rec::field("stepsDone", &L::steps_done),
                          rec::field("labDone", &L::lab_done),
                          rec::field("quizBest", &L::quiz_best)};
    }
    bool operator==(const LessonStatus&) const = default;
};

// "academy.progress", and the "progress" of the "academy" event.
struct ProgressView {
    std::uint32_t xp = 0;
    std::uint32_t level = 1;
    std::string rank;
    std::uint32_t level_xp = 0;
    std::uint32_t next_level_xp = 0;
    std::uint32_t streak = 0;
    std::uint32_t best_streak = 0;
    bool active_today = false;
    std::vector<BadgeAward> badges;  // in badge-id order
    std::vector<LessonStatus> lessons;
    std::vector<std::string> units;  // completed, in id order
    std::optional<std::string> last_lesson;
    std::optional<double> graduated_at;
    std::uint32_t completed_lessons = 0;
    std::uint32_t total_lessons = 0;
    std::uint32_t new_lessons = 0;

    static constexpr std::string_view record_name = "ProgressView";
    static constexpr auto fields() {
        using P = ProgressView;
        return std::tuple{rec::field("xp", &P::xp),
                          rec::field("level", &P::level),
                          rec::field("rank", &P::rank),
                          rec::field("levelXp", &P::level_xp),
                          rec::field("nextLevelXp", &P::next_level_xp),
                          rec::field("streak", &P::streak),
                          rec::field("bestStreak", &P::best_streak),
                          rec::field("activeToday", &P::active_today),
                          rec::field("badges", &P::badges),
                          rec::field("lessons", &P::lessons),
                          rec::field("units", &P::units),
                          rec::field("lastLesson", &P::last_lesson),
                          rec::field("graduatedAt", &P::graduated_at),
                          rec::field("completedLessons", &P::completed_lessons),
                          rec::field("totalLessons", &P::total_lessons),
                          rec::field("newLessons", &P::new_lessons)};
    }
    bool operator==(const ProgressView&) const = default;
};

// One step of the running lab.
struct LabStepView {
    std::string text;
    std::vector<std::string> hints;  // the hints shown so far
    std::uint32_t hints_total = 0;
    bool done = false;
    bool assisted = false;
    bool answer = false;  // done by typing an answer
    bool probe = false;   // checked by probing a server

    static constexpr std::string_view record_name = "LabStepView";
    static constexpr auto fields() {
        using S = LabStepView;
        return std::tuple{rec::field("text", &S::text),
                          rec::field("hints", &S::hints),
                          rec::field("hintsTotal", &S::hints_total),
                          rec::field("done", &S::done),
                          rec::field("assisted", &S::assisted),
                          rec::field("answer", &S::answer),
                          rec::field("probe", &S::probe)};
    }
    bool operator==(const LabStepView&) const = default;
};

struct LabVar {
    std::string key;
    std::string value;

    static constexpr std::string_view record_name = "LabVar";
    static constexpr auto fields() {
        return std::tuple{rec::field("key", &LabVar::key), rec::field("value", &LabVar::value)};
    }
    bool operator==(const LabVar&) const = default;
};

struct LabServerView {
    std::string name;
    std::string url;
    std::string server_id;

    static constexpr std::string_view record_name = "LabServer";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &LabServerView::name), rec::field("url", &LabServerView::url),
                          rec::field("serverId", &LabServerView::server_id)};
    }
    bool operator==(const LabServerView&) const = default;
};

// The running lab: the result of "academy.startLab" and the lab methods, and the "lab" of the
// "academy" event.
struct LabView {
    std::string lesson;
    std::string title;
    std::string goal;
    double started_at = 0;
    std::vector<LabStepView> steps;
    std::vector<LabVar> vars;
    std::vector<LabServerView> servers;
    bool finished = false;

    static constexpr std::string_view record_name = "LabView";
    static constexpr auto fields() {
        using L = LabView;
        return std::tuple{rec::field("lesson", &L::lesson),   rec::field("title", &L::title),
                          rec::field("goal", &L::goal),       rec::field("startedAt", &L::started_at),
                          rec::field("steps", &L::steps),     rec::field("vars", &L::vars),
                          rec::field("servers", &L::servers), rec::field("finished", &L::finished)};
    }
    bool operator==(const LabView&) const = default;
};

// "academy.answer".
struct AnswerResult {
    bool correct = false;
    std::optional<LabView> lab;

    static constexpr std::string_view record_name = "AnswerResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("correct", &AnswerResult::correct), rec::field("lab", &AnswerResult::lab)};
    }
    bool operator==(const AnswerResult&) const = default;
};

// "academy.workspace", "academy.reset": the practice workspace's folder.
struct AcademyPathResult {
    std::string path;

    static constexpr std::string_view record_name = "PathResult";
    static constexpr auto fields() { return std::tuple{rec::field("path", &AcademyPathResult::path)}; }
    bool operator==(const AcademyPathResult&) const = default;
};

// The "update" of the "academy" event: the running lab, the progress, and what the last action
// earned (null when nothing worth showing).
struct AcademyUpdate {
    std::optional<LabView> lab;
    ProgressView progress;
    std::optional<Rewards> rewards;

    static constexpr std::string_view record_name = "AcademyUpdate";
    static constexpr auto fields() {
        using A = AcademyUpdate;
        return std::tuple{rec::field("lab", &A::lab), rec::field("progress", &A::progress),
                          rec::field("rewards", &A::rewards)};
    }
    bool operator==(const AcademyUpdate&) const = default;
};

// The eight built-in badges as the course view lists them.
std::vector<BadgeDef> extra_badge_defs();

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::LessonSummary)
TAVREL_RECORD_EXTERN(tavrel::api::results::UnitView)
TAVREL_RECORD_EXTERN(tavrel::api::results::CourseView)
TAVREL_RECORD_EXTERN(tavrel::api::results::LabOutline)
TAVREL_RECORD_EXTERN(tavrel::api::results::QuizQuestion)
TAVREL_RECORD_EXTERN(tavrel::api::results::LessonView)
TAVREL_RECORD_EXTERN(tavrel::api::results::TestOutQuestion)
TAVREL_RECORD_EXTERN(tavrel::api::results::QuestionResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::QuizResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::BadgeAward)
TAVREL_RECORD_EXTERN(tavrel::api::results::LessonStatus)
TAVREL_RECORD_EXTERN(tavrel::api::results::ProgressView)
TAVREL_RECORD_EXTERN(tavrel::api::results::LabStepView)
TAVREL_RECORD_EXTERN(tavrel::api::results::LabVar)
TAVREL_RECORD_EXTERN(tavrel::api::results::LabServerView)
TAVREL_RECORD_EXTERN(tavrel::api::results::LabView)
TAVREL_RECORD_EXTERN(tavrel::api::results::AnswerResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::AcademyPathResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::AcademyUpdate)
