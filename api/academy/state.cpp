#include "api/academy/state.hpp"

namespace tavrel::api::academy {

AcademyState::AcademyState(std::filesystem::path data_dir, std::span<const ::tavrel::academy::CourseFile> files,
                           boost::asio::thread_pool& pool)
    : files_(files),
      // A failed save is told by the store's own warning in the log, and by nothing else.
      progress_(std::move(data_dir),
                [this]() -> const Course* {
                    const auto& c = loaded();
                    return c ? &*c : nullptr;
                }),
      lab_lock_(pool),
      lab_(pool) {}

const std::expected<Course, std::string>& AcademyState::loaded() {
    std::call_once(once_, [this] { loaded_.emplace(::tavrel::academy::load_course(files_)); });
    return *loaded_;
}

std::expected<const Course*, ApiError> AcademyState::course() {
    const auto& c = loaded();
    if (!c) return std::unexpected(ApiError::make(ErrorCode::internal, "The course could not be loaded: " + c.error()));
    return &*c;
}

std::expected<const Lesson*, ApiError> AcademyState::find_lesson(std::string_view id) {
    auto c = course();
    if (!c) return std::unexpected(c.error());
    for (const auto& unit : (*c)->units)
        for (const auto& lesson : unit.lessons)
            if (lesson.id == id) return &lesson;
    return std::unexpected(ApiError::not_found("No lesson '" + std::string(id) + "'"));
}

}  // namespace tavrel::api::academy
