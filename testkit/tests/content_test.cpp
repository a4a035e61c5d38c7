// Content and compression routes through curl over HTTP/1.1 and HTTP/2: exact bodies, sizes,
// streamed chunks, the echo record and the three encodings.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::fetch;
using testing::PracticePeer;
using testing::run;

std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(PracticeContent, FixedBodiesAreExact) {
    PracticePeer peer;
    struct Case {
        std::string path, type;
        std::size_t length;
        std::string start;
    };
    const Case cases[] = {
        {"/json", "application/json", 122, R"({"id":42,"name":"Tavrel","price":19.9,"tags":["api","testing"])"},
        {"/html", "text/html; charset=utf-8", 186, "<!doctype html><html><head><title>Test page</title>"},
        {"/xml", "application/xml", 88, "<?xml version=\"1.0\"?><note><to>You</to>"},
        {"/image.png", "image/png", 70, "\x89PNG\r\n\x1a\n"},
    };
    for (const std::string version : {"--http1.1", "--http2-prior-knowledge"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(version + " " + c.path);
            const auto r = fetch(peer, version, peer.url(c.path));
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.header("content-type"), c.type);
            EXPECT_EQ(r.body.size(), c.length);
            EXPECT_TRUE(r.body.starts_with(c.start));
        }
    }
    const auto json = Json::parse(fetch(peer, "", peer.url("/json")).body);
    EXPECT_EQ(json["unicode"], "h\xC3\xA9llo \xE2\x9C\x93");
    EXPECT_EQ(json["nested"].dump(), R"({"ok":true,"nothing":null})");
}

TEST(PracticeContent, IndexListsTheServedEndpointsInTableOrder) {
    PracticePeer peer;
    const auto index = Json::parse(fetch(peer, "", peer.url("/")).body);
    EXPECT_EQ(index["name"], "Tavrel test server");
    const auto& endpoints = index["endpoints"];
    EXPECT_EQ(endpoints.front(), "/echo");
    EXPECT_EQ(endpoints[1], "/anything/*");
    EXPECT_EQ(endpoints.size(), 31u);
    EXPECT_EQ(endpoints[endpoints.size() - 2], "/graphql-ws?auth=");
    EXPECT_EQ(endpoints.back(), "/graphql-sse");
    EXPECT_EQ(std::ranges::count(endpoints, Json("/long-json")), 0);
    EXPECT_EQ(std::ranges::count(endpoints, Json("/digest-auth/{qop}/{user}/{passwd}[/{algorithm}]")), 1);
}

TEST(PracticeContent, SizedAndStreamedBytes) {
    PracticePeer peer;
    for (const std::string version : {"--http1.1", "--http2-prior-knowledge"}) {
        SCOPED_TRACE(version);
        const auto thirty = fetch(peer, version, peer.url("/bytes/30"));
        EXPECT_EQ(thirty.body, "abcdefghijklmnopqrstuvwxyzabcd");
        EXPECT_EQ(thirty.header("content-type"), "application/octet-stream");
        EXPECT_EQ(thirty.header("content-length"), "30");
        EXPECT_EQ(fetch(peer, version, peer.url("/bytes/0")).body, "");
        // Across the produced pieces the pattern runs on unbroken.
        EXPECT_EQ(fetch(peer, version, peer.url("/bytes/200000")).body, letters(200'000));
        const auto streamed = fetch(peer, version, peer.url("/stream-bytes/2500"));
        EXPECT_EQ(streamed.body, std::string(2500, 'x'));
        EXPECT_FALSE(streamed.header("content-length"));
        if (version == "--http1.1") EXPECT_EQ(streamed.header("transfer-encoding"), "chunked");
        EXPECT_EQ(fetch(peer, version, peer.url("/stream-bytes/0")).body, "");
    }
    // Three chunks of 1024, 1024 and 452 bytes on the wire.
    const auto raw = run(peer.curl() + "--raw " + peer.url("/stream-bytes/2500")).text;
    EXPECT_EQ(raw, "400\r\n" + std::string(1024, 'x') + "\r\n400\r\n" + std::string(1024, 'x') + "\r\n1c4\r\n" +
                       std::string(452, 'x') + "\r\n0\r\n\r\n");
    // Every chunk is 1024 bytes but the last, also where the body is handed over in larger
    // pieces: at, just past and well beyond such a piece's end.
    for (const std::size_t n : {1024, 1025, 65'535, 65'536, 65'537, 140'000, 600'000}) {
        SCOPED_TRACE(n);
        std::string framed;
        for (std::size_t at = 0; at < n; at += 1024) {
            const auto size = std::min<std::size_t>(1024, n - at);
            framed += fmt::format("{:x}\r\n", size) + std::string(size, 'x') + "\r\n";
        }
        framed += "0\r\n\r\n";
        EXPECT_EQ(run(peer.curl() + "--http1.1 --raw " + peer.url("/stream-bytes/" + std::to_string(n))).text, framed);
        EXPECT_EQ(fetch(peer, "--http2-prior-knowledge", peer.url("/stream-bytes/" + std::to_string(n))).body,
                  std::string(n, 'x'));
    }
    // The largest byte body is cut at 512 MiB.
    EXPECT_EQ(run(peer.curl() + "-o /dev/null -w '%{size_download}' " + peer.url("/bytes/600000000")).text,
              "536870912");
}

TEST(PracticeContent, LargeJsonDocumentsFollowTheirQuery) {
    PracticePeer peer;
    struct Case {
        std::string query;
        std::size_t count;
    };
    const Case cases[] = {{"", 1000},     {"?n=3", 3},    {"?n=0", 0},     {"?n=x", 1000},           {"?n=", 1000},
                          {"?n=+", 1000}, {"?n=%2B5", 5}, {"?n=+5", 1000}, {"?n=2000000", 1'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto r = fetch(peer, "", peer.url("/big-json" + c.query));
        ASSERT_EQ(r.header("content-length"), std::to_string(r.body.size()));
        const auto doc = Json::parse(r.body);
        EXPECT_EQ(doc["count"], c.count);
        EXPECT_EQ(doc["items"].size(), c.count);
        if (c.count == 3)
            EXPECT_EQ(doc["items"].dump(), R"([{"index":0,"name":"item-0","active":true},)"
                                           R"({"index":1,"name":"item-1","active":false},)"
                                           R"({"index":2,"name":"item-2","active":true}])");
    }
    struct Long {
        std::string query;
        std::size_t length;
    };
    const Long longs[] = {{"?bytes=30", 30}, {"?bytes=0", 0}, {"", 2'500'000}, {"?bytes=99999999", 50'000'000}};
    for (const auto& c : longs) {
        SCOPED_TRACE(c.query);
        const auto r = fetch(peer, "", peer.url("/long-json" + c.query));
        ASSERT_EQ(r.header("content-length"), std::to_string(r.body.size()));
        const auto doc = Json::parse(r.body);
        const auto text = doc["data"][0]["b64_json"].get<std::string>();
        EXPECT_EQ(text.size(), c.length);
        if (c.length == 30) EXPECT_EQ(text, "iVBORw0KGgoAAAANSUhEUgAAiVBORw");
        EXPECT_EQ(doc["created"], 1700000000);
        EXPECT_EQ(doc["data"][0]["revised_prompt"], "A lighthouse");
    }
}

TEST(PracticeContent, CompressedRecordsDecodeWithCurl) {
    PracticePeer peer;
    struct Case {
        std::string path, token, plain;
    };
    const Case cases[] = {{"/gzip", "gzip", R"({"compressed":"gzip","ok":true})"},
                          {"/deflate", "deflate", R"({"compressed":"deflate","ok":true})"},
                          {"/brotli", "br", R"({"compressed":"br","ok":true})"}};
    for (const std::string version : {"--http1.1", "--http2-prior-knowledge"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(version + c.path);
            const auto r = fetch(peer, version + " --compressed", peer.url(c.path));
            EXPECT_EQ(r.header("content-encoding"), c.token);
            EXPECT_EQ(r.header("content-type"), "application/json");
            EXPECT_EQ(r.body, c.plain);
        }
    }
    const auto gz = fetch(peer, "", peer.url("/gzip")).body;
    EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    EXPECT_EQ(fetch(peer, "", peer.url("/deflate")).body.substr(0, 1), "\x78");
}

TEST(PracticeContent, EchoRecordsTheRequestAsReceived) {
    PracticePeer peer;
    for (const std::string version : {"--http1.1", "--http2-prior-knowledge"}) {
        SCOPED_TRACE(version);
        const auto r = fetch(peer, version + " -X POST --data-binary hi -H 'x-a: 1' -H 'x-b: 2' -H 'x-a: 3'",
                             peer.url("/echo?a=1&a=2&b=x+y"));
        ASSERT_EQ(r.status, 200);
        const auto echo = Json::parse(r.body);
        EXPECT_EQ(echo["method"], "POST");
        EXPECT_EQ(echo["path"], "/echo");
        EXPECT_EQ(echo["query"], "a=1&a=2&b=x+y");
        EXPECT_EQ(echo["args"]["a"], "2");
        EXPECT_EQ(echo["args"]["b"], "x y");
        EXPECT_EQ(echo["httpVersion"], version == "--http1.1" ? "HTTP/1.1" : "HTTP/2");
        EXPECT_EQ(echo["body"], "hi");
        EXPECT_EQ(echo["bodyBase64"], "aGk=");
        EXPECT_EQ(echo["bodyLength"], 2);
        // Both x-a values side by side, before x-b.
        std::vector<std::string> names;
        for (const auto& h : echo["headers"]) names.push_back(h[0]);
        const auto first = std::ranges::find(names, "x-a") - names.begin();
        ASSERT_LT(first + 2, static_cast<long>(names.size()));
        EXPECT_EQ(names[first + 1], "x-a");
        EXPECT_EQ(names[first + 2], "x-b");
        EXPECT_EQ(echo["headers"][first][1], "1");
        EXPECT_EQ(echo["headers"][first + 1][1], "3");
    }
    const auto ff = peer.dir() / "ff.bin";
    std::ofstream(ff, std::ios::binary) << '\xff';
    const auto bytes = Json::parse(fetch(peer, "--data-binary @" + ff.string(), peer.url("/anything/a/b")).body);
    EXPECT_EQ(bytes["path"], "/anything/a/b");
    EXPECT_EQ(bytes["body"], "\xEF\xBF\xBD");
    EXPECT_EQ(bytes["bodyBase64"], "/w==");
    EXPECT_EQ(bytes["bodyLength"], 1);
}

}  // namespace
}  // namespace tavrel::testkit
