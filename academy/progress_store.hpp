#pragma once
// The one place the learner's progress is read and changed: "academy-progress.json" in the
// application data folder, loaded on first use, changed under one lock, and saved whenever a
// change altered it.
//
// Nothing is lost in silence:
// - a file whose content does not read, or that exists but cannot be read at all (no permission,
//   an input/output error, a folder of that name), is moved to "academy-progress.json.bak" and
//   the learner starts over; when it cannot be moved, it is never written over in this run;
// - a save that fails leaves the record marked unsaved: every later use saves again (also when
//   its change alters nothing), `flush` tries once more at exit, and the failure reaches the
//   learner's console through the notice ("Could not save your course progress: ...") as well as
//   the log.
//
// The store does blocking file input and output under its lock; from the runtime's threads call
// it through `with_progress_on` (progress_store_async.hpp), which runs it on the blocking pool.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "academy/progress.hpp"
#include "academy/rewards.hpp"

namespace tavrel::academy {

struct Course;
struct Lesson;

inline constexpr std::string_view progress_file_name = "academy-progress.json";
inline constexpr std::string_view progress_backup_name = "academy-progress.json.bak";

class ProgressStore {
public:
    // The course when it is available (known lessons are filled from it), else null.
    using CourseLookup = std::function<const Course*()>;
    // A line for the learner's console.
    using Notice = std::function<void(const std::string&)>;

    ProgressStore(std::filesystem::path data_dir, CourseLookup course, Notice notice = {});
    // Tries a pending save once more.
    ~ProgressStore();
    ProgressStore(const ProgressStore&) = delete;
    ProgressStore& operator=(const ProgressStore&) = delete;

    // Loads the record on first use, brings its known lessons up to date, applies `change` and
    // saves when the record changed or an earlier save failed. The change's result.
    template <class F>
    std::invoke_result_t<F&, Progress&> with_progress(F&& change) {
        using R = std::invoke_result_t<F&, Progress&>;
        if constexpr (std::is_void_v<R>) {
            run([&](Progress& p) { change(p); });
        } else {
            std::optional<R> out;
            run([&](Progress& p) { out.emplace(change(p)); });
            return std::move(*out);
        }
    }

    // "Read" set on the lesson, then its completion; what that earned.
    Rewards mark_read(const Course& course, const Lesson& lesson, const Today& today);
    // True while the course has not been finished.
    bool not_graduated();
    // The lesson becomes the last one opened and no longer counts as new.
    void open_lesson(const std::string& lesson_id);
    // The running lab of `lesson` has its last step done (`Progress::finish_lab`).
    void lab_done(const Course& course, const Lesson& lesson, std::uint32_t hints_shown, bool assisted,
                  std::uint64_t seconds, const Today& today, Rewards& rewards);

    // Saves once more when an earlier save failed (the program calls it at exit). True when
    // nothing is left unsaved.
    bool flush();
    bool unsaved();

    const std::filesystem::path& path() const { return path_; }

private:
    void run(const std::function<void(Progress&)>& change);
    void load_locked();
    void save_locked();
    void set_aside_locked(const std::string& why);

    std::filesystem::path dir_;
    std::filesystem::path path_;
    CourseLookup course_;
    Notice notice_;
    std::mutex mutex_;
    std::optional<Progress> record_;
    bool unsaved_ = false;
    // The existing file could not be read nor moved aside: it is kept, and not written over.
    std::optional<std::string> kept_file_;
};

}  // namespace tavrel::academy
