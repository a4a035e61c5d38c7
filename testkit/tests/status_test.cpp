// Status, redirect and cookie routes with curl: chosen statuses, chains followed with -L,
// redirect targets, and cookies kept in curl's jar.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::fetch;
using testing::PracticePeer;
using testing::run;

TEST(PracticeStatus, ChosenStatusesAndTheInformationalRefusal) {
    PracticePeer peer;
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/status/204", 204, ""},
        {"/status/418", 418, ""},
        {"/status/999", 999, ""},
        {"/status/99", 400, ""},
        {"/status/0", 400, ""},
        {"/status/1000", 400, ""},
        // No informational status as a final answer: the connection would hang.
        {"/status/100", 400, ""},
        {"/status/199", 400, ""},
        {"/status/70000", 400, "Invalid URL: Cannot parse `70000` to a `u16`"},
    };
    for (const std::string version : {"--http1.1", "--http2-prior-knowledge"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(version + " " + c.path);
            const auto r = fetch(peer, version, peer.url(c.path));
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.body, c.body);
            EXPECT_FALSE(r.header("www-authenticate"));
        }
    }
    EXPECT_EQ(fetch(peer, "", peer.url("/status/401")).header("www-authenticate"), "Basic realm=\"test\"");
    // The connection goes on after an answer with an informational code asked for.
    const auto both = run(peer.curl() + "-o /dev/null -o /dev/null -w '%{http_code} %{num_connects}\\n' " +
                          peer.url("/status/100") + " " + peer.url("/status/200"))
                          .text;
    EXPECT_EQ(both, "400 1\n200 0\n");
}

TEST(PracticeStatus, RedirectChainsEndAfterNRedirects) {
    PracticePeer peer;
    const auto first = fetch(peer, "", peer.url("/redirect/3"));
    EXPECT_EQ(first.status, 302);
    EXPECT_EQ(first.header("location"), "/redirect/2");
    const auto followed = run(peer.curl() + "-L -w '\\n%{num_redirects} %{http_code}' " + peer.url("/redirect/3")).text;
    EXPECT_EQ(followed, "redirect chain done\n3 200");
    EXPECT_EQ(fetch(peer, "", peer.url("/redirect/0")).body, "redirect chain done");
    EXPECT_EQ(fetch(peer, "", peer.url("/redirect/-1")).body, "Invalid URL: Cannot parse `-1` to a `u32`");
}

TEST(PracticeStatus, RedirectToTakesThePlaceAndAValidStatus) {
    PracticePeer peer;
    struct Case {
        std::string query;
        int status;
        std::optional<std::string> location;
        std::string body;
    };
    const Case cases[] = {
        {"", 302, "/echo", ""},
        {"?url=/json&status=307", 307, "/json", ""},
        {"?status=200", 200, "/echo", ""},
        {"?status=abc", 302, "/echo", ""},
        {"?status=42", 302, "/echo", ""},
        {"?status=100", 302, "/echo", ""},
        {"?status=199", 302, "/echo", ""},
        {"?status=999", 999, "/echo", ""},
        {"?status=1000", 302, "/echo", ""},
        {"?status=70000", 302, "/echo", ""},
        {"?status=%2B301", 301, "/echo", ""},
        {"?url=a&url=b", 302, "b", ""},
        {"?url=http%3A%2F%2Fexample.test%2F", 302, "http://example.test/", ""},
        {"?url=/a%0Ab", 302, std::nullopt, "failed to parse header value"},
        {"?url=/a%7Fb&status=303", 303, std::nullopt, "failed to parse header value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto r = fetch(peer, "", peer.url("/redirect-to" + c.query));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("location"), c.location);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(PracticeStatus, CookiesSetAndReportedThroughCurlsJar) {
    PracticePeer peer;
    const auto set = fetch(peer, "", peer.url("/cookies/set?a=1&b=x+y"));
    EXPECT_EQ(set.body, R"({"set":true})");
    ASSERT_EQ(set.count("set-cookie"), 2u);
    std::vector<std::string> cookies;
    for (const auto& [n, v] : set.headers)
        if (n == "set-cookie") cookies.push_back(v);
    EXPECT_EQ(cookies, (std::vector<std::string>{"a=1; Path=/; Max-Age=3600", "b=x y; Path=/; Max-Age=3600"}));
    EXPECT_EQ(fetch(peer, "", peer.url("/cookies/set")).count("set-cookie"), 0u);
    EXPECT_EQ(fetch(peer, "", peer.url("/cookies/set?a")).header("set-cookie"), "a=; Path=/; Max-Age=3600");

    const auto jar = (peer.dir() / "jar.txt").string();
    run(peer.curl() + "-o /dev/null -c " + jar + " " + testing::shell_quote(peer.url("/cookies/set?a=1&b=2")));
    const auto report = Json::parse(run(peer.curl() + "-b " + jar + " " + peer.url("/cookies")).text);
    EXPECT_EQ(report.dump(), R"({"cookies":{"a":"1","b":"2"}})");

    struct Case {
        std::string headers;
        std::string report;
    };
    const Case cases[] = {
        {"-H 'Cookie: a=1; b=2' -H 'Cookie: a=3'", R"({"cookies":{"a":"3","b":"2"}})"},
        {"-H 'Cookie: flag; c='", R"({"cookies":{"c":""}})"},
        {"-H 'Cookie: a = 1'", R"({"cookies":{"a ":" 1"}})"},
        // White space in the Unicode sense goes too: a no-break space before and after the pair.
        {"-H \"$(printf 'Cookie: \\302\\240d=4\\302\\240')\"", R"({"cookies":{"d":"4"}})"},
        {"", R"({"cookies":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        EXPECT_EQ(fetch(peer, "--http1.1 " + c.headers, peer.url("/cookies")).body, c.report);
    }
    // A cookie that cannot stand in a header sets nothing and the connection stays sound.
    const auto bad = fetch(peer, "", peer.url("/cookies/set?a=%0A"));
    EXPECT_EQ(bad.count("set-cookie"), 0u);
    EXPECT_EQ(bad.body, "failed to parse header value");
}

}  // namespace
}  // namespace tavrel::testkit
