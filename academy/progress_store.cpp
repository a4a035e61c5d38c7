#include "academy/progress_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "academy/catalogue.hpp"
#include "core/log/log.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::academy {

namespace {

constexpr std::string_view kLog = "academy";
constexpr std::size_t kMaxFileBytes = 50u << 20;

// The file's bytes; none when there is no file; the reason when it exists but cannot be read.
struct FileRead {
    bool missing = false;
    std::string bytes;
    std::optional<std::string> unreadable;
};

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

FileRead read_file(const std::filesystem::path& path) {
    FileRead out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) out.missing = true;
        else out.unreadable = os_text(errno);
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        out.unreadable = os_text(errno);
    } else if (S_ISDIR(st.st_mode)) {
        out.unreadable = "it is a folder";
    } else if (!S_ISREG(st.st_mode)) {
        out.unreadable = "it is not a regular file";
    } else {
        char buf[65536];
        while (true) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                out.unreadable = os_text(errno);
                break;
            }
            if (n == 0) break;
            out.bytes.append(buf, static_cast<std::size_t>(n));
            if (out.bytes.size() > kMaxFileBytes) {
                out.unreadable = "it is larger than 50 MB";
                break;
            }
        }
    }
    ::close(fd);
    return out;
}

}  // namespace

ProgressStore::ProgressStore(std::filesystem::path data_dir, CourseLookup course, Notice notice)
    : dir_(std::move(data_dir)),
      path_(dir_ / progress_file_name),
      course_(std::move(course)),
      notice_(std::move(notice)) {}

ProgressStore::~ProgressStore() { flush(); }

void ProgressStore::set_aside_locked(const std::string& why) {
    log::warn(kLog, fmt::format("academy progress unreadable, starting over: {}", why));
    const auto backup = dir_ / progress_backup_name;
    auto moved = workspace::rename_path(path_, backup);
    if (!moved && !std::filesystem::is_directory(backup)) {
        // A folder does not replace a file by a rename: the earlier backup goes first.
        std::error_code ec;
        std::filesystem::remove(backup, ec);
        moved = workspace::rename_path(path_, backup);
    }
    if (!moved) {
        kept_file_ = fmt::format("{} could not be read ({}) nor moved to {} ({}); it is kept as it is", path_.string(),
                                 why, backup.string(), moved.error().message);
        log::warn(kLog, fmt::format("academy progress not saved over in this run: {}", *kept_file_));
    }
}

void ProgressStore::load_locked() {
    auto file = read_file(path_);
    if (file.unreadable) {
        set_aside_locked(*file.unreadable);
    } else if (!file.missing) {
        auto read = Progress::from_json(file.bytes);
        if (read) {
            record_ = std::move(*read);
            return;
        }
        set_aside_locked(read.error().message);
    }
    record_.emplace();
}

void ProgressStore::save_locked() {
    std::string failure;
    if (kept_file_) {
        failure = *kept_file_;
    } else if (auto saved = record_->write_pretty(path_); !saved) {
        failure = saved.error().message;
    } else {
        unsaved_ = false;
        return;
    }
    log::warn(kLog, fmt::format("could not save academy progress: {}", failure));
    // The learner hears of it once per run of failures, not on every later use.
    if (!unsaved_ && notice_) notice_(fmt::format("Could not save your course progress: {}", failure));
    unsaved_ = true;
}

void ProgressStore::run(const std::function<void(Progress&)>& change) {
    std::lock_guard lock(mutex_);
    if (!record_) load_locked();
    const Progress before = *record_;
    if (course_)
        if (const Course* course = course_()) record_->note_known_lessons(*course);
    change(*record_);
    if (unsaved_ || !(*record_ == before)) save_locked();
}

bool ProgressStore::flush() {
    std::lock_guard lock(mutex_);
    if (record_ && unsaved_) save_locked();
    return !unsaved_;
}

bool ProgressStore::unsaved() {
    std::lock_guard lock(mutex_);
    return unsaved_;
}

Rewards ProgressStore::mark_read(const Course& course, const Lesson& lesson, const Today& today) {
    return with_progress([&](Progress& p) {
        p.lesson_entry(lesson.id).read = true;
        Rewards rewards;
        p.check_lesson_complete(course, lesson, today, rewards);
        return rewards;
    });
}

bool ProgressStore::not_graduated() {
    return with_progress([](Progress& p) { return !p.graduated_at.has_value(); });
}

void ProgressStore::open_lesson(const std::string& lesson_id) {
    with_progress([&](Progress& p) {
        p.last_lesson = lesson_id;
        p.known_lessons.insert(lesson_id);
    });
}

void ProgressStore::lab_done(const Course& course, const Lesson& lesson, std::uint32_t hints_shown, bool assisted,
                             std::uint64_t seconds, const Today& today, Rewards& rewards) {
    with_progress([&](Progress& p) { p.finish_lab(course, lesson, hints_shown, assisted, seconds, today, rewards); });
}

}  // namespace tavrel::academy
