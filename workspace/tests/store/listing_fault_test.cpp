// A folder whose listing fails part way through (an I/O error of the disk, a folder of a process
// that ended): the copy reports it as its error naming the folder and ends there. The test program
// puts its own `readdir` in front of the C library's; it fails only for the one folder a test
// arms, after the entries it lets through, and passes every other call on.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"

namespace {

std::atomic<ino_t> armed_inode{0};
std::atomic<int> entries_left{0};

using Readdir = dirent* (*)(DIR*);

Readdir real_readdir() {
    static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    return real;
}

// Until the listing of `folder` has given `entries` entries (the dot entries counted), then EIO.
struct ArmedFolder {
    ArmedFolder(const std::filesystem::path& folder, int entries) {
        struct stat st {};
        EXPECT_EQ(::stat(folder.c_str(), &st), 0);
        entries_left = entries;
        armed_inode = st.st_ino;
    }
    ~ArmedFolder() { armed_inode = 0; }
};

}  // namespace

extern "C" dirent* readdir(DIR* dir) {
    if (const auto ino = armed_inode.load(); ino != 0) {
        struct stat st {};
        if (::fstat(::dirfd(dir), &st) == 0 && st.st_ino == ino && entries_left-- <= 0) {
            errno = EIO;
            return nullptr;
        }
    }
    return real_readdir()(dir);
}

namespace tavrel::workspace {
namespace {

TEST(ListingFault, ACopyWhoseListingFailsPartWayIsAnErrorNamingTheFolder) {
    const testsupport::TempDir temp("tavrel-copy");
    const auto from = temp.path / "from";
    std::filesystem::create_directories(from / "inner");
    for (const auto* name : {"a.yaml", "b.yaml", "inner/c.yaml"}) std::ofstream(from / name) << name;

    struct Case {
        std::filesystem::path failing;
        int entries;  // given before the failure, "." and ".." included
    };
    const Case cases[] = {
        {from, 3},            // after the first entry
        {from / "inner", 2},  // a folder inside: its error ends the whole copy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing.string());
        const auto to = temp.path / ("to-" + c.failing.filename().string());
        std::optional<WsResult<void>> copied;
        {
            const ArmedFolder armed(c.failing, c.entries);
            EXPECT_NO_THROW(copied = copy_dir_recursive(from, to));
        }
        ASSERT_TRUE(copied);
        ASSERT_FALSE(*copied);
        EXPECT_EQ((*copied).error().kind, WorkspaceErrorKind::io);
        const auto& message = (*copied).error().message;
        EXPECT_TRUE(message.starts_with("Could not read " + display_path(c.failing) + ": ")) << message;
        EXPECT_TRUE(message.ends_with(" (os error 5)")) << message;
    }
    // Unarmed, the same tree copies whole.
    ASSERT_TRUE(copy_dir_recursive(from, temp.path / "whole"));
    EXPECT_TRUE(std::filesystem::is_regular_file(temp.path / "whole" / "inner" / "c.yaml"));
}

}  // namespace
}  // namespace tavrel::workspace
