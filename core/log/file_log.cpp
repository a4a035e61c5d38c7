#include "core/log/file_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/text/utf8.hpp"

namespace tavrel::core::log {
namespace {

std::optional<Level> parse_level(std::string_view s) {
    if (s == "trace") return Level::trace;
    if (s == "debug") return Level::debug;
    if (s == "info") return Level::info;
    if (s == "warn") return Level::warn;
    if (s == "error") return Level::error;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string utc_date(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

std::chrono::system_clock::time_point next_midnight(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto day = floor<days>(t);
    return day + days(1);
}

std::atomic<FileLog*> g_installed{nullptr};

// The level as a line's column, five characters wide.
std::string_view level_column(Level level) {
    switch (level) {
        case Level::trace: return "TRACE";
        case Level::debug: return "DEBUG";
        case Level::info: return " INFO";
        case Level::warn: return " WARN";
        case Level::error: return "ERROR";
    }
    return "ERROR";
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
    }
    return spdlog::level::err;
}

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return Level::trace;
        case spdlog::level::debug: return Level::debug;
        case spdlog::level::info: return Level::info;
        case spdlog::level::warn: return Level::warn;
        default: return Level::error;
    }
}

// A record written through spdlog becomes a line of the file log: the logger's name is its
// target ("log" for the unnamed default logger).
class FacadeSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FacadeSink(std::weak_ptr<FileLog> log) : log_(std::move(log)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        auto log = log_.lock();
        if (!log) return;
        const std::string_view name(msg.logger_name.data(), msg.logger_name.size());
        log->write(from_spdlog(msg.level), name.empty() ? "log" : name,
                   std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::weak_ptr<FileLog> log_;
};

}  // namespace

std::optional<LevelFilter> LevelFilter::parse(std::string_view spec) {
    LevelFilter f;
    while (!spec.empty()) {
        const auto comma = spec.find(',');
        const auto part = trim(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (part.empty()) continue;
        Directive d;
        const auto eq = part.find('=');
        const auto level_text = eq == std::string_view::npos ? part : trim(part.substr(eq + 1));
        if (eq != std::string_view::npos) d.target = std::string(trim(part.substr(0, eq)));
        if (level_text == "off") d.level = std::nullopt;
        else if (auto l = parse_level(level_text)) d.level = l;
        else return std::nullopt;
        f.directives_.push_back(std::move(d));
    }
    if (f.directives_.empty()) return std::nullopt;
    return f;
}

LevelFilter LevelFilter::from_env() {
    if (const char* v = std::getenv("TAVREL_LOG"); v && text::is_valid_utf8(v))
        if (auto f = parse(v)) return *f;
    return *parse("info");
}

std::optional<Level> LevelFilter::most_verbose() const {
    std::optional<Level> out;
    for (const auto& d : directives_)
        if (d.level && (!out || *d.level < *out)) out = d.level;
    return out;
}

bool LevelFilter::enabled(Level level, std::string_view target) const {
    // The most specific matching directive wins; without one, nothing is written.
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        const bool matches = d.target.empty() || target == d.target ||
                             (target.starts_with(d.target) && target.substr(d.target.size()).starts_with("::"));
        if (matches && (!best || d.target.size() >= best->target.size())) best = &d;
    }
    return best && best->level && level >= *best->level;
}

std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                        std::string_view message, std::span<const Field> fields, std::span<const Span* const> spans) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(t);
    const auto micros = duration_cast<microseconds>(t - secs).count();
    const std::time_t tt = system_clock::to_time_t(secs);
    std::tm tm{};
    std::string out;
    if (!gmtime_r(&tt, &tm)) {
        out = "<unknown time>";
    } else {
        char buf[40];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%06lldZ", static_cast<long long>(micros));
        out = std::string(buf) + frac;
    }
    out += ' ';
    out += level_column(level);
    out += ' ';
    out += span_context(spans);
    out.append(target);
    out += ": ";
    out += message_with_fields(message, fields);
    out += '\n';
    return out;
}

struct FileLog::Impl {
    std::filesystem::path folder;
    LevelFilter filter;
    Clock clock;
    std::mutex mu;
    std::condition_variable cv;
    std::condition_variable drained;
    std::deque<std::string> queue;
    bool stop = false;
    bool busy = false;
    std::atomic<std::size_t> dropped{0};
    int fd = -1;
    std::chrono::system_clock::time_point next_rotation;
    std::thread writer;

    std::chrono::system_clock::time_point now() const { return clock ? clock() : std::chrono::system_clock::now(); }

    void prune() {
        std::error_code ec;
        std::vector<std::pair<std::int64_t, std::filesystem::path>> files;
        const auto unreadable = [&ec] {
            std::fprintf(stderr, "Error reading the log directory/files: %s\n", ec.message().c_str());
        };
        std::filesystem::directory_iterator it(folder, ec);
        if (ec) return unreadable();
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const auto& e = *it;
            const auto name = e.path().filename().string();
            std::error_code kind;
            if (!e.is_regular_file(kind) || e.is_symlink(kind)) continue;
            // A name that is not valid text is never one of ours.
            if (!text::is_valid_utf8(name) || !name.starts_with("tavrel") || !name.ends_with("log")) continue;
            struct statx sx {};
            if (::statx(AT_FDCWD, e.path().c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0) continue;
            // Only files whose creation time is known take part; the others are never deleted.
            if (!(sx.stx_mask & STATX_BTIME)) continue;
            files.emplace_back(sx.stx_btime.tv_sec * 1'000'000'000LL + sx.stx_btime.tv_nsec, e.path());
        }
        // A listing that fails part way is a folder that cannot be read: nothing is deleted.
        if (ec) return unreadable();
        if (files.size() < max_log_files) return;
        std::sort(files.begin(), files.end());
        for (std::size_t i = 0; i + (max_log_files - 1) < files.size(); ++i) {
            std::filesystem::remove(files[i].second, ec);
            if (ec)
                std::fprintf(stderr, "Failed to remove old log file %s: %s\n", files[i].second.c_str(),
                             ec.message().c_str());
        }
    }

    int open_day(std::chrono::system_clock::time_point t) {
        const auto path = folder / ("tavrel." + utc_date(t) + ".log");
        // The folder is the data folder's, readable by its owner only; the file takes the usual mode.
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    }

    void write_line(const std::string& line) {
        const auto t = now();
        if (t >= next_rotation) {
            next_rotation = next_midnight(t);
            prune();
            const int nfd = open_day(t);
            if (nfd < 0) {
                std::fprintf(stderr, "Couldn't create writer for logs: %s\n", std::strerror(errno));
            } else {
                ::close(fd);
                fd = nfd;
            }
        }
        std::size_t done = 0;
        while (done < line.size()) {
            const auto n = ::write(fd, line.data() + done, line.size() - done);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }

    void run() {
        std::unique_lock lock(mu);
        while (true) {
            cv.wait(lock, [&] { return stop || !queue.empty(); });
            if (queue.empty() && stop) return;
            std::deque<std::string> batch;
            batch.swap(queue);
            busy = true;
            lock.unlock();
            for (const auto& line : batch) write_line(line);
            lock.lock();
            busy = false;
            drained.notify_all();
        }
    }
};

std::shared_ptr<FileLog> FileLog::open(std::filesystem::path folder, LevelFilter filter, Clock clock) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto log = std::shared_ptr<FileLog>(new FileLog());
    log->impl_ = std::make_unique<Impl>();
    auto& im = *log->impl_;
    im.folder = std::move(folder);
    im.filter = std::move(filter);
    im.clock = std::move(clock);
    const auto t = im.now();
    im.next_rotation = next_midnight(t);
    im.prune();
    im.fd = im.open_day(t);
    if (im.fd < 0) return nullptr;
    try {
        im.writer = std::thread([p = &im] { p->run(); });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "failed to spawn the log writer thread: %s\n", e.what());
        std::exit(1);
    }
    return log;
}

FileLog::~FileLog() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->mu);
        impl_->stop = true;
    }
    impl_->cv.notify_all();
    if (impl_->writer.joinable()) impl_->writer.join();
    if (impl_->fd >= 0) ::close(impl_->fd);
}

void FileLog::write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
    if (!impl_->filter.enabled(level, target)) return;
    std::string line = format_line(impl_->now(), level, target, message, fields, open_spans());
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->queue.size() >= max_queued_lines) {
            ++impl_->dropped;
            return;
        }
        impl_->queue.push_back(std::move(line));
    }
    impl_->cv.notify_one();
}

void FileLog::flush() {
    std::unique_lock lock(impl_->mu);
    impl_->drained.wait(lock, [&] { return impl_->queue.empty() && !impl_->busy; });
}

std::size_t FileLog::dropped() const { return impl_->dropped; }

LogGuard::LogGuard(std::shared_ptr<FileLog> log) : log_(std::move(log)) {}
LogGuard::~LogGuard() {
    if (!log_) return;
    if (facade_before_) spdlog::set_default_logger(std::static_pointer_cast<spdlog::logger>(facade_before_));
    FileLog* expected = log_.get();
    g_installed.compare_exchange_strong(expected, nullptr);
    log_->flush();
}

std::optional<LogGuard> init_logging(const std::filesystem::path& folder) {
    if (g_installed.load() != nullptr) return std::nullopt;
    LevelFilter filter = LevelFilter::from_env();
    const auto verbose = filter.most_verbose();
    auto log = FileLog::open(folder, std::move(filter));
    if (!log) return std::nullopt;
    FileLog* expected = nullptr;
    if (!g_installed.compare_exchange_strong(expected, log.get())) return std::nullopt;
    LogGuard guard(log);
    // spdlog, the facade libraries write through, feeds the same files under the same filter.
    guard.facade_before_ = spdlog::default_logger();
    auto facade = std::make_shared<spdlog::logger>("", std::make_shared<FacadeSink>(log));
    facade->set_level(verbose ? to_spdlog(*verbose) : spdlog::level::off);
    spdlog::set_default_logger(std::move(facade));
    return guard;
}

FileLog* installed_file_log() { return g_installed.load(); }

}  // namespace tavrel::core::log
