#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

namespace tavrel::workspace {
namespace {

class TempDir {
public:
    TempDir() { path_ = testsupport::make_temp_dir("tavrel-fs"); }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void write_raw(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WriteFileAtomic, CreatesParentsLeavesNoTemporaryAndSetsPermissions) {
    TempDir t;
    const auto target = t.path() / "requests" / "Get users.yaml";
    ASSERT_TRUE(write_file_atomic(target, "name: a\n", false).has_value());
    EXPECT_EQ(read_text_file(target).value(), "name: a\n");
    ASSERT_TRUE(write_file_atomic(target, "name: b\n", false).has_value());
    EXPECT_EQ(read_text_file(target).value(), "name: b\n");
    EXPECT_EQ(names_in(t.path() / "requests"), std::vector<std::string>{"Get users.yaml"});

    const mode_t old = ::umask(022);
    ASSERT_TRUE(write_file_atomic(t.path() / "secret.json", "{}", true).has_value());
    ASSERT_TRUE(write_file_atomic(t.path() / "plain.json", "{}", false).has_value());
    ::umask(old);
    struct stat st {};
    ::stat((t.path() / "secret.json").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::stat((t.path() / "plain.json").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    auto root = write_file_atomic("/", "x", false);
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().message, "Invalid path /");
    EXPECT_EQ(root.error().kind, WorkspaceErrorKind::invalid_input);
}

// Every name the folder takes can be written: the temporary name beside it is cut to fit the
// 255 bytes of a name whatever the characters' widths. One byte more is the file system's refusal,
// and leaves no temporary file behind.
TEST(WriteFileAtomic, WritesEveryNameTheFolderTakes) {
    TempDir t;
    const struct {
        const char* what;
        std::string character;
    } widths[] = {{"one byte", "a"},
                  {"two bytes", "\xc3\xa9"},
                  {"three bytes", "\xe2\x82\xac"},
                  {"four bytes", "\xf0\x9f\x98\x80"}};
    for (const auto& w : widths) {
        SCOPED_TRACE(w.what);
        std::string name;
        while (name.size() + w.character.size() <= 255 - 5) name += w.character;
        name += std::string(255 - 5 - name.size(), 'x') + ".yaml";
        ASSERT_EQ(name.size(), 255u);
        const auto dir = t.path() / w.what;
        auto written = write_file_atomic(dir / name, "name: a\n", false);
        ASSERT_TRUE(written.has_value()) << written.error().message;
        EXPECT_EQ(read_text_file(dir / name).value(), "name: a\n");
        EXPECT_EQ(names_in(dir), std::vector<std::string>{name});

        auto over = write_file_atomic(dir / ("x" + name), "name: a\n", false);
        ASSERT_FALSE(over.has_value());
        EXPECT_EQ(over.error().message.rfind("Could not save ", 0), 0u) << over.error().message;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{name});
    }
}

TEST(WriteFileAtomic, AKilledWriterLeavesTheOldOrTheNewFile) {
    TempDir t;
    const auto target = t.path() / "big.json";
    const std::string a(4 << 20, 'a'), b(4 << 20, 'b');
    ASSERT_TRUE(write_file_atomic(target, a, false).has_value());
    for (int round = 0; round < 20; ++round) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (;;) {
                (void)write_file_atomic(target, b, false);
                (void)write_file_atomic(target, a, false);
            }
        }
        ::usleep(static_cast<useconds_t>(1000 + round * 1500));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        auto text = read_text_file(target);
        ASSERT_TRUE(text.has_value()) << text.error().message;
        ASSERT_TRUE(*text == a || *text == b) << "torn file of " << text->size() << " bytes";
    }
}

TEST(ReadTextFile, RefusesWhatIsNotAPlainUtf8FileWithinTheLimit) {
    TempDir t;
    const auto dir = t.path() / "dir";
    fs::create_directory(dir);
    auto r = read_text_file(dir);
    EXPECT_EQ(r.error().message, dir.string() + " is not a regular file");
    EXPECT_EQ(r.error().kind, WorkspaceErrorKind::invalid_input);

    write_raw(t.path() / "exact", std::string(read_limit_bytes, 'x'));
    EXPECT_EQ(read_text_file(t.path() / "exact").value().size(), read_limit_bytes);
    write_raw(t.path() / "over", std::string(read_limit_bytes + 1, 'x'));
    EXPECT_EQ(read_text_file(t.path() / "over").error().message,
              (t.path() / "over").string() + " is larger than 50 MB");

    write_raw(t.path() / "bad", "a\xff");
    auto bad = read_text_file(t.path() / "bad");
    EXPECT_EQ(bad.error().message,
              "Could not read " + (t.path() / "bad").string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(bad.error().kind, WorkspaceErrorKind::io);

    write_raw(t.path() / "empty", "");
    EXPECT_EQ(read_text_file(t.path() / "empty").value(), "");

    fs::create_symlink(t.path() / "empty", t.path() / "link");
    auto link = read_text_file(t.path() / "link");
    EXPECT_EQ(link.error().message, (t.path() / "link").string() + " is a symbolic link, which is not followed");

    auto missing = read_text_file(t.path() / "nope.yaml");
    EXPECT_EQ(missing.error().kind, WorkspaceErrorKind::not_found);
    EXPECT_EQ(missing.error().message,
              "Could not read " + (t.path() / "nope.yaml").string() + ": No such file or directory (os error 2)");
}

// A wrapped I/O error: the context, ": ", then the system's text with its number, or the
// program's own text; a missing file is notFound, an existing one alreadyExists, all else io.
TEST(WorkspaceErrors, WrapIoErrorsUnderTheirContext) {
    struct Case {
        int err;
        WorkspaceErrorKind kind;
    };
    constexpr Case cases[] = {{ENOENT, WorkspaceErrorKind::not_found},
                              {EEXIST, WorkspaceErrorKind::already_exists},
                              {EACCES, WorkspaceErrorKind::io}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const auto e = WorkspaceError::from_io("Could not read /w/a.yaml", c.err);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_TRUE(e.message.starts_with("Could not read /w/a.yaml: ")) << e.message;
        EXPECT_TRUE(e.message.ends_with(" (os error " + std::to_string(c.err) + ")")) << e.message;
        EXPECT_FALSE(e.detail);
    }
    const auto own = WorkspaceError::from_io("Could not read /w/a.yaml", "stream did not contain valid UTF-8");
    EXPECT_EQ(own.kind, WorkspaceErrorKind::io);
    EXPECT_EQ(own.message, "Could not read /w/a.yaml: stream did not contain valid UTF-8");
    EXPECT_EQ(capitalize_first("load test"), "Load test");
}

TEST(Names, ValidateAndSlugify) {
    EXPECT_TRUE(validate_item_name(std::string(200, 'a')).has_value());
    EXPECT_EQ(validate_item_name(std::string(201, 'a')).error().message, "Name is too long (max 200 characters)");
    EXPECT_EQ(validate_item_name("   ").error().message, "Name cannot be empty");
    EXPECT_EQ(validate_item_name(" " + std::string(200, 'a') + " ").error().message,
              "Name is too long (max 200 characters)");

    std::string four_byte;
    for (int i = 0; i < 100; ++i) four_byte += "\xf0\x9f\x98\x80";
    const struct {
        std::string in, out;
    } cases[] = {
        {"a/b:c", "a-b-c"},
        {"  .hidden.  ", "hidden"},
        {"...", "untitled"},
        {"", "untitled"},
        {"_FOLDER", "untitled"},
        {"con", "con_"},
        {"Com1.json", "Com1_.json"},
        {"com10", "com10"},
        {std::string(100, 'q'), std::string(80, 'q')},
        {four_byte, four_byte.substr(0, 200)},
        // 200 bytes in 53 characters stay; one byte more is cut back to them.
        {four_byte.substr(0, 196) + "abcd", four_byte.substr(0, 196) + "abcd"},
        {four_byte.substr(0, 196) + "abcde", four_byte.substr(0, 196) + "abcd"},
        {std::string(80, 'q'), std::string(80, 'q')},
        {"a\tb", "a-b"},
        {"Get users", "Get users"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(slugify_file_name(c.in), c.out);
    }
    for (std::string_view n : {"NUL", "nul.txt", "aux .x", "LPT\xc2\xb2"}) EXPECT_TRUE(is_reserved_file_name(n)) << n;
    for (std::string_view n : {"nulx", "x.con"}) EXPECT_FALSE(is_reserved_file_name(n)) << n;
}

TEST(Names, UniqueAndFreeNamesIgnoreCase) {
    TempDir t;
    write_raw(t.path() / "Users.yaml", "");
    write_raw(t.path() / "users 2.yaml", "");
    EXPECT_EQ(unique_file_name(t.path(), "users", ".yaml"), "users 3.yaml");
    const fs::path ignored = t.path() / "Users.yaml";
    EXPECT_EQ(unique_file_name(t.path(), "users", ".yaml", &ignored), "users.yaml");
    EXPECT_EQ(free_file_name(t.path(), "users", ".yaml").value(), "users 3.yaml");
    EXPECT_TRUE(fs::is_regular_file(t.path() / "users 3.yaml"));
    EXPECT_EQ(free_file_name(t.path(), "Folder", "").value(), "Folder");
    EXPECT_TRUE(fs::is_directory(t.path() / "Folder"));
}

// Each attempt whose name another writer took meanwhile is followed by the next; the thousandth
// attempt is the last.
TEST(Names, FreeNameGivesUpAfterAThousandTakenAttempts) {
    for (const std::string ext : {".yaml", ""}) {
        for (const std::size_t taken : {std::size_t{999}, std::size_t{1000}}) {
            SCOPED_TRACE(ext + " " + std::to_string(taken));
            TempDir t;
            const std::string held = "users" + ext;
            if (ext.empty()) fs::create_directory(t.path() / held);
            else write_raw(t.path() / held, "x");
            std::size_t calls = 0;
            auto got =
                free_file_name_from(t.path(), "users", ext, [&] { return ++calls <= taken ? held : "users 2" + ext; });
            if (taken < 1000) {
                ASSERT_TRUE(got) << got.error().message;
                EXPECT_EQ(*got, "users 2" + ext);
                EXPECT_EQ(calls, taken + 1);
                EXPECT_TRUE(fs::exists(t.path() / *got));
            } else {
                ASSERT_FALSE(got);
                EXPECT_EQ(got.error().kind, WorkspaceErrorKind::invalid_input);
                EXPECT_EQ(got.error().message, "Could not find a free name for users in " + display_path(t.path()));
                EXPECT_EQ(calls, 1000u);
                EXPECT_FALSE(fs::exists(t.path() / ("users 2" + ext)));
            }
            if (ext.empty()) EXPECT_TRUE(fs::is_empty(t.path() / held)) << "the taken folder is left alone";
            else EXPECT_EQ(read_text_file(t.path() / held).value(), "x");
        }
    }
}

TEST(Names, RenameOnlyTheCase) {
    TempDir t;
    write_raw(t.path() / "Users.yaml", "x");
    ASSERT_TRUE(rename_path(t.path() / "Users.yaml", t.path() / "users.yaml").has_value());
    EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"users.yaml"});
    ASSERT_TRUE(rename_path(t.path() / "users.yaml", t.path() / "users.yaml").has_value());
}

// Every one of " ,-.:;" at the end of a shortened name goes before the ellipsis; other marks stay.
TEST(Names, AShortenedDisplayNameLosesEachTrailingSeparator) {
    const std::string a70(70, 'a'), b(100, 'b'), ellipsis = "\xe2\x80\xa6";
    struct Case {
        std::string tail;  // what follows the 70 letters before the space where the name is cut
        std::string kept;
    };
    const Case cases[] = {
        {",", ""}, {"-", ""}, {".", ""}, {":", ""}, {";", ""}, {" .", ""}, {":-,", ""}, {"!", "!"}, {"!:", "!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(display_name_from_text(a70 + c.tail + " " + b, "f"), a70 + c.kept + ellipsis);
    }
}

TEST(Names, DisplayNamesSegmentsAndItemPaths) {
    EXPECT_EQ(display_name_from_text("  GET   /users  ", "Untitled request"), "GET /users");
    EXPECT_EQ(display_name_from_text("", "Untitled request"), "Untitled request");
    EXPECT_EQ(display_name_from_text(std::string(200, 'x'), "f"), std::string(119, 'x') + "\xe2\x80\xa6");
    // Over 120 characters: cut at the last space of the first 119 only when more than 60 remain,
    // then trailing " ,-.:;" go before the ellipsis.
    const std::string a70(70, 'a'), a50(50, 'a'), a60(60, 'a'), b(100, 'b');
    EXPECT_EQ(display_name_from_text(a70 + " " + b, "f"), a70 + "\xe2\x80\xa6");
    EXPECT_EQ(display_name_from_text(a70 + ".; " + b, "f"), a70 + "\xe2\x80\xa6");
    EXPECT_EQ(display_name_from_text(a60 + " " + b, "f"), a60 + " " + b.substr(0, 58) + "\xe2\x80\xa6");
    EXPECT_EQ(display_name_from_text(a50 + " " + b, "f"), a50 + " " + b.substr(0, 68) + "\xe2\x80\xa6");
    const std::string a61(61, 'a');
    EXPECT_EQ(display_name_from_text(a61 + " " + b, "f"), a61 + "\xe2\x80\xa6");
    EXPECT_EQ(display_name_from_text(std::string(121, 'y'), "f"), std::string(119, 'y') + "\xe2\x80\xa6");
    EXPECT_EQ(display_name_from_text(std::string(120, 'y'), "f"), std::string(120, 'y'));
    for (std::string_view s : {"users", "a b", "a/"}) EXPECT_TRUE(is_plain_path_segment(s)) << s;
    for (std::string_view s : {"", ".", "..", "a/b", "a\\b", "/a", "...", " . "})
        EXPECT_FALSE(is_plain_path_segment(s)) << s;
    // A NUL would cut the path short at the file system; no control character names a file.
    for (std::string_view s : {std::string_view("\0", 1), std::string_view("a\0b.yaml", 8), std::string_view("\n"),
                               std::string_view("a\tb"), std::string_view("\x7f"), std::string_view("x\x1f")})
        EXPECT_FALSE(is_plain_path_segment(s)) << ::testing::PrintToString(std::string(s));
    EXPECT_TRUE(is_request_file("x.yaml"));
    EXPECT_TRUE(is_request_file("X.YAML"));
    EXPECT_FALSE(is_request_file(".yaml"));
    EXPECT_FALSE(is_request_file("_Folder.yaml"));
    EXPECT_FALSE(is_request_file("x.yml"));
    EXPECT_EQ(parent_item_path("a/b/c"), "a/b");
    EXPECT_EQ(parent_item_path("c"), "");
    EXPECT_EQ(parent_item_path("/c"), "");
    EXPECT_EQ(capitalize_first("load test"), "Load test");
    EXPECT_EQ(capitalize_first("\xc3\x9f"
                               "x"),
              "SSx");
}

}  // namespace
}  // namespace tavrel::workspace
