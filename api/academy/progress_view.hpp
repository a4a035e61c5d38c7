#pragma once
// The learner's progress as the front end sees it, the test-out of a unit, and the "academy"
// event that tells the front end of every change. All of it reads and changes the progress only
// through the store (api/academy/state.hpp), whose file work is blocking: call these from the
// blocking pool (`on_blocking_pool` in api/methods/academy_domain.cpp does).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "academy/rewards.hpp"
#include "api/academy/lab_core.hpp"
#include "api/results/academy.hpp"

namespace tavrel::api::academy {

// The learner's day, time and hour now, by the offset that the front end reported.
::tavrel::academy::Today today(LabCore& api);

// The progress view, built after the store's known-lessons fill; the course's error when it
// did not load.
std::expected<results::ProgressView, ApiError> progress_view(LabCore& api);

// Up to eight questions of the unit's lessons: the first question of each lesson, then the
// second of each that has one, and so on. Ids are "<lesson id>:<position>".
std::expected<std::vector<results::TestOutQuestion>, ApiError> test_out_questions(LabCore& api,
                                                                                  std::string_view unit_id);

// Marks a unit's test-out; 80 % right completes the unit (nothing of its lessons). A failed
// attempt answers no per-question results. Sends the event either way.
std::expected<results::QuizResult, ApiError> submit_test_out(
    LabCore& api, std::string_view unit_id, const std::vector<std::pair<std::string, std::uint64_t>>& answers);

// Marks a lesson's quiz (one chosen option per question, none where unanswered), records the
// attempt and sends the event.
std::expected<results::QuizResult, ApiError> submit_quiz(LabCore& api, std::string_view lesson_id,
                                                         const std::vector<std::optional<std::uint64_t>>& answers);

// Records that a lesson without lab and quiz was read, and sends the event with what it earned.
std::expected<void, ApiError> mark_read(LabCore& api, std::string_view lesson_id);

// Sends the "academy" event: the running lab, the progress, and the rewards when they earned
// something. Nothing is sent when the course did not load.
void emit_academy_event(LabCore& api, std::optional<::tavrel::academy::Rewards> rewards);

}  // namespace tavrel::api::academy
