#pragma once
// The two records the front end shows of the course itself: the overview of "academy.course"
// (units with lesson summaries, and the built-in badges) and the page of "academy.lesson" (one
// lesson's text, its lab outline, its quiz without answers, the lessons before and after it).
#include <vector>

#include "api/academy/state.hpp"
#include "api/results/academy.hpp"

namespace tavrel::api::academy {

results::CourseView course_view(const std::vector<Unit>& units);
// The neighbours are taken in course order, across unit ends.
results::LessonView lesson_view(const std::vector<Unit>& units, const Lesson& lesson);

}  // namespace tavrel::api::academy
