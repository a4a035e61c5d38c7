#include "core/log/file_log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testsupport/temp_dir.hpp"

namespace tavrel::core::log {
namespace {

using testsupport::TempDir;

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::chrono::system_clock::time_point at(int year, int mon, int day, int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

TEST(LevelFilter, DirectivesAndDefault) {
    auto info = LevelFilter::parse("info").value();
    EXPECT_TRUE(info.enabled(Level::info, "api"));
    EXPECT_FALSE(info.enabled(Level::debug, "api"));
    auto mixed = LevelFilter::parse("warn,api=debug,api::noisy=off").value();
    EXPECT_TRUE(mixed.enabled(Level::debug, "api::send"));
    EXPECT_FALSE(mixed.enabled(Level::info, "workspace"));
    EXPECT_FALSE(mixed.enabled(Level::error, "api::noisy"));
    EXPECT_FALSE(mixed.enabled(Level::debug, "apix"));
    EXPECT_FALSE(LevelFilter::parse("loud").has_value());
    EXPECT_FALSE(LevelFilter::parse("").has_value());
}

TEST(FormatLine, TimeLevelTargetMessage) {
    const auto t = at(2025, 3, 1, 12, 0, 0) + std::chrono::microseconds(123);
    EXPECT_EQ(format_line(t, Level::info, "desktop", "started"),
              "2025-03-01T12:00:00.000123Z  INFO desktop: started\n");
    EXPECT_EQ(format_line(t, Level::error, "x", "y"), "2025-03-01T12:00:00.000123Z ERROR x: y\n");
}

TEST(FileLog, RotatesAtUtcMidnightAndAppendsOnRestart) {
    TempDir t;
    auto now = at(2025, 3, 1, 23, 59, 59);
    auto clock = [&] { return now; };
    {
        auto log = FileLog::open(t.path, LevelFilter::parse("info").value(), clock);
        ASSERT_TRUE(log);
        log->write(Level::info, "desktop", "before midnight");
        log->write(Level::debug, "desktop", "filtered out");
        log->flush();
        now = at(2025, 3, 2, 0, 0, 1);
        log->write(Level::info, "desktop", "after midnight");
        log->flush();
    }
    {
        auto log = FileLog::open(t.path, LevelFilter::parse("info").value(), clock);
        log->write(Level::warn, "desktop", "second run");
        log->flush();
    }
    const auto first = slurp(t.path / "tavrel.2025-03-01.log");
    const auto second = slurp(t.path / "tavrel.2025-03-02.log");
    EXPECT_NE(first.find("before midnight"), std::string::npos);
    EXPECT_EQ(first.find("filtered out"), std::string::npos);
    EXPECT_EQ(first.find("after midnight"), std::string::npos);
    EXPECT_NE(second.find("after midnight"), std::string::npos);
    EXPECT_NE(second.find(" WARN desktop: second run"), std::string::npos);
    EXPECT_EQ(second.find('\x1b'), std::string::npos);
}

TEST(FileLog, KeepsAtMostSevenFilesAndTouchesNothingElse) {
    TempDir t;
    for (int i = 1; i <= 9; ++i) {
        std::ofstream(t.path / ("tavrel.2025-01-0" + std::to_string(i) + ".log")) << i;
        ::usleep(2000);  // distinct creation times
    }
    std::ofstream(t.path / "other.log") << "x";
    std::filesystem::create_directory(t.path / "tavrel.dir.log");
    std::filesystem::create_symlink(t.path / "other.log", t.path / "tavrel.link.log");
    auto now = at(2025, 3, 1, 10, 0, 0);
    auto log = FileLog::open(t.path, LevelFilter::parse("info").value(), [&] { return now; });
    ASSERT_TRUE(log);
    for (int i = 1; i <= 3; ++i)
        EXPECT_FALSE(std::filesystem::exists(t.path / ("tavrel.2025-01-0" + std::to_string(i) + ".log")));
    for (int i = 4; i <= 9; ++i)
        EXPECT_TRUE(std::filesystem::exists(t.path / ("tavrel.2025-01-0" + std::to_string(i) + ".log")));
    EXPECT_TRUE(std::filesystem::exists(t.path / "tavrel.2025-03-01.log"));
    EXPECT_TRUE(std::filesystem::exists(t.path / "other.log"));
    EXPECT_TRUE(std::filesystem::is_directory(t.path / "tavrel.dir.log"));
    EXPECT_TRUE(std::filesystem::is_symlink(t.path / "tavrel.link.log"));
}

TEST(FileLog, AFullQueueDropsNewLinesInsteadOfWaiting) {
    TempDir t;
    auto log = FileLog::open(t.path, LevelFilter::parse("info").value());
    for (std::size_t i = 0; i < max_queued_lines * 2; ++i) log->write(Level::info, "load", "line");
    log->flush();
    // Whatever was dropped was counted; nothing blocked.
    const auto text = slurp(t.path / ("tavrel." + [] {
                                const std::time_t tt = std::time(nullptr);
                                std::tm tm{};
                                gmtime_r(&tt, &tm);
                                char buf[16];
                                std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
                                return std::string(buf);
                            }() + ".log"));
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ(lines + log->dropped(), max_queued_lines * 2);
}

TEST(InitLogging, OnlyOneProcessWideLog) {
    TempDir t;
    auto first = init_logging(t.path / "logs");
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(init_logging(t.path / "other").has_value());
    log::info("desktop", "through the facade");
    first->log().flush();
}

}  // namespace
}  // namespace tavrel::core::log
