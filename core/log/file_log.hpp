#pragma once
// The desktop program's log: plain-text lines in one file per UTC day ("tavrel.2025-03-01.log")
// in the log folder, at most 7 files kept (by creation time; a file whose creation time the file
// system does not tell is never pruned), written by one background thread behind a lossy queue
// of 128,000 lines (a full queue drops the new line instead of making the caller wait). The level
// filter comes from TAVREL_LOG ("debug", "warn,api=trace"; default "info", also for a value that
// does not parse or is not valid text). Once installed, what libraries write through spdlog's
// default logger goes into the same files under the same filter.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/log/log.hpp"

namespace tavrel::core::log {

inline constexpr std::size_t max_queued_lines = 128'000;
inline constexpr std::size_t max_log_files = 7;

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Level filter directives: "info", "api=debug", "warn,workspace::store=trace". A directive with a
// target applies to that target and its children ("api" covers "api::send").
class LevelFilter {
public:
    // None when the text does not parse.
    static std::optional<LevelFilter> parse(std::string_view spec);
    static LevelFilter from_env();  // TAVREL_LOG, falling back to "info"
    bool enabled(Level level, std::string_view target) const;
    // The most verbose level any directive lets through; none when every directive is "off".
    std::optional<Level> most_verbose() const;

private:
    struct Directive {
        std::string target;          // empty: everything
        std::optional<Level> level;  // none: off
    };
    std::vector<Directive> directives_;
};

// "2025-03-01T12:00:00.000123Z  INFO outer{a=1}:inner: target: message b=2"
std::string format_line(std::chrono::system_clock::time_point t, Level level, std::string_view target,
                        std::string_view message, std::span<const Field> fields = {},
                        std::span<const Span* const> spans = {});

class FileLog;

// Keeps the writer running; dropping it writes out what is queued and stops the thread.
class LogGuard {
public:
    explicit LogGuard(std::shared_ptr<FileLog> log);
    ~LogGuard();
    LogGuard(LogGuard&&) noexcept = default;
    FileLog& log() { return *log_; }

private:
    friend std::optional<LogGuard> init_logging(const std::filesystem::path& folder);
    std::shared_ptr<FileLog> log_;
    std::shared_ptr<void> facade_before_;  // spdlog's default logger before the file took it over
};

class FileLog {
public:
    // Opens today's file (pruning old ones first); none when it cannot be created.
    static std::shared_ptr<FileLog> open(std::filesystem::path folder, LevelFilter filter, Clock clock = nullptr);
    ~FileLog();
    // Formats on the calling thread (with the spans open on it) and queues the line.
    void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields = {});
    void flush();  // waits until every queued line is written
    std::size_t dropped() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Installs the process-wide file log; none when the file cannot be set up or a log is already
// installed (the caller then runs without a log file, silently).
std::optional<LogGuard> init_logging(const std::filesystem::path& folder);

}  // namespace tavrel::core::log

namespace tavrel {
namespace log = core::log;
}
