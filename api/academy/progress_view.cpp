#include "api/academy/progress_view.hpp"

#include <charconv>
#include <chrono>
#include <map>

#include "api/academy/lab_state.hpp"
#include "api/academy/state.hpp"
#include "api/events/event.hpp"

namespace tavrel::api::academy {

namespace {

using ::tavrel::academy::Progress;
using ::tavrel::academy::Rewards;

constexpr std::size_t kTestOutQuestions = 8;

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

results::ProgressView build_view(const Course& course, const Progress& p, const ::tavrel::academy::Today& day) {
    using namespace ::tavrel::academy;
    results::ProgressView v;
    v.xp = p.xp;
    v.level = level_for_xp(p.xp);
    v.rank = std::string(rank_for_level(v.level));
    v.level_xp = static_cast<std::uint32_t>(level_start_xp(v.level));
    v.next_level_xp = static_cast<std::uint32_t>(level_start_xp(v.level + 1));
    v.streak = p.streak.days;
    v.best_streak = p.streak.best;
    v.active_today = p.streak.last_day && *p.streak.last_day == day.day;
    for (const auto& [id, at] : p.badges) v.badges.push_back({id, static_cast<double>(at)});
    for (const auto& unit : course.units)
        for (const auto& lesson : unit.lessons) {
            const bool is_new = p.is_new_lesson(lesson.id);
            ++v.total_lessons;
            if (is_new) ++v.new_lessons;
            const auto it = p.lessons.find(lesson.id);
            if (it == p.lessons.end()) {
                if (is_new) v.lessons.push_back({lesson.id, false, true, 0, false, std::nullopt});
                continue;
            }
            const auto& e = it->second;
            if (e.completed_at) ++v.completed_lessons;
            v.lessons.push_back({lesson.id, e.completed_at.has_value(), is_new,
                                 static_cast<std::uint32_t>(e.steps.size()), e.lab_done, e.quiz_best});
        }
    for (const auto& [id, at] : p.units) v.units.push_back(id);
    v.last_lesson = p.last_lesson;
    if (p.graduated_at) v.graduated_at = static_cast<double>(*p.graduated_at);
    return v;
}

// The question of a test-out id ("<lesson>:<position>"), or null.
const ::tavrel::academy::Question* test_out_question(const Course& course, std::string_view id) {
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return nullptr;
    const auto lesson_id = id.substr(0, colon);
    auto pos_text = id.substr(colon + 1);
    if (pos_text.starts_with('+')) pos_text.remove_prefix(1);
    std::uint64_t pos = 0;
    const auto [end, ec] = std::from_chars(pos_text.data(), pos_text.data() + pos_text.size(), pos);
    if (ec != std::errc() || end != pos_text.data() + pos_text.size() || pos_text.empty()) return nullptr;
    for (const auto& unit : course.units)
        for (const auto& lesson : unit.lessons)
            if (lesson.id == lesson_id) return pos < lesson.quiz.size() ? &lesson.quiz[pos] : nullptr;
    return nullptr;
}

}  // namespace

::tavrel::academy::Today today(LabCore& api) {
    return ::tavrel::academy::Today::at(now_ms(), api.academy().utc_offset_minutes());
}

std::expected<results::ProgressView, ApiError> progress_view(LabCore& api) {
    auto course = api.academy().course();
    if (!course) return std::unexpected(course.error());
    const auto day = today(api);
    return api.academy().progress().with_progress([&](Progress& p) { return build_view(**course, p, day); });
}

std::expected<std::vector<results::TestOutQuestion>, ApiError> test_out_questions(LabCore& api,
                                                                                  std::string_view unit_id) {
    auto course = api.academy().course();
    if (!course) return std::unexpected(course.error());
    const Unit* unit = nullptr;
    for (const auto& u : (*course)->units)
        if (u.id == unit_id) {
            unit = &u;
            break;
        }
    if (!unit) return std::unexpected(ApiError::not_found("No unit '" + std::string(unit_id) + "'"));
    if (unit->capstone)
        return std::unexpected(ApiError::invalid_input("The capstone is a project: it can't be tested out of"));
    std::size_t most = 0;
    for (const auto& l : unit->lessons) most = std::max(most, l.quiz.size());
    std::vector<results::TestOutQuestion> out;
    for (std::size_t r = 0; r < most && out.size() < kTestOutQuestions; ++r)
        for (const auto& l : unit->lessons) {
            if (out.size() == kTestOutQuestions) break;
            if (l.quiz.size() <= r) continue;
            out.push_back({l.id + ":" + std::to_string(r), l.quiz[r].question, l.quiz[r].options});
        }
    return out;
}

std::expected<results::QuizResult, ApiError> submit_test_out(
    LabCore& api, std::string_view unit_id, const std::vector<std::pair<std::string, std::uint64_t>>& answers) {
    auto course = api.academy().course();
    if (!course) return std::unexpected(course.error());
    auto questions = test_out_questions(api, unit_id);
    if (!questions) return std::unexpected(questions.error());
    std::map<std::string_view, std::uint64_t> chosen;
    for (const auto& [id, option] : answers) chosen.insert_or_assign(id, option);

    results::QuizResult result;
    for (const auto& q : *questions) {
        const auto* question = test_out_question(**course, q.id);
        if (!question) continue;  // ids come from the course itself
        const auto it = chosen.find(q.id);
        const bool correct = it != chosen.end() && it->second == question->answer;
        result.results.push_back({correct, static_cast<std::uint32_t>(question->answer), question->explain});
        if (correct) ++result.right;
    }
    result.total = static_cast<std::uint32_t>(result.results.size());
    result.passed = result.total > 0 && result.right >= 0.8 * result.total;

    std::optional<Rewards> rewards;
    if (result.passed) {
        const auto day = today(api);
        rewards = api.academy().progress().with_progress([&](Progress& p) {
            Rewards r;
            p.complete_unit(**course, unit_id, day, r);
            return r;
        });
    } else {
        result.results.clear();
    }
    emit_academy_event(api, std::move(rewards));
    return result;
}

std::expected<results::QuizResult, ApiError> submit_quiz(LabCore& api, std::string_view lesson_id,
                                                         const std::vector<std::optional<std::uint64_t>>& answers) {
    auto course = api.academy().course();
    if (!course) return std::unexpected(course.error());
    auto lesson = api.academy().find_lesson(lesson_id);
    if (!lesson) return std::unexpected(lesson.error());
    results::QuizResult result;
    const auto& quiz = (*lesson)->quiz;
    for (std::size_t i = 0; i < quiz.size(); ++i) {
        const bool correct = i < answers.size() && answers[i] && *answers[i] == quiz[i].answer;
        result.results.push_back({correct, static_cast<std::uint32_t>(quiz[i].answer), quiz[i].explain});
        if (correct) ++result.right;
    }
    result.total = static_cast<std::uint32_t>(quiz.size());
    const auto day = today(api);
    Rewards rewards;
    result.passed = api.academy().progress().with_progress(
        [&](Progress& p) { return p.record_quiz(**course, **lesson, result.right, day, rewards); });
    emit_academy_event(api, std::move(rewards));
    return result;
}

std::expected<void, ApiError> mark_read(LabCore& api, std::string_view lesson_id) {
    auto lesson = api.academy().find_lesson(lesson_id);
    if (!lesson) return std::unexpected(lesson.error());
    if ((*lesson)->lab || !(*lesson)->quiz.empty())
        return std::unexpected(ApiError::invalid_input("This lesson is done by its lab and quiz"));
    const auto day = today(api);
    auto course = api.academy().course();
    if (!course) return std::unexpected(course.error());
    auto rewards = api.academy().progress().mark_read(**course, **lesson, day);
    emit_academy_event(api, std::move(rewards));
    return {};
}

void emit_academy_event(LabCore& api, std::optional<Rewards> rewards) {
    auto progress = progress_view(api);
    if (!progress) return;
    if (rewards && !rewards->shown()) rewards.reset();
    results::AcademyUpdate update{lab_status_view(api), std::move(*progress), std::move(rewards)};
    api.events().emit(events::ApiEvent{events::AcademyUpdated{rec::hold(std::move(update))}});
}

}  // namespace tavrel::api::academy
