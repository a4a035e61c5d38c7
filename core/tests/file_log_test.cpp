#include "core/log/file_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include <fstream>
#include <sstream>

#include "testsupport/listing_fault.hpp"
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

TEST(LevelFilter, TheEnvironmentOrInfo) {
    struct Case {
        const char* value;  // none: unset
        bool debug_on;
        bool info_on;
    };
    const Case cases[] = {{nullptr, false, true},
                          {"debug", true, true},
                          {"warn", false, false},
                          {"loud", false, true},
                          {"debug,\xff=trace", false, true}};
    const char* before = std::getenv("TAVREL_LOG");
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value) ::setenv("TAVREL_LOG", c.value, 1);
        else ::unsetenv("TAVREL_LOG");
        const auto f = LevelFilter::from_env();
        EXPECT_EQ(f.enabled(Level::debug, "desktop"), c.debug_on);
        EXPECT_EQ(f.enabled(Level::info, "desktop"), c.info_on);
    }
    if (kept) ::setenv("TAVREL_LOG", kept->c_str(), 1);
    else ::unsetenv("TAVREL_LOG");
    EXPECT_EQ(LevelFilter::parse("warn,api=debug").value().most_verbose(), Level::debug);
    EXPECT_EQ(LevelFilter::parse("off").value().most_verbose(), std::nullopt);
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

TEST(FormatLine, TimeLevelSpansTargetMessageAndFields) {
    const auto t = at(2025, 3, 1, 12, 0, 0) + std::chrono::microseconds(123);
    EXPECT_EQ(format_line(t, Level::info, "desktop", "started"),
              "2025-03-01T12:00:00.000123Z  INFO desktop: started\n");
    EXPECT_EQ(format_line(t, Level::error, "x", "y"), "2025-03-01T12:00:00.000123Z ERROR x: y\n");
    const std::vector<Field> fields{{"status", "404"}, {"path", "/a"}};
    EXPECT_EQ(format_line(t, Level::warn, "api::send", "sent", fields),
              "2025-03-01T12:00:00.000123Z  WARN api::send: sent status=404 path=/a\n");
    Span outer("run", {{"id", "7"}, {"iteration", "2"}});
    Span inner("request");
    EXPECT_EQ(
        format_line(t, Level::debug, "api::runner", "done", fields, open_spans()),
        "2025-03-01T12:00:00.000123Z DEBUG run{id=7 iteration=2}:request: api::runner: done status=404 path=/a\n");
}

TEST(FileLog, LinesCarryTheSpansOpenOnTheirThreadOnly) {
    TempDir t;
    auto now = at(2025, 3, 1, 10, 0, 0);
    auto log = FileLog::open(t.path, LevelFilter::parse("info").value(), [&] { return now; });
    ASSERT_TRUE(log);
    {
        Span span("load", {{"run", "r1"}});
        log->write(Level::info, "load", "tick", std::vector<Field>{{"rps", "12"}});
        std::thread([&] { log->write(Level::info, "load", "elsewhere"); }).join();
    }
    log->write(Level::info, "load", "after");
    log->flush();
    EXPECT_EQ(slurp(t.path / "tavrel.2025-03-01.log"),
              "2025-03-01T10:00:00.000000Z  INFO load{run=r1}: load: tick rps=12\n"
              "2025-03-01T10:00:00.000000Z  INFO load: elsewhere\n"
              "2025-03-01T10:00:00.000000Z  INFO load: after\n");
}

// The day's file takes the usual mode (0666 less the file-creation mask); the folder around it is
// the data folder's, readable by its owner only.
TEST(FileLog, TheDaysFileIsCreatedWithTheUsualMode) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        TempDir t;
        const mode_t before = ::umask(mask);
        auto log = FileLog::open(t.path, LevelFilter::parse("info").value(), [] { return at(2025, 3, 1, 10, 0, 0); });
        ::umask(before);
        ASSERT_TRUE(log);
        struct stat st {};
        ASSERT_EQ(::stat((t.path / "tavrel.2025-03-01.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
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
    // The oldest file of all, but its name is not valid text: never a candidate.
    const std::filesystem::path not_text = t.path / std::string("tavrel.\xff\xfe.log");
    std::ofstream(not_text) << "?";
    ::usleep(2000);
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
    EXPECT_TRUE(std::filesystem::exists(not_text));
}

// The day's new file is the seventh: six older files stay, a seventh older one makes the oldest go.
TEST(FileLog, SixOlderFilesStayAndASeventhTakesTheOldest) {
    const auto btime = [](const std::filesystem::path& p) {
        struct statx sx {};
        if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
            return std::int64_t{-1};
        return std::int64_t{sx.stx_btime.tv_sec} * 1'000'000'000 + sx.stx_btime.tv_nsec;
    };
    for (const int older : {6, 7}) {
        SCOPED_TRACE(older);
        TempDir t;
        std::int64_t last = -1;
        for (int i = 1; i <= older; ++i) {
            const auto p = t.path / ("tavrel.2025-01-0" + std::to_string(i) + ".log");
            // Made again until its creation time is later than the one before it.
            do {
                std::filesystem::remove(p);
                std::ofstream(p) << i;
            } while (btime(p) >= 0 && btime(p) <= last);
            last = btime(p);
            ASSERT_GE(last, 0) << "the folder keeps no creation times";
        }
        auto log = FileLog::open(t.path, LevelFilter::parse("info").value(), [] { return at(2025, 3, 1, 10, 0, 0); });
        ASSERT_TRUE(log);
        EXPECT_EQ(std::filesystem::exists(t.path / "tavrel.2025-01-01.log"), older == 6);
        for (int i = 2; i <= older; ++i)
            EXPECT_TRUE(std::filesystem::exists(t.path / ("tavrel.2025-01-0" + std::to_string(i) + ".log"))) << i;
        EXPECT_TRUE(std::filesystem::exists(t.path / "tavrel.2025-03-01.log"));
    }
}

TEST(FileLog, AFolderWhoseListingFailsPartWayIsReportedAndNothingIsDeleted) {
    TempDir t;
    for (int i = 1; i <= 9; ++i) std::ofstream(t.path / ("tavrel.2025-01-0" + std::to_string(i) + ".log")) << i;
    auto now = at(2025, 3, 1, 10, 0, 0);
    std::shared_ptr<FileLog> log;
    testing::internal::CaptureStderr();
    {
        const testsupport::ArmedListing armed(t.path, 5);
        EXPECT_NO_THROW(log = FileLog::open(t.path, LevelFilter::parse("info").value(), [&] { return now; }));
    }
    EXPECT_TRUE(log);
    const auto said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("Error reading the log directory/files: ")) << said;
    for (int i = 1; i <= 9; ++i)
        EXPECT_TRUE(std::filesystem::exists(t.path / ("tavrel.2025-01-0" + std::to_string(i) + ".log"))) << i;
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

// One process-wide log; while it runs, what is written through spdlog (the facade libraries use)
// lands in the same file under the same filter, and once it ends spdlog is as it was.
TEST(InitLogging, OnlyOneProcessWideLogThatAlsoTakesTheFacade) {
    TempDir t;
    const auto before = spdlog::default_logger();
    {
        auto first = init_logging(t.path / "logs");
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(init_logging(t.path / "other").has_value());
        EXPECT_FALSE(std::filesystem::exists(t.path / "other"));
        log::info("desktop", "through the log");
        spdlog::info("through the facade {}", 1);
        spdlog::debug("below the filter");
        first->log().flush();
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator(t.path / "logs")) text += slurp(e.path());
        EXPECT_NE(text.find(" INFO desktop: through the log\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" INFO log: through the facade 1\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("below the filter"), std::string::npos) << text;
    }
    EXPECT_EQ(spdlog::default_logger(), before);
}

// Standard output carries only what a program promises there: without a file log every line goes
// to standard error, and after `discard_unfiled` nowhere.
TEST(UnfiledLog, GoesToStandardErrorNeverToStandardOutput) {
    TempDir t;
    auto capture = [&](const std::function<void()>& body) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int out = ::open((t.path / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((t.path / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int saved_out = ::dup(1), saved_err = ::dup(2);
        ::dup2(out, 1);
        ::dup2(err, 2);
        body();
        spdlog::default_logger()->flush();
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_out, 1);
        ::dup2(saved_err, 2);
        for (int fd : {out, err, saved_out, saved_err}) ::close(fd);
        return std::pair{slurp(t.path / "out"), slurp(t.path / "err")};
    };
    const auto before = spdlog::default_logger();
    auto [out, err] = capture([] { log::warn("core::data_dir", "the data folder had mode 0755"); });
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("core::data_dir: the data folder had mode 0755"), std::string::npos) << err;

    auto [out2, err2] = capture([] {
        discard_unfiled();
        log::error("desktop", "nobody hears this");
    });
    spdlog::set_default_logger(before);
    EXPECT_EQ(out2, "");
    EXPECT_EQ(err2, "");
}

}  // namespace
}  // namespace tavrel::core::log
