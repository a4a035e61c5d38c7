#include "api/results/academy.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::api::results::LessonSummary)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::UnitView)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CourseView)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::LabOutline)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::QuizQuestion)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::LessonView)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::TestOutQuestion)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::QuestionResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::QuizResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::BadgeAward)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::LessonStatus)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ProgressView)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::LabStepView)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::LabVar)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::LabServerView)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::LabView)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::AnswerResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::AcademyPathResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::AcademyUpdate)

namespace tavrel::api::results {

std::vector<BadgeDef> extra_badge_defs() {
    std::vector<BadgeDef> out;
    for (const auto& b : ::tavrel::academy::EXTRA_BADGES)
        out.push_back({std::string(b.id), std::string(b.name), std::string(b.description)});
    return out;
}

}  // namespace tavrel::api::results
