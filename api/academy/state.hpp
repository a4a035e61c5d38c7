#pragma once
// What the course keeps in the application object: the course itself, loaded on first use and
// kept for the life of the process (a failed load is final and answers every course call), the
// learner's progress store, and the learner's time offset from UTC that the front end reports.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "academy/catalogue.hpp"
#include "academy/progress_store.hpp"
#include "api/academy/lab_lock.hpp"
#include "api/academy/lab_state.hpp"
#include "api/error.hpp"

namespace tavrel::api::academy {

using ::tavrel::academy::Course;
using ::tavrel::academy::Lesson;
using ::tavrel::academy::Unit;

class AcademyState {
public:
    // `files`: the course's texts (the shipped course, or a test's own); `pool`: the blocking
    // pool, which outlives this state.
    AcademyState(std::filesystem::path data_dir, std::span<const ::tavrel::academy::CourseFile> files,
                 boost::asio::thread_pool& pool);
    AcademyState(const AcademyState&) = delete;
    AcademyState& operator=(const AcademyState&) = delete;

    // The course, or "internal" with "The course could not be loaded: <why>", call after call.
    std::expected<const Course*, ApiError> course();
    // The lesson with exactly that id, or "notFound" with "No lesson '<id>'".
    std::expected<const Lesson*, ApiError> find_lesson(std::string_view id);

    ::tavrel::academy::ProgressStore& progress() { return progress_; }
    LabLock& lab_lock() { return lab_lock_; }
    // The running lab, its call log and the practice servers.
    LabState& lab() { return lab_; }

    // Minutes that the learner's clock is ahead of UTC, -840 to 840; set by "academy.progress".
    std::int32_t utc_offset_minutes() const { return utc_offset_.load(); }
    void set_utc_offset_minutes(std::int32_t minutes) { utc_offset_.store(minutes); }

private:
    const std::expected<Course, std::string>& loaded();

    std::span<const ::tavrel::academy::CourseFile> files_;
    std::once_flag once_;
    std::optional<std::expected<Course, std::string>> loaded_;
    ::tavrel::academy::ProgressStore progress_;
    std::atomic<std::int32_t> utc_offset_{0};
    LabLock lab_lock_;
    LabState lab_;
};

}  // namespace tavrel::api::academy
