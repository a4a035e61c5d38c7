#include "api/academy/views.hpp"

#include "core/text/trim.hpp"

namespace tavrel::api::academy {

results::CourseView course_view(const std::vector<Unit>& units) {
    results::CourseView view;
    for (const auto& unit : units) {
        results::UnitView u{unit.id, unit.title, unit.summary, unit.color, unit.image, unit.capstone, unit.badge, {}};
        for (const auto& lesson : unit.lessons) {
            results::LessonSummary s{lesson.id,
                                     lesson.title,
                                     lesson.summary,
                                     lesson.minutes,
                                     std::nullopt,
                                     0,
                                     static_cast<std::uint32_t>(lesson.quiz.size())};
            if (lesson.lab) {
                s.lab_minutes = lesson.lab->minutes;
                s.lab_steps = static_cast<std::uint32_t>(lesson.lab->steps.size());
            }
            u.lessons.push_back(std::move(s));
        }
        view.units.push_back(std::move(u));
    }
    view.extra_badges = results::extra_badge_defs();
    return view;
}

results::LessonView lesson_view(const std::vector<Unit>& units, const Lesson& lesson) {
    std::vector<const Lesson*> flat;
    for (const auto& unit : units)
        for (const auto& l : unit.lessons) flat.push_back(&l);
    std::size_t at = 0;
    for (std::size_t i = 0; i < flat.size(); ++i)
        if (flat[i]->id == lesson.id) {
            at = i;
            break;
        }
    results::LessonView view{lesson.id,   lesson.unit,  lesson.title, lesson.summary, lesson.minutes,
                             lesson.body, std::nullopt, {},           std::nullopt,   std::nullopt};
    if (lesson.lab) {
        results::LabOutline lab{lesson.lab->title, lesson.lab->goal, lesson.lab->minutes, {}};
        for (const auto& step : lesson.lab->steps) lab.steps.emplace_back(text::trim(step.text));
        view.lab = std::move(lab);
    }
    for (const auto& q : lesson.quiz) view.quiz.push_back({q.question, q.options});
    if (at > 0) view.prev = flat[at - 1]->id;
    if (at + 1 < flat.size()) view.next = flat[at + 1]->id;
    return view;
}

}  // namespace tavrel::api::academy
