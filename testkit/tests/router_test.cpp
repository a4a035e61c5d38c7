// The route table's own answers seen by curl: unmatched paths, methods a route lacks, unreadable
// path parameters, HEAD, the body limit, and the date every answer carries.
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/json.hpp"
#include "testkit/router.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::fetch;
using testing::PracticePeer;

TEST(PracticeRouter, AnswersWithoutAHandlerFollowTheTable) {
    PracticePeer peer;
    struct Case {
        std::string method, path;
        int status;
        std::string body;   // "*": not checked
        std::string allow;  // expected "allow" header, "" none
    };
    const Case cases[] = {
        {"GET", "/echo/", 404, "", ""},
        {"GET", "/ECHO", 404, "", ""},
        {"GET", "/nothing/here", 404, "", ""},
        {"GET", "/status/200?x=1", 200, "", ""},
        {"DELETE", "/json", 405, "", "GET,HEAD"},
        {"PUT", "/oauth/token", 405, "", "POST"},
        {"PATCH", "/echo", 200, "*", ""},
        {"DELETE", "/status/204", 204, "", ""},
        {"GET", "/status/+204", 204, "", ""},
        {"GET", "/status/%32%30%34", 204, "", ""},
        {"GET", "/status/-1", 400, "Invalid URL: Cannot parse `-1` to a `u16`", ""},
        // The widest number each width takes reaches the handler ("/status" then refuses the code).
        {"GET", "/status/65535", 400, "", ""},
        {"GET", "/status/65536", 400, "Invalid URL: Cannot parse `65536` to a `u16`", ""},
        {"GET", "/redirect/4294967295", 302, "", ""},
        {"GET", "/status/abc", 400, "Invalid URL: Cannot parse `abc` to a `u16`", ""},
        {"GET", "/status/%2B", 400, "Invalid URL: Cannot parse `+` to a `u16`", ""},
        {"GET", "/redirect/4294967296", 400, "Invalid URL: Cannot parse `4294967296` to a `u32`", ""},
        {"GET", "/bytes/18446744073709551616", 400, "Invalid URL: Cannot parse `18446744073709551616` to a `u64`", ""},
        {"GET", "/basic-auth/%FF/x", 400, "Invalid URL: Invalid UTF-8 in `user`", ""},
        {"GET", "/anything/a/b/c", 200, "*", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const auto r = fetch(peer, "-X " + c.method, peer.url(c.path));
        EXPECT_EQ(r.status, c.status);
        if (c.body != "*") EXPECT_EQ(r.body, c.body);
        if (c.status == 400 && !c.body.empty()) EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        if (c.status == 404 || c.status == 405) EXPECT_FALSE(r.header("content-type"));
        EXPECT_EQ(r.header("allow").value_or(""), c.allow);
        EXPECT_TRUE(r.header("date"));
    }
}

TEST(PracticeRouter, HeadAnswersTheHeadOfGetWithItsLength) {
    PracticePeer peer;
    for (const std::string version : {"--http1.1", "--http2-prior-knowledge"}) {
        SCOPED_TRACE(version);
        const auto get = fetch(peer, version, peer.url("/json"));
        const auto head = fetch(peer, version + " -I", peer.url("/json"));
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.body, "");
        EXPECT_EQ(head.header("content-type"), "application/json");
        EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
        // A streamed body's announced length holds for HEAD too.
        EXPECT_EQ(fetch(peer, version + " -I", peer.url("/bytes/30")).header("content-length"), "30");
        // The widest u64 is taken, and the route's own cap announced.
        EXPECT_EQ(fetch(peer, version + " -I", peer.url("/bytes/18446744073709551615")).header("content-length"),
                  "536870912");
        // A final answer announces its empty body, except those that never have one.
        const std::pair<std::string, std::optional<std::string>> lengths[] = {
            {"/status/200", "0"}, {"/status/205", "0"}, {"/status/204", std::nullopt}, {"/status/304", std::nullopt}};
        for (const auto& [path, length] : lengths) {
            SCOPED_TRACE(path);
            const auto r = fetch(peer, version + " -I", peer.url(path));
            EXPECT_EQ(r.header("content-length"), length);
        }
        const auto refused = fetch(peer, version + " -I", peer.url("/oauth/token"));
        EXPECT_EQ(refused.status, 405);
        EXPECT_EQ(refused.header("allow"), "POST");
    }
}

TEST(PracticeRouter, TheDateHeaderNamesEachWeekdayAndMonthInGmt) {
    const std::pair<std::time_t, std::string_view> cases[] = {
        {1798934400, "Sun, 03 Jan 2027 00:00:00 GMT"}, {1801472707, "Mon, 01 Feb 2027 09:05:07 GMT"},
        {1804636799, "Tue, 09 Mar 2027 23:59:59 GMT"}, {1807099200, "Wed, 07 Apr 2027 12:00:00 GMT"},
        {1809565323, "Thu, 06 May 2027 01:02:03 GMT"}, {1812133800, "Fri, 04 Jun 2027 18:30:00 GMT"},
        {1815199566, "Sat, 10 Jul 2027 06:06:06 GMT"}, {1818324672, "Sun, 15 Aug 2027 10:11:12 GMT"},
        {1820793601, "Mon, 13 Sep 2027 00:00:01 GMT"}, {1823976000, "Tue, 19 Oct 2027 20:00:00 GMT"},
        {1826426404, "Wed, 17 Nov 2027 04:40:04 GMT"}, {1830297599, "Fri, 31 Dec 2027 23:59:59 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},          {951825600, "Tue, 29 Feb 2000 12:00:00 GMT"},
    };
    for (const auto& [when, text] : cases) EXPECT_EQ(http_date(when), text) << when;
}

TEST(PracticeRouter, BodiesOverTwoMebibytesAreRefusedWhereARouteReadsThem) {
    PracticePeer peer;
    const auto exact = peer.dir() / "exact.bin";
    const auto over = peer.dir() / "over.bin";
    std::ofstream(exact, std::ios::binary) << std::string(2'097'152, 'a');
    std::ofstream(over, std::ios::binary) << std::string(2'097'153, 'a');
    for (const std::string version : {"--http1.1", "--http2-prior-knowledge"}) {
        SCOPED_TRACE(version);
        const auto ok = fetch(peer, version + " --data-binary @" + exact.string(), peer.url("/echo"));
        ASSERT_EQ(ok.status, 200);
        EXPECT_EQ(Json::parse(ok.body)["bodyLength"], 2'097'152);
        const auto big = fetch(peer, version + " --data-binary @" + over.string(), peer.url("/echo"));
        EXPECT_EQ(big.status, 413);
        EXPECT_EQ(big.body, "Failed to buffer the request body: length limit exceeded");
        if (version != "--http1.1") continue;
        // Chunked, so the size is only known while reading.
        const auto chunked = fetch(peer, version + " -H 'Transfer-Encoding: chunked' --data-binary @" + over.string(),
                                   peer.url("/oauth/token"));
        EXPECT_EQ(chunked.status, 413);
    }
}

}  // namespace
}  // namespace tavrel::testkit
