// Code snippets: the shared preparation, literal styles and notes on tables of cases, and the
// targets with a runtime on Debian run by their real clients (python3 with requests and HTTPX,
// node's fetch, Go, Java, PHP with curl, Ruby, C with libcurl, HTTPie, Wget; scripts/bootstrap
// installs them) against a recording server on 127.0.0.1, each arriving as the request (method,
// target, headers less the client's own, body bytes).
#include <gtest/gtest.h>

#include <fstream>

#include "formats/export/snippet.hpp"
#include "formats/tests/request_differences.hpp"
#include "formats/tests/run_program.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::formats::exporters {
namespace {

using core::http::Header;

TEST(Snippet, LiteralStyles) {
    struct Case {
        LiteralStyle style;
        std::string text;
        std::string literal;
    };
    const std::vector<Case> cases = {
        {json_string_literal, "a\"b\\c\b\f\n\r\t\x01\xC2\x85\xC3\xA9",
         "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u0001\xC2\x85\xC3\xA9\""},
        {kotlin_string_literal, "a$b\x01\xC2\x85", "\"a\\$b\\u0001\\u0085\""},
        {swift_string_literal, "\x01\t\"", "\"\\u{1}\\t\\\"\""},
        {go_string_literal, "\x01\x7F\xC2\x85\xEF\xBB\xBFx", "\"\\x01\\x7f\\u0085\\ufeffx\""},
        {java_string_literal, "\x01\b\"", "\"\\001\\b\\\"\""},
        {posix_shell_quote, "it's", "'it'\\''s'"},
        {posix_shell_quote, "a\nb", "'a\nb'"},
        {posix_shell_quote, "\xC3\xA9\tx'\\", "$'\\xc3\\xa9\\tx\\'\\\\'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.style(c.text), c.literal);
    }
}

TEST(Snippet, Preparation) {
    SnippetRequest r{"GET",
                     "https://a.test/",
                     {{"Host", "a"},
                      {"content-length", "1"},
                      {"X-A", "1"},
                      {"Accept-Encoding", "gzip"},
                      {"Connection", "close"},
                      {"UPGRADE", "h2c"},
                      {"connection", "x"}},
                     "x",
                     {}};
    auto fetch = prepare_snippet(r, SnippetTarget::javascript);
    EXPECT_EQ(fetch.body, SnippetBodyKind::none);
    EXPECT_EQ(fetch.notes, (std::vector<std::string>{"fetch cannot send a body with GET, so it is left out."}));
    EXPECT_EQ(fetch.headers.size(), 5u);
    auto kotlin = prepare_snippet(r, SnippetTarget::kotlin);
    EXPECT_EQ(kotlin.notes.at(1),
              "Accept-Encoding is left out: OkHttp adds it and then decompresses the response itself.");
    auto java = prepare_snippet(r, SnippetTarget::java);
    EXPECT_EQ(java.headers.size(), 2u);
    EXPECT_EQ(
        java.notes,
        (std::vector<std::string>{"HttpClient does not allow setting Connection and UPGRADE, so they are left out."}));
    r.method = "get";
    EXPECT_EQ(prepare_snippet(r, SnippetTarget::javascript).body, SnippetBodyKind::text);
    r.body = "\xFF\xFE";
    auto binary = prepare_snippet(r, SnippetTarget::python);
    EXPECT_EQ(binary.body, SnippetBodyKind::binary);
    EXPECT_EQ(binary.base64, "//4=");
    r.body.clear();
    r.method = "GET";
    EXPECT_TRUE(prepare_snippet(r, SnippetTarget::javascript).notes.empty());

    const std::vector<Header> hs = {{"Cookie", "a=1"}, {"cookie", "b=2"}, {"X-A", "1"}, {"x-a", "2"}, {"Y", "3"}};
    std::vector<const Header*> refs;
    for (const auto& h : hs) refs.push_back(&h);
    auto joined = join_repeated_headers(refs, "A dict holds one value per header", json_string_literal);
    EXPECT_EQ(joined.pairs,
              (std::vector<std::pair<std::string, std::string>>{{"Cookie", "a=1; b=2"}, {"X-A", "1, 2"}, {"Y", "3"}}));
    EXPECT_EQ(joined.note, "A dict holds one value per header, so repeated headers are joined: \"Cookie\", \"X-A\".");
    EXPECT_EQ(english_list({"a", "b", "c"}), "a, b and c");

    const Header type{"CONTENT-Type", "text/plain"}, other{"Content-Typo", "x"};
    EXPECT_FALSE(is_not_content_type(&type));
    EXPECT_TRUE(is_not_content_type(&other));
}

TEST(Snippet, ContentTypeValuesYieldEveryContentTypeInOrder) {
    const std::vector<Header> hs = {{"X-A", "1"},          {"Content-Type", "a"}, {"Content-Types", "no"},
                                    {"CONTENT-TYPE", "b"}, {"content-type", ""},  {"Content-Typ", "no"}};
    std::vector<const Header*> refs;
    for (const auto& h : hs) refs.push_back(&h);
    std::size_t at = 0;
    std::vector<std::string> seen;
    while (auto v = content_type_values(refs, at)) seen.emplace_back(*v);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(at, refs.size());
    EXPECT_FALSE(content_type_values(refs, at));
    std::size_t none = 0;
    EXPECT_FALSE(content_type_values({}, none));
}

TEST(Snippet, GoText) {
    const SnippetRequest r{"PATCH", "https://a.test/", {{"X-A", "\x01"}}, "hi", {}};
    EXPECT_EQ(
        generate_snippet(r, SnippetTarget::go),
        "package main\n\nimport (\n\t\"fmt\"\n\t\"io\"\n\t\"net/http\"\n\t\"strings\"\n)\n\nfunc main() {\n"
        "\tbody := strings.NewReader(\"hi\")\n"
        "\treq, err := http.NewRequest(\"PATCH\", \"https://a.test/\", body)\n\tif err != nil {\n\t\tpanic(err)\n\t}\n"
        "\treq.Header.Add(\"X-A\", \"\\x01\")\n\n"
        "\tresp, err := http.DefaultClient.Do(req)\n\tif err != nil {\n\t\tpanic(err)\n\t}\n"
        "\tdefer resp.Body.Close()\n\tdata, err := io.ReadAll(resp.Body)\n\tif err != nil {\n\t\tpanic(err)\n\t}\n"
        "\tfmt.Println(resp.StatusCode, string(data))\n}\n");
    const SnippetRequest bin{"GET", "https://a.test/", {}, "\xFF", {}};
    const auto code = generate_snippet(bin, SnippetTarget::go);
    EXPECT_NE(code.find("import (\n\t\"bytes\"\n\t\"encoding/base64\"\n\t\"fmt\"\n\t\"io\"\n\t\"net/http\"\n)"),
              std::string::npos);
    EXPECT_NE(code.find("bytes.NewReader(body))"), std::string::npos);
}

TEST(Snippet, NotesAndTexts) {
    EXPECT_EQ(prepend_snippet_notes("x\n", SnippetTarget::python, {"n1", "n2"}), "# n1\n# n2\nx\n");
    EXPECT_EQ(prepend_snippet_notes("<?php\nx\n", SnippetTarget::php, {"n"}), "<?php\n// n\nx\n");
    EXPECT_EQ(prepend_snippet_notes("x\n", SnippetTarget::go, {}), "x\n");

    const SnippetRequest get{"GET", "https://a.test/x", {}, "", {}};
    EXPECT_EQ(generate_snippet(get, SnippetTarget::httpie), "http --ignore-stdin GET 'https://a.test/x'\n");
    EXPECT_EQ(generate_snippet(get, SnippetTarget::wget),
              "wget --quiet --server-response --content-on-error --output-document=- \\\n  --method=GET \\\n  "
              "'https://a.test/x'\n");
    EXPECT_EQ(
        generate_snippet(get, SnippetTarget::javascript),
        "const response = await fetch(\"https://a.test/x\");\nconsole.log(response.status, await response.text());\n");
    const SnippetRequest post{
        "M_X", "https://a.test/'", {{"E", " "}, {"Q", "=1"}, {"X", "a"}, {"x", "b"}}, std::string("a\0b", 3), {}};
    EXPECT_EQ(generate_snippet(post, SnippetTarget::httpie),
              "printf '%s' 'YQBi' | base64 -d | http 'M_X' 'https://a.test/'\\''' \\\n  'E;' \\\n  'Q:\\=1' \\\n  "
              "'X:a' \\\n  'x:b'\n");
    EXPECT_EQ(generate_snippet(post, SnippetTarget::python_httpx),
              "import httpx\n\nurl = \"https://a.test/'\"\nheaders = [\n    (\"E\", \" \"),\n    (\"Q\", \"=1\"),\n"
              "    (\"X\", \"a\"),\n    (\"x\", \"b\"),\n]\ncontent = \"a\\u0000b\"\n\n"
              "response = httpx.request(\"M_X\", url, headers=headers, content=content)\n"
              "print(response.status_code, response.text)\n");
}

struct Runner {
    SnippetTarget target;
    std::string program;  // looked up on the PATH
    std::string file;     // the snippet is written here, or run as a shell line when empty
    std::vector<std::string> args;
    std::vector<std::string_view> own_headers;  // what the client adds by itself
};

bool runnable(const Runner& r) {
    const auto here = std::filesystem::current_path();
    if (r.target == SnippetTarget::python)
        return testing::run_program({r.program, "-c", "import requests"}, here).status == 0;
    if (r.target == SnippetTarget::python_httpx)
        return testing::run_program({r.program, "-c", "import httpx"}, here).status == 0;
    if (r.target == SnippetTarget::php)
        return testing::run_program({"php", "-r", "exit(function_exists('curl_init') ? 0 : 1);"}, here).status == 0;
    if (r.target == SnippetTarget::c)
        return std::filesystem::exists("/usr/include/x86_64-linux-gnu/curl/curl.h") ||
               std::filesystem::exists("/usr/include/curl/curl.h");
    return testing::run_program({"sh", "-c", "command -v " + r.program}, here).status == 0;
}

TEST(Snippet, RunnableTargetsSendTheRequest) {
    testsupport::RecordingHttp server;
    testsupport::TempDir dir;
    const std::string o = server.origin();
    const std::vector<SnippetRequest> requests = {
        {"GET", o + "/plain?q=1", {{"X-Trace", "a'b \"c\" $(touch x)"}}, "", {}},
        {"POST",
         o + "/json",
         {{"Content-Type", "application/json"}, {"X-Empty", "x"}},
         "{\"caf\xC3\xA9\": \"a\\nb\"}",
         {}},
        {"PUT", o + "/bytes", {{"Content-Type", "application/octet-stream"}}, std::string("\xFF\x00\x01 raw", 6), {}},
        {"DELETE", o + "/gone", {{"Authorization", "Bearer t"}}, "", {}},
        {"PATCH", o + "/text", {{"Content-Type", "text/plain"}}, "line1\nline2 `touch y`", {}},
    };
    const std::vector<std::string_view> common = {"User-Agent", "Accept", "Accept-Encoding", "Connection"};
    auto with = [&](std::vector<std::string_view> more) {
        more.insert(more.end(), common.begin(), common.end());
        return more;
    };
    const std::vector<Runner> runners = {
        {SnippetTarget::python, "/usr/bin/python3", "s.py", {"/usr/bin/python3", "s.py"}, common},
        {SnippetTarget::python_httpx, "/usr/bin/python3", "s.py", {"/usr/bin/python3", "s.py"}, common},
        {SnippetTarget::javascript, "node", "s.mjs", {"node", "s.mjs"}, with({"Accept-Language", "Sec-Fetch-Mode"})},
        {SnippetTarget::go, "go", "main.go", {"go", "run", "main.go"}, common},
        // The code is UTF-8 text; Java 17 would read it in the locale's encoding.
        {SnippetTarget::java,
         "java",
         "Main.java",
         {"java", "-Dfile.encoding=UTF-8", "Main.java"},
         with({"Upgrade", "HTTP2-Settings"})},
        {SnippetTarget::php, "php", "s.php", {"php", "s.php"}, common},
        {SnippetTarget::ruby, "ruby", "s.rb", {"ruby", "s.rb"}, common},
        {SnippetTarget::c, "gcc", "s.c", {"sh", "-c", "gcc -o s s.c -lcurl && ./s"}, common},
        {SnippetTarget::httpie, "http", "", {}, common},
        {SnippetTarget::wget, "wget", "", {}, common},
    };
    for (const auto& runner : runners) {
        if (!runnable(runner)) {
            ADD_FAILURE() << runner.program << " is not installed";
            continue;
        }
        for (const auto& r : requests) {
            SCOPED_TRACE(runner.program + " " + r.method + " " + r.url);
            const std::string code = generate_snippet(r, runner.target);
            testing::ProgramResult run;
            if (runner.file.empty()) {
                run = testing::run_program({"bash", "-c", code}, dir.path);
            } else {
                std::ofstream(dir.path / runner.file, std::ios::binary) << code;
                run = testing::run_program(runner.args, dir.path);
            }
            EXPECT_EQ(run.status, 0) << code;
            auto got = server.take();
            ASSERT_EQ(got.size(), 1u) << code;
            // A client may label a body it sends where the request gave no type.
            auto own = runner.own_headers;
            own.push_back("Content-Type");
            EXPECT_EQ(testing::differences(got[0], r.method, r.url.substr(o.size()), r.headers, r.body, own),
                      std::vector<std::string>{});
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path / "x"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "y"));
}

}  // namespace
}  // namespace tavrel::formats::exporters
