// Exported curl commands, run by bash and dash with the real curl against a recording server on
// 127.0.0.1: each arrives as the rendered request (method, target, headers less curl's own
// defaults, body bytes) and nothing in a request's texts runs. The command prompt and PowerShell
// forms have no shell here: their quoting is checked by golden texts.
#include <gtest/gtest.h>

#include "formats/export/curl.hpp"
#include "formats/tests/request_differences.hpp"
#include "formats/tests/run_program.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::formats::exporters {
namespace {

namespace fs = std::filesystem;
using workspace::render::RenderedRequest;

// Texts that a careless quoting would run, split or change.
const std::vector<std::string> nasty = {
    "$(touch made-by-dollar)",
    "`touch made-by-backtick`",
    "it's \"quoted\" and \\escaped\\ \\",
    "%PATH% and !history! & | ; < > ^",
    "two\nlines\r\nand a tab\there",
    "${HOME} $HOME ~ * ? [a-z] {a,b}",
    "\xC3\xA9t\xC3\xA9 \xE2\x80\x98typographic\xE2\x80\x99 quotes",
};

TEST(CurlExport, QuotedWordsStandForTheirTextInPosixShells) {
    testsupport::TempDir dir;
    for (const std::string shell : {"bash", "dash"})
        for (const auto& text : nasty) {
            SCOPED_TRACE(shell + ": " + text);
            auto run =
                testing::run_program({shell, "-c", "printf '%s' " + shell_quote(text, CurlFlavor::bash)}, dir.path);
            ASSERT_EQ(run.status, 0);
            EXPECT_EQ(run.out, text);
        }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(CurlExport, CommandsSendTheRequest) {
    testsupport::RecordingHttp server;
    testsupport::TempDir dir;
    const std::string o = server.origin();
    std::vector<RenderedRequest> requests = {
        {"GET", o + "/plain?q=1&r=%24(x)", {}, ""},
        {"POST",
         o + "/body",
         {{"Content-Type", "text/plain"}, {"X-Note", nasty[0] + " " + nasty[1]}},
         nasty[2] + nasty[3] + nasty[4]},
        {"PATCH", o + "/patch/[1]/{2}", {{"X-Empty", ""}, {"Accept", "application/json"}}, "{\"a\": 1}"},
        {"DELETE", o + "/gone", {{"Authorization", "Bearer a'b\"c"}}, ""},
        {"HEAD", o + "/head", {}, ""},
        {"GET", o + "/get-with-body", {{"Content-Type", "application/json"}}, "{}"},
        {"PUT", o + "/bytes", {{"Content-Type", "application/octet-stream"}}, std::string("\x01\x02\xfe\xff raw", 8)},
        {"OPTIONS", o + "/star", {{"User-Agent", "Custom/1"}}, ""},
        // One word of a command line holds at most 128 KiB on Linux.
        {"POST", o + "/long", {{"Content-Type", "text/plain"}}, std::string(100000, 'x')},
    };
    for (const auto& r : requests) {
        const std::string command = export_curl(r, CurlFlavor::bash);
        for (const std::string shell : {"bash", "dash"}) {
            SCOPED_TRACE(shell + ": " + command.substr(0, 300));
            auto run = testing::run_program({shell, "-c", command + " -s -o /dev/null"}, dir.path);
            ASSERT_EQ(run.status, 0);
            auto got = server.take();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(testing::differences(got[0], r.method, r.url.substr(o.size()), r.headers, r.body,
                                           {"User-Agent", "Accept", "Expect"}),
                      std::vector<std::string>{});
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(CurlExport, WindowsShellsGolden) {
    RenderedRequest r{"POST", "https://a.test/p?x=%41", {{"X-A", "it's \"q\" %PATH% & more"}}, "line1\nline2\\\""};
    EXPECT_EQ(export_curl(r, CurlFlavor::power_shell),
              "curl.exe `\n  'https://a.test/p?x=%41' `\n  -H 'X-A: it''s \"q\" %PATH% & more' `\n"
              "  -H 'Content-Type:' `\n  --data-binary 'line1\nline2\\\"'");
    EXPECT_EQ(export_curl(r, CurlFlavor::cmd),
              "curl ^\n  ^\"https://a.test/p?x=%^41^\" ^\n  -H ^\"X-A: it^'s \\^\"q\\^\" %^PATH% ^& more^\" ^\n"
              "  -H ^\"Content-Type:^\" ^\n  --data-binary ^\"line1^\n\nline2\\\\\\^\"^\"");
    EXPECT_EQ(shell_quote("\xE2\x80\x98x", CurlFlavor::power_shell), "'\xE2\x80\x98\xE2\x80\x98x'");
    // Each mark the command prompt reads as itself stands without a caret.
    EXPECT_EQ(shell_quote("_-:=+~/.,?;*@ \\x", CurlFlavor::cmd), "^\"_-:=+~/.,?;*@ \\x^\"");
    // Bytes from 0x80 up (text beyond ASCII) stand as they are too; DEL, the last ASCII byte, takes one.
    EXPECT_EQ(shell_quote("\xD0\x80\xC3\xA9\xFF\x7F", CurlFlavor::cmd), "^\"\xD0\x80\xC3\xA9\xFF^\x7F^\"");
    EXPECT_EQ(export_curl({"GET", "https://a.test/", {}, ""}, CurlFlavor::bash), "curl 'https://a.test/'");
    // Two words stay on one line; a third puts each on its own.
    EXPECT_EQ(export_curl({"HEAD", "https://a.test/", {}, ""}, CurlFlavor::bash), "curl --head 'https://a.test/'");
    EXPECT_EQ(export_curl({"GET", "https://a.test/", {{"A", "1"}, {"B", "2"}}, ""}, CurlFlavor::bash),
              "curl \\\n  'https://a.test/' \\\n  -H 'A: 1' \\\n  -H 'B: 2'");
}

// PowerShell ends a single-quoted string at the ASCII quote and at each typographic single quote
// U+2018..U+201B, so each of them is doubled wherever it stands; their neighbours in the table
// (U+2017, U+201C) and a cut-off sequence are plain text.
TEST(CurlExport, PowerShellDoublesEverySingleQuoteOfItsRange) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"'", "''''"},
        {"\xE2\x80\x98", "'\xE2\x80\x98\xE2\x80\x98'"},
        {"\xE2\x80\x99", "'\xE2\x80\x99\xE2\x80\x99'"},
        {"\xE2\x80\x9A", "'\xE2\x80\x9A\xE2\x80\x9A'"},
        {"\xE2\x80\x9B", "'\xE2\x80\x9B\xE2\x80\x9B'"},
        {"a\xE2\x80\x9B", "'a\xE2\x80\x9B\xE2\x80\x9B'"},
        {"\xE2\x80\x99; calc", "'\xE2\x80\x99\xE2\x80\x99; calc'"},
        {"\xE2\x80\x97", "'\xE2\x80\x97'"},
        {"\xE2\x80\x9C", "'\xE2\x80\x9C'"},
        {"\xE2\x80", "'\xE2\x80'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shell_quote(c.text, CurlFlavor::power_shell), c.quoted);
    }
}

TEST(CurlExport, NotesComeFirstAsComments) {
    const std::vector<std::string> notes = {"first note", "second\nnote"};
    EXPECT_EQ(prepend_export_notes("curl x", CurlFlavor::bash, notes), "# first note\n# second note\ncurl x");
    EXPECT_EQ(prepend_export_notes("curl x", CurlFlavor::power_shell, notes), "# first note\n# second note\ncurl x");
    EXPECT_EQ(prepend_export_notes("curl x", CurlFlavor::cmd, notes), "REM first note\nREM second note\ncurl x");
    EXPECT_EQ(prepend_export_notes("curl x", CurlFlavor::cmd, {}), "curl x");
}

}  // namespace
}  // namespace tavrel::formats::exporters
