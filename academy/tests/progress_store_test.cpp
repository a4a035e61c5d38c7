#include "academy/progress_store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>
#include <vector>

#include "academy/catalogue.hpp"
#include "academy/progress_store_async.hpp"
#include "academy/tests/peers.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::academy {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

Course small_course() {
    Course c;
    Unit u;
    u.id = "basics";
    u.badge = {"b", "B", "d"};
    Lesson a;
    a.id = "alpha";
    Lesson b;
    b.id = "beta";
    b.added = "0.2.0";
    u.lessons = {a, b};
    c.units.push_back(u);
    return c;
}

struct Notices {
    std::mutex mutex;
    std::vector<std::string> lines;
    ProgressStore::Notice sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }
};

TEST(AcademyProgressStore, CreatesTheFileOnTheFirstChangeAndSavesOnlyChanges) {
    testsupport::TempDir dir("academy-store");
    const Course course = small_course();
    ProgressStore store(dir.path, [&] { return &course; });
    const auto rewards = store.mark_read(course, course.units[0].lessons[0], Today{"2024-05-01", 7, 12});
    EXPECT_EQ(rewards.lesson_completed, "alpha");
    const auto file = dir.path / "academy-progress.json";
    auto saved = Progress::from_json(read_file(file));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(saved->lessons.at("alpha").read);
    EXPECT_EQ(saved->known_lessons, (std::set<std::string>{"alpha", "beta"}));
    EXPECT_EQ(saved->xp, 50u);

    // A change that alters nothing leaves the file alone.
    store.open_lesson("alpha");
    const auto when = fs::last_write_time(file);
    write_file(file, "edited by hand");
    fs::last_write_time(file, when);
    store.open_lesson("alpha");
    EXPECT_EQ(read_file(file), "edited by hand");
    EXPECT_TRUE(store.not_graduated());
    store.open_lesson("beta");
    EXPECT_EQ(Progress::from_json(read_file(file))->last_lesson, "beta");
}

TEST(AcademyProgressStore, ConcurrentChangesAreAllKept) {
    testsupport::TempDir dir("academy-store");
    ProgressStore store(dir.path, [] { return nullptr; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 25; ++i)
                store.with_progress([&](Progress& p) {
                    p.xp += 1;
                    p.lesson_entry(fmt::format("lesson-{}", t)).steps.insert(static_cast<std::uint32_t>(i));
                });
        });
    for (auto& t : threads) t.join();
    auto saved = Progress::from_json(read_file(dir.path / "academy-progress.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->xp, 200u);
    EXPECT_EQ(saved->lessons.size(), 8u);
    for (const auto& [id, lesson] : saved->lessons) EXPECT_EQ(lesson.steps.size(), 25u) << id;
    EXPECT_EQ(testing::run("jq -e '.xp == 200' " + testing::quoted(dir.path / "academy-progress.json") + " >/dev/null")
                  .status,
              0);
}

TEST(AcademyProgressStore, AFileThatDoesNotReadIsKeptAsTheBackup) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;  // makes "academy-progress.json" in the folder
    };
    const Case cases[] = {
        {"not json", [](const fs::path& f) { write_file(f, "{\"xp\": 10,"); }},
        {"a repeated key", [](const fs::path& f) { write_file(f, R"({"xp": 1, "xp": 2})"); }},
        {"a folder",
         [](const fs::path& f) {
             fs::create_directory(f);
             write_file(f / "inside", "kept");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("academy-store");
        const auto file = dir.path / "academy-progress.json";
        const auto backup = dir.path / "academy-progress.json.bak";
        write_file(backup, "an older backup");
        c.make(file);
        const bool folder = fs::is_directory(file);
        const std::string before = folder ? "" : read_file(file);
        const Course course = small_course();
        ProgressStore store(dir.path, [&] { return &course; });
        store.open_lesson("alpha");
        // The old file is the backup, whole; a new file holds the change.
        if (folder) EXPECT_EQ(read_file(backup / "inside"), "kept");
        else EXPECT_EQ(read_file(backup), before);
        auto now = Progress::from_json(read_file(file));
        ASSERT_TRUE(now) << now.error().message;
        EXPECT_EQ(now->last_lesson, "alpha");
        EXPECT_FALSE(store.unsaved());
    }
}

// A progress file is read up to 50 MB; one byte more and it is set aside like any unreadable file.
TEST(AcademyProgressStore, AFileOfFiftyMegabytesIsReadAndALargerOneIsSetAside) {
    constexpr std::size_t limit = std::size_t{50} << 20;
    Progress kept;
    kept.xp = 30;
    const auto text = kept.pretty_text();
    ASSERT_TRUE(text);
    for (const std::size_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        testsupport::TempDir dir("academy-store");
        std::string padded = *text;
        padded.resize(size, ' ');
        write_file(dir.path / "academy-progress.json", padded);
        const Course course = small_course();
        ProgressStore store(dir.path, [&] { return &course; });
        store.open_lesson("alpha");
        EXPECT_EQ(store.with_progress([](Progress& p) { return p.xp; }), size == limit ? 30u : 0u);
        EXPECT_EQ(fs::exists(dir.path / "academy-progress.json.bak"), size > limit);
    }
}

TEST(AcademyProgressStore, AnUnreadableFileThatCannotBeMovedIsNeverWrittenOver) {
    testsupport::TempDir dir("academy-store");
    const auto file = dir.path / "academy-progress.json";
    fs::create_directory(file);
    write_file(file / "inside", "kept");
    fs::create_directory(dir.path / "academy-progress.json.bak");  // a folder that is not empty: no rename onto it
    write_file(dir.path / "academy-progress.json.bak" / "x", "x");
    Notices notices;
    ProgressStore store(
        dir.path, [] { return nullptr; }, notices.sink());
    store.open_lesson("alpha");
    store.open_lesson("beta");
    EXPECT_TRUE(store.unsaved());
    EXPECT_EQ(read_file(file / "inside"), "kept");
    ASSERT_EQ(notices.lines.size(), 1u);
    EXPECT_TRUE(notices.lines[0].starts_with("Could not save your course progress: ")) << notices.lines[0];
    EXPECT_NE(notices.lines[0].find("it is a folder"), std::string::npos) << notices.lines[0];
}

TEST(AcademyProgressStore, AFailedSaveIsRetriedByEveryLaterUseAndAtTheEnd) {
    testsupport::TempDir dir("academy-store");
    const auto data = dir.path / "data";
    write_file(data, "a file where the data folder should be");
    Notices notices;
    {
        ProgressStore store(
            data, [] { return nullptr; }, notices.sink());
        store.with_progress([](Progress& p) { p.xp = 5; });
        EXPECT_TRUE(store.unsaved());
        EXPECT_EQ(store.with_progress([](Progress& p) { return p.xp; }), 5u);  // kept in memory
        EXPECT_TRUE(store.unsaved());
        ASSERT_EQ(notices.lines.size(), 1u);
        EXPECT_TRUE(notices.lines[0].starts_with("Could not save your course progress: "));

        // The folder comes back: the next use saves, even though it changes nothing.
        fs::remove(data);
        fs::create_directory(data);
        EXPECT_TRUE(store.not_graduated());
        EXPECT_FALSE(store.unsaved());
        EXPECT_EQ(Progress::from_json(read_file(data / "academy-progress.json"))->xp, 5u);

        // Failing again, the end of the store tries once more.
        fs::remove_all(data);
        write_file(data, "again a file");
        store.with_progress([](Progress& p) { p.xp = 6; });
        EXPECT_TRUE(store.unsaved());
        EXPECT_EQ(notices.lines.size(), 2u);
        fs::remove(data);
        fs::create_directory(data);
    }
    EXPECT_EQ(Progress::from_json(read_file(data / "academy-progress.json"))->xp, 6u);
}

TEST(AcademyProgressStore, RunsOnTheBlockingPoolFromACoroutine) {
    testsupport::TempDir dir("academy-store");
    ProgressStore store(dir.path, [] { return nullptr; });
    boost::asio::thread_pool pool(2);
    boost::asio::io_context io;
    auto task = with_progress_on(pool, store, [](Progress& p) {
        p.xp = 42;
        return std::this_thread::get_id();
    });
    auto done =
        boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), std::move(task), boost::asio::use_future);
    io.run();
    EXPECT_NE(done.get(), std::this_thread::get_id());
    EXPECT_EQ(Progress::from_json(read_file(dir.path / "academy-progress.json"))->xp, 42u);
    pool.join();
}

}  // namespace
}  // namespace tavrel::academy
