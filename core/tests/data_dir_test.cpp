#include "core/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testsupport/temp_dir.hpp"

namespace tavrel::core::data_dir_tests {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 01000000;
    return st.st_mode & 07777;
}

// The usual umask, whatever the test runner has.
struct Umask {
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
};

TEST(DataDir, ANewFolderIsTheOwnersAloneItsParentsKeepTheUsualMode) {
    Umask u;
    testsupport::TempDir t;
    const auto dir = t.path / "home" / ".local" / "share" / "org.pendlewick.tavrel";
    ASSERT_TRUE(prepare_data_dir(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(t.path / "home" / ".local"), 0755u);
    // Opening it again changes nothing.
    ASSERT_TRUE(prepare_data_dir(dir));
    EXPECT_EQ(mode_of(dir), 0700u);
}

// Under a umask that takes the owner's own bits, a new folder is still the owner's to read and
// write (0700), and nothing is said about it.
TEST(DataDir, ANewFolderIsTheOwnersWhateverTheUmask) {
    for (mode_t mask : {mode_t{0277}, mode_t{0077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const mode_t old = ::umask(mask);
        testsupport::TempDir t;
        const auto dir = t.path / "data";
        auto made = make_data_dir_private(dir);
        ::umask(old);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(*made, std::nullopt);
        EXPECT_EQ(mode_of(dir), 0700u);
    }
}

TEST(DataDir, AnExistingFolderLosesWhatOthersMayDoAndKeepsItsFiles) {
    struct Case {
        unsigned before, after;
    };
    const Case cases[] = {{0755, 0700}, {0777, 0700}, {0710, 0700}, {0701, 0700}, {0700, 0700}, {0500, 0500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        testsupport::TempDir t;
        const auto dir = t.path / "data";
        fs::create_directory(dir);
        std::ofstream(dir / "state.json") << "{}";
        ASSERT_EQ(::chmod(dir.c_str(), c.before), 0);
        ASSERT_TRUE(prepare_data_dir(dir));
        EXPECT_EQ(mode_of(dir), c.after);
        ::chmod(dir.c_str(), 0700);
        EXPECT_TRUE(fs::exists(dir / "state.json"));
    }
}

// Taking others' bits from an existing folder is told in one line with both modes; a folder that
// already was the owner's alone gets no line.
TEST(DataDir, WhatWasTakenFromAnExistingFolderIsToldWithBothModes) {
    const std::pair<unsigned, const char*> cases[] = {
        {0755, "had mode 0755; it is now readable by its owner only (0700)"},
        {0751, "had mode 0751; it is now readable by its owner only (0700)"},
        {0570, "had mode 0570; it is now readable by its owner only (0500)"},
        {0700, nullptr},
    };
    for (const auto& [before, told] : cases) {
        SCOPED_TRACE(before);
        testsupport::TempDir t;
        const auto dir = t.path / "data";
        fs::create_directory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), before), 0);
        auto made = make_data_dir_private(dir);
        ::chmod(dir.c_str(), 0700);
        ASSERT_TRUE(made) << made.error();
        if (!told) {
            EXPECT_EQ(*made, std::nullopt);
            continue;
        }
        EXPECT_EQ(*made, "the data folder " + dir.string() + " " + told);
    }
}

TEST(DataDir, ALinkIsFollowedAndAFileInPlaceIsAnError) {
    testsupport::TempDir t;
    fs::create_directory(t.path / "real");
    ::chmod((t.path / "real").c_str(), 0755);
    fs::create_directory_symlink(t.path / "real", t.path / "link");
    ASSERT_TRUE(prepare_data_dir(t.path / "link"));
    EXPECT_EQ(mode_of(t.path / "real"), 0700u);

    std::ofstream(t.path / "file") << "x";
    auto made = prepare_data_dir(t.path / "file");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), (t.path / "file").string() + " is not a folder");
    made = prepare_data_dir(t.path / "file" / "below");
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with("Could not create " + (t.path / "file" / "below").string())) << made.error();
}

TEST(DataDir, AFolderWithoutANameIsRefusedByName) {
    auto made = make_data_dir_private("");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "the data folder has no name");
    auto prepared = prepare_data_dir("");
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error(), "the data folder has no name");
}

}  // namespace
}  // namespace tavrel::core::data_dir_tests
