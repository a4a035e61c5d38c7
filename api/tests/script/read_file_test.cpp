// Reading a named text file within a byte limit: whole below it, refused past it without reading
// on, and never blocked by something that is not a regular file.
#include "api/script/read_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testsupport/temp_dir.hpp"

namespace tavrel::api::script {
namespace {

using testsupport::TempDir;

void write(const std::filesystem::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(ReadTextFileLimited, KeepsTheLimitAndTheTextRules) {
    TempDir dir("tavrel-readfile");
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t limit;
        std::optional<std::string> code;  // none: read whole
        std::string message_end;
    };
    const Case cases[] = {
        {"exact", std::string(1'048'576, 'a'), 1'048'576, std::nullopt, ""},
        {"one over", std::string(1'048'577, 'a'), 1'048'576, "invalidInput", "is larger than 1 MB"},
        // A character cut by the read past the limit still counts as "too large".
        {"cut character", std::string(9, 'a') + euro, 10, "invalidInput", "is larger than 0 MB"},
        {"bad utf-8", std::string("ab\xFF", 3), 100, "io", "stream did not contain valid UTF-8"},
        {"bad before the limit", std::string("a\xFFxxxxxxxxxxxx"), 4, "io", "stream did not contain valid UTF-8"},
        // A whole file that ends in the middle of a character is no text, even at the limit itself.
        {"cut at the end", std::string(8, 'a') + euro.substr(0, 2), 10, "io", "stream did not contain valid UTF-8"},
        {"cut below the limit", std::string(7, 'a') + euro.substr(0, 2), 10, "io",
         "stream did not contain valid UTF-8"},
        {"utf-8 whole", "caf\xC3\xA9 " + euro, 100, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = (dir.path / c.name).string();
        write(path, c.bytes);
        auto r = read_text_file_limited(path, c.limit);
        if (!c.code) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, c.bytes);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code_name(), *c.code);
        EXPECT_TRUE(r.error().message.starts_with(c.code == "io" ? "Could not read " + path + ": " : path + " "))
            << r.error().message;
        EXPECT_TRUE(r.error().message.ends_with(c.message_end)) << r.error().message;
    }
}

// The byte form keeps the same limit and errors, and takes bytes that are no text as they are.
TEST(ReadLimitedFile, KeepsTheLimitAndTakesAnyBytes) {
    TempDir dir("tavrel-readfile");
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t limit;
        bool whole;
    };
    const Case cases[] = {
        {"exact", std::string(1'048'576, '\xFF'), 1'048'576, true},
        {"one over", std::string(1'048'577, '\xFF'), 1'048'576, false},
        {"binary", std::string("\x30\x82\x00\xFF", 4), 100, true},
        {"empty", "", 0, true},
        {"one over nothing", "a", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = (dir.path / c.name).string();
        write(path, c.bytes);
        auto r = read_limited_file(path, c.limit);
        if (c.whole) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, c.bytes);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code_name(), "invalidInput");
        EXPECT_EQ(r.error().message, path + " is larger than " + std::to_string(c.limit / 1'048'576) + " MB");
    }
    const auto missing = (dir.path / "missing" / "x.der").string();
    auto r = read_limited_file(missing, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code_name(), "io");
    EXPECT_EQ(r.error().message, "Could not open " + missing + ": No such file or directory");
}

TEST(ReadTextFileLimited, MissingFoldersAndFifosFailWithoutBlocking) {
    TempDir dir("tavrel-readfile");
    const auto missing = (dir.path / "none.pem").string();
    auto r = read_text_file_limited(missing, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::io);
    EXPECT_EQ(r.error().message, "Could not open " + missing + ": No such file or directory");

    // A folder opens, and fails at the read.
    r = read_text_file_limited(dir.path.string(), 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Could not read " + dir.path.string() + ": Is a directory");

    // A FIFO without a writer would block a plain open and read forever.
    const auto fifo = dir.path / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    r = read_text_file_limited(fifo.string(), 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Could not read " + fifo.string() + ": not a regular file");

    r = read_text_file_limited(std::string("a\0b", 3), 100);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Could not open ")) << r.error().message;
}

}  // namespace
}  // namespace tavrel::api::script
