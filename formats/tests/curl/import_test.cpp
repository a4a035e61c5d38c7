// The curl importer: a table of command lines run by the real curl against a recording server on
// 127.0.0.1 must arrive as their imported requests send (method, target, headers less curl's own
// defaults, body bytes); the rest checks what cannot be sent that way (files, auth, settings,
// refusals and warnings).
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include <fmt/format.h>

#include "formats/curl/import.hpp"
#include "formats/tests/request_differences.hpp"
#include "formats/tests/run_program.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/render/render_request.hpp"

namespace tavrel::formats::curl {
namespace {

namespace fs = std::filesystem;
using Received = testsupport::HttpRequest;

// curl's own additions, which the imported request leaves to the sending client.
bool client_default(std::string_view name) {
    for (std::string_view d : {"Host", "User-Agent", "Accept", "Content-Length", "Expect"})
        if (core::text::iequals(name, d)) return true;
    return false;
}

void expect_same(const Received& curl, const workspace::render::RenderedRequest& ours, std::string_view origin) {
    EXPECT_EQ(curl.method, ours.method);
    ASSERT_TRUE(ours.url.starts_with(origin)) << ours.url;
    EXPECT_EQ(curl.target, ours.url.substr(origin.size()));
    const bool multipart =
        curl.header("Content-Type") && curl.header("Content-Type")->starts_with("multipart/form-data");
    for (const auto& [name, value] : curl.headers) {
        if (client_default(name)) continue;
        SCOPED_TRACE(name);
        auto it = std::find_if(ours.headers.begin(), ours.headers.end(),
                               [&](const auto& h) { return core::text::iequals(h.name, name); });
        ASSERT_NE(it, ours.headers.end());
        if (multipart && core::text::iequals(name, "Content-Type")) continue;  // boundaries differ
        EXPECT_EQ(it->value, value);
    }
    for (const auto& h : ours.headers) EXPECT_TRUE(curl.header(h.name)) << h.name;
    if (multipart) {
        Received mine{"", "", {}, ours.body};
        for (const auto& h : ours.headers) mine.headers.emplace_back(h.name, h.value);
        EXPECT_EQ(curl.multipart_parts(), mine.multipart_parts());
    } else {
        EXPECT_EQ(curl.body, ours.body);
    }
}

TEST(CurlImport, CommandsSendWhatCurlSends) {
    testsupport::RecordingHttp server;
    testsupport::TempDir dir;
    { std::ofstream(dir.path / "upload.bin", std::ios::binary) << (std::string("\x01\x02 raw bytes\xff") + '\0'); }
    const std::vector<std::string> lines = {
        "curl {0}/plain",
        "curl -sSL '{0}/items?a=1&b=two%20words' -H 'X-Trace: abc' -H 'Accept-Language: de'",
        "curl -X PATCH {0}/things/7 -H 'Content-Type: application/json' -d '{{\"name\": \"a b\", \"n\": 1}}'",
        "curl {0}/form -d 'a=1' -d 'b=x%20y' --data-urlencode 'c=d e&f'",
        "curl {0}/raw --data-raw '@not-a-file and spaces'",
        "curl {0}/json --json '{{\"k\":[1,2]}}'",
        "curl -G {0}/search -d q=tea --data-urlencode 'lang=en gb'",
        "curl -I {0}/head",
        "curl {0}/agent -A 'Tester/1.0' -e 'https://from.test/' -b 'a=1; b=2' -r 0-99",
        "curl {0}/empty-header -H 'X-Empty;' -H 'X-Full: yes'",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one command across two lines
        "curl {0}/multipart -F 'name=Ada Lovelace' -F 'file=@upload.bin;type=application/octet-stream' --form-string "
        "'lit=@x'",
        "curl -XPUT {0}/upload --data-binary @upload.bin -H 'Content-Type: application/octet-stream'",
        "curl -T upload.bin {0}/put/",
        "curl {0}/xml -H 'content-type: text/xml' -d '<a>1</a>'",
        "curl --request DELETE --url {0}/gone",
    };
    for (const auto& pattern : lines) {
        const std::string line = fmt::format(fmt::runtime(pattern), server.origin());
        SCOPED_TRACE(line);
        auto run = testing::run_program({"bash", "-c", line + " -o /dev/null -s"}, dir.path);
        ASSERT_EQ(run.status, 0);
        auto got = server.take();
        ASSERT_EQ(got.size(), 1u);

        auto imported = curl_option_table(line);
        ASSERT_TRUE(imported) << imported.error();
        workspace::render::RenderInputs inputs;
        inputs.root = dir.path;
        auto rendered = workspace::render::render_request(imported->request, inputs, {});
        ASSERT_TRUE(rendered) << rendered.error().message;
        // A file upload without a Content-Type of its own: curl sends none, the request its default.
        if (line.find("-T ") != std::string::npos && !got[0].header("Content-Type"))
            std::erase_if(rendered->headers, [](const auto& h) { return core::text::iequals(h.name, "Content-Type"); });
        expect_same(got[0], *rendered, server.origin());
    }
}

// --max-time takes seconds from 0 to 10^12; anything else is named and left out.
TEST(CurlImport, MaxTimeTakesSecondsUpToTenToTheTwelfth) {
    const struct {
        const char* value;
        std::optional<std::uint64_t> ms;  // none: ignored with a warning
    } cases[] = {
        {"0", 0u},
        {"0.001", 1u},
        {"1000000000000", 1'000'000'000'000'000u},
        {"1000000000000.5", std::nullopt},
        {"1000000000001", std::nullopt},
        {"-0.5", std::nullopt},
        {"5s", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto r = curl_option_table(std::string("curl --max-time ") + c.value + " https://a.test");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->request.settings.timeout_ms, c.ms);
        EXPECT_EQ(r->warnings, c.ms ? std::vector<std::string>{}
                                    : std::vector<std::string>{std::string("--max-time ") + c.value +
                                                               ": not a number of seconds; ignored"});
    }
}

TEST(CurlImport, FilesAuthAndSettings) {
    auto r = curl_option_table(
        "curl --digest -u 'ann:p w' -k --compressed --max-time 2.5 -L --max-redirs 3 --http2 "
        "https://a.test/x -d @body.json -H 'Content-Type: application/json'");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->request.method, "POST");
    EXPECT_EQ(r->request.body.type, workspace::BodyType::binary);
    EXPECT_EQ(r->request.body.file, "body.json");
    ASSERT_TRUE(std::holds_alternative<workspace::DigestAuth>(r->request.auth));
    EXPECT_EQ(std::get<workspace::DigestAuth>(r->request.auth).password, "p w");
    const auto& s = r->request.settings;
    EXPECT_EQ(s.verify_tls, false);
    EXPECT_EQ(s.decompress, true);
    EXPECT_EQ(s.timeout_ms, 2500u);
    EXPECT_EQ(s.follow_redirects, true);
    EXPECT_EQ(s.max_redirects, 3u);
    EXPECT_EQ(s.http_version, workspace::HttpVersionPref::http2);

    auto plain = curl_option_table("curl a.test/p -u ann:pw");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->request.url, "http://a.test/p");
    EXPECT_EQ(plain->request.settings.follow_redirects, false);  // curl follows only with -L
    EXPECT_EQ(std::get<workspace::BasicAuth>(plain->request.auth), (workspace::BasicAuth{"ann", "pw"}));

    auto bearer = curl_option_table("curl --oauth2-bearer tok https://a.test");
    EXPECT_EQ(std::get<workspace::BearerAuth>(bearer->request.auth).token, "tok");

    auto sig = curl_option_table("curl --aws-sigv4 aws:amz:eu-west-1:s3 -u AK:SK https://a.test");
    const auto& aws = std::get<workspace::AwsSigV4Config>(sig->request.auth);
    EXPECT_EQ(aws.region, "eu-west-1");
    EXPECT_EQ(aws.service, "s3");
    EXPECT_EQ(aws.access_key, "AK");
    EXPECT_EQ(aws.secret_key, "SK");
    // The provider's region and service are its third and fourth parts, when it has them.
    for (const auto& [provider, region, service] :
         std::vector<std::array<std::string, 3>>{{"aws:amz:eu-west-1", "eu-west-1", ""}, {"aws:amz", "", ""}}) {
        auto part = curl_option_table("curl --aws-sigv4 " + provider + " https://a.test");
        ASSERT_TRUE(part) << part.error();
        EXPECT_EQ(std::get<workspace::AwsSigV4Config>(part->request.auth).region, region) << provider;
        EXPECT_EQ(std::get<workspace::AwsSigV4Config>(part->request.auth).service, service) << provider;
    }
    // A lone dash is no option: a second URL.
    auto dash = curl_option_table("curl https://a.test -");
    ASSERT_TRUE(dash);
    EXPECT_EQ(dash->warnings, std::vector<std::string>{"Only the first URL was imported; 1 more were left out"});

    auto form = curl_option_table("curl https://a.test -F 'doc=@/etc/passwd' -F 'note=<notes.txt'");
    ASSERT_TRUE(form);
    ASSERT_EQ(form->request.body.multipart.size(), 2u);
    EXPECT_TRUE(form->request.body.multipart[0].file);
    EXPECT_EQ(form->request.body.multipart[0].value, "/etc/passwd");
    EXPECT_TRUE(form->request.body.multipart[1].file);
}

// The name is the method and the path, without host, query or fragment, cut to 120 bytes.
TEST(CurlImport, NamesTheRequestByMethodAndPath) {
    const std::string path116 = "/" + std::string(115, 'p');  // with "GET " 120 bytes
    std::string stray_bytes;
    for (int i = 0; i < 121; ++i) stray_bytes += "\\x80";
    struct Case {
        std::string command;
        std::string name;
    };
    const Case cases[] = {
        {"curl https://a.test/users/1?page=2#top", "GET /users/1"},
        {"curl a.test", "GET /"},
        // The path begins after the authority, also when that is empty.
        {"curl 'http:///users/1'", "GET /users/1"},
        {"curl -X DELETE 'https://a.test?x=1'", "DELETE /"},
        {"curl https://a.test/x -d v=1", "POST /x"},
        {"curl https://a.test" + path116, "GET " + path116},
        {"curl https://a.test" + path116 + "q", "GET " + path116},
        {"curl https://a.test" + path116 + "qrs", "GET " + path116},
        // A character that would stand across the 120th byte is left out whole.
        {"curl https://a.test" + path116.substr(0, 115) + "\xc3\xa9x", "GET " + path116.substr(0, 115)},
        {"curl https://a.test" + path116.substr(0, 114) + "\xc3\xa9x", "GET " + path116.substr(0, 114) + "\xc3\xa9"},
        // A method of stray continuation bytes holds no character to cut before: nothing is kept.
        {"curl -X $'" + stray_bytes + "' https://a.test/", ""},
        {"curl -X $'AB" + stray_bytes + "' https://a.test/", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto r = curl_option_table(c.command);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->request.name, c.name);
    }
}

TEST(CurlImport, NeverRunsAShellAndWarns) {
    testsupport::TempDir dir;
    const std::string marker = (dir.path / "ran").string();
    auto r = curl_option_table("curl \"https://a.test/$(touch " + marker + ")\" -H \"X: `touch " + marker +
                               "`\" -d \"$HOME\" -o out.txt -D h.txt -K cfg --proxy http://p:1 --frobnicate | sh");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(r->request.url, "https://a.test/$(touch " + marker + ")");
    EXPECT_EQ(r->request.headers.at(0).value, "`touch " + marker + "`");
    EXPECT_EQ(r->request.body.text, "$HOME");
    const auto& w = r->warnings;
    auto has = [&](std::string_view text) {
        return std::any_of(w.begin(), w.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("Shell expansions"));
    EXPECT_TRUE(has("Option -o was ignored"));
    EXPECT_TRUE(has("Option -D was ignored"));
    EXPECT_TRUE(has("Option -K was ignored"));
    EXPECT_TRUE(has("Option --proxy was ignored"));
    EXPECT_TRUE(has("Unknown option --frobnicate"));
    EXPECT_TRUE(has("`|`"));
    EXPECT_FALSE(fs::exists(dir.path / "out.txt"));
}

TEST(CurlImport, Refusals) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    const Case cases[] = {
        {"", "Paste a cURL command to import"},
        {"  \n ", "Paste a cURL command to import"},
        {"wget https://a.test", "Not a cURL command: it should start with `curl`, not `wget`"},
        {"curl 'https://a.test", "The command has an unterminated quote"},
        {"curl https://a.test -H", "Option -H is missing its value"},
        {"curl https://a.test --header", "Option --header is missing its value"},
        {"curl -s", "The cURL command has no URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        auto r = curl_option_table(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.message);
    }
    for (std::string_view ok : {"$ curl https://a.test", "curl.exe https://a.test"})
        EXPECT_TRUE(curl_option_table(ok)) << ok;
}

}  // namespace
}  // namespace tavrel::formats::curl
