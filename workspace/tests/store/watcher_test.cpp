#include "workspace/store/watcher.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "testsupport/temp_dir.hpp"

namespace tavrel::workspace {
namespace {

namespace fs = std::filesystem;

struct Batches {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::vector<fs::path>> seen;

    void add(std::vector<fs::path> b) {
        std::lock_guard lock(mu);
        seen.push_back(std::move(b));
        cv.notify_all();
    }
    int count(const fs::path& p) {
        std::lock_guard lock(mu);
        int n = 0;
        for (const auto& b : seen) n += static_cast<int>(std::count(b.begin(), b.end(), p));
        return n;
    }
    // Waits (generously: a loaded machine is slow) until every path was reported.
    bool wait_for(const std::vector<fs::path>& paths) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& p : paths) {
                bool found = false;
                for (const auto& b : seen) found = found || std::count(b.begin(), b.end(), p) > 0;
                if (!found) return false;
            }
            return true;
        });
    }
};

using testsupport::TempDir;

TEST(Watcher, SeesAnotherProcessWritingOnceItSettles) {
    TempDir t;
    const fs::path root = t.path / "w", outside = t.path / "outside";
    fs::create_directories(root / "requests");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, root / "linked");
    Batches batches;
    auto watcher = Watcher::start(root, [&](std::vector<fs::path> b) { batches.add(std::move(b)); });
    ASSERT_TRUE(watcher.has_value()) << watcher.error();

    const pid_t child = ::fork();
    if (child == 0) {
        for (int i = 0; i < 5; ++i) std::ofstream(root / "requests" / "a.yaml") << "name: a" << i << "\n";
        std::ofstream(outside / "x.yaml") << "name: x\n";  // behind a link: not watched
        fs::create_directories(root / "new" / "deep");
        std::ofstream(root / "new" / "deep" / "b.yaml") << "name: b\n";
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const fs::path a = root / "requests" / "a.yaml", b = root / "new" / "deep" / "b.yaml";
    ASSERT_TRUE(batches.wait_for({a, b}));
    watcher->reset();                // no callback runs after this
    EXPECT_EQ(batches.count(a), 1);  // five writes, one report
    EXPECT_EQ(batches.count(b), 1);
    std::lock_guard lock(batches.mu);
    for (const auto& batch : batches.seen) {
        EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end()));
        for (const auto& p : batch) EXPECT_FALSE(p.string().starts_with((root / "linked").string() + "/")) << p;
    }
}

TEST(Watcher, FollowsAFolderThatWasRenamed) {
    TempDir t;
    const fs::path root = t.path / "w";
    fs::create_directories(root / "old");
    Batches batches;
    auto watcher = Watcher::start(root, [&](std::vector<fs::path> b) { batches.add(std::move(b)); });
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
    fs::rename(root / "old", root / "new");
    std::ofstream(root / "new" / "x.yaml") << "x\n";
    ASSERT_TRUE(batches.wait_for({root / "old", root / "new", root / "new" / "x.yaml"}));
    watcher->reset();
    EXPECT_EQ(batches.count(root / "old" / "x.yaml"), 0);
}

TEST(Watcher, RefusesWhatIsNotAFolder) {
    TempDir t;
    auto missing = Watcher::start(t.path / "missing", [](std::vector<fs::path>) {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("missing"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::workspace
