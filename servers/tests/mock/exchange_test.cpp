// The exchange record: framing by status and HEAD, body previews, labels, header pairs.
#include <gtest/gtest.h>

#include "servers/core/limits.hpp"
#include "servers/mock/exchange.hpp"

namespace tavrel::servers::mock {
namespace {

TEST(Exchange, FramesTheAnswerByStatusAndHeadAndRecordsIt) {
    struct Case {
        std::uint16_t status;
        bool head;
        http::Headers headers;
        std::string_view recorded_length;  // "" when no Content-Length is recorded
        bool sends_body;
        bool complete;
    };
    const Case cases[] = {
        {200, false, {}, "10", true, true},
        {200, true, {}, "10", false, true},
        {200, true, {{"content-length", "99"}}, "99", false, true},
        {204, false, {}, "", false, true},
        {304, false, {{"etag", "x"}}, "", false, true},
        {101, true, {}, "", false, true},
        // Every 1xx status is informational and carries no body; 200 is the first that does.
        {100, false, {}, "", false, true},
        {199, false, {}, "", false, true},
        {199, true, {}, "", false, true},
        {200, true, {}, "10", false, true},
        {200, false, {{"content-encoding", "gzip"}}, "10", true, false},
        {200, false, {{"content-length", "3"}}, "10", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        std::vector<TrafficEntry> log;
        ServerEvents events([&](ServerEvent e) { log.push_back(std::get<TrafficEntry>(e)); });
        HttpExchange x(events, 1, "127.0.0.1:9", "GET", "/a", "HTTP/1.1", {}, 30);
        const auto sent = x.finish_exchange(c.status, c.headers, "0123456789", c.head, std::nullopt);
        ASSERT_EQ(log.size(), 1u);
        const auto& rec = *log[0].http;
        std::string recorded;
        for (const auto& p : rec.response_headers)
            if (p.name == "Content-Length") recorded = p.value;
        EXPECT_EQ(recorded, c.recorded_length);
        EXPECT_EQ(sent.body.empty(), !c.sends_body);
        EXPECT_EQ(rec.response_body, c.sends_body ? "0123456789" : "");
        EXPECT_EQ(rec.response_body_complete, c.complete);
        // The server library frames a sent body itself: no content-length is handed over.
        if (c.sends_body) EXPECT_FALSE(http::has_header(sent.headers, "content-length"));
        x.finish_exchange_without_answer("late");  // an exchange is recorded once
        EXPECT_EQ(log.size(), 1u);
    }
}

// Once the log's window has taken its last entry, an exchange is only counted: it sends the same
// answer, adds to the counters as a logged one does and is reported with the window's left-out
// entries. The window's last entry is still logged in full.
TEST(Exchange, AnExchangeFinishedWhileTheLogIsFullIsCountedAndReportedWithoutAnEntry) {
    std::vector<TrafficEntry> log;
    auto now = std::chrono::steady_clock::time_point{};
    ServerEvents events([&](ServerEvent e) { log.push_back(std::get<TrafficEntry>(e)); }, [&] { return now; });
    const auto finish = [&] {
        HttpExchange x(events, 1, "127.0.0.1:9", "GET", "/a", "HTTP/1.1", {}, 30);
        return x.finish_exchange(200, {{"content-type", "text/plain"}}, "0123456789", false, std::nullopt);
    };
    for (int i = 0; i < 999; ++i) ASSERT_TRUE(events.admit(true, 0));
    EXPECT_FALSE(events.log_full());
    const auto logged = finish();  // the window's last entry
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].http->response_body, "0123456789");
    EXPECT_TRUE(events.log_full());
    const auto counted = finish();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(counted.status, logged.status);
    EXPECT_EQ(counted.headers, logged.headers);
    EXPECT_EQ(counted.body, logged.body);
    const auto stats = events.stats();
    EXPECT_EQ(stats.requests, 2u);
    EXPECT_EQ(stats.bytes_in, 60u);
    EXPECT_EQ(stats.bytes_out, 2 * (17u + 12 + 10 + 4 + 14 + 2 + 4 + 10));
    now += std::chrono::seconds(1);
    EXPECT_FALSE(events.log_full());
    ASSERT_TRUE(events.admit(true, 0));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].summary.starts_with("1 entries were left out of the log")) << log[1].summary;
}

TEST(Exchange, RecordsTheBodyAsCompleteOnlyWhenShownUnchanged) {
    struct Case {
        std::string name, body;
        bool complete;
    };
    const Case cases[] = {
        {"ascii", "{\"ok\":true}", true},
        {"multi-byte", "caf\xC3\xA9 \xE2\x82\xAC", true},
        {"invalid byte", "caf\xE9", false},
        {"cut at the end", "euro \xE2\x82", false},
        {"binary note's own text", "(6 bytes of binary data)", true},
        {"exactly the preview size", std::string(limits::body_preview_bytes, 'a'), true},
        {"over the preview size", std::string(limits::body_preview_bytes + 1, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TrafficEntry> log;
        ServerEvents events([&](ServerEvent e) { log.push_back(std::get<TrafficEntry>(e)); });
        HttpExchange x(events, 1, "127.0.0.1:9", "GET", "/a", "HTTP/1.1", {}, 30);
        x.finish_exchange(200, {}, c.body, false, std::nullopt);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].http->response_body_complete, c.complete);
    }
}

TEST(Exchange, BodyPreviewShowsTheFirst64KiBOrTheSizeOfBinaryData) {
    const std::string two_byte = "\xC3\xA9";
    struct Case {
        std::string body;
        std::string preview;
    };
    const Case cases[] = {
        {"", ""},
        {"hello", "hello"},
        {std::string(70'000, 'a'),
         std::string(65'536, 'a') + "\n\u2026 (70000 bytes in total, only the first 64 KB are shown)"},
        {"ab\xff", "(3 bytes of binary data)"},
        {"ab\xC3", "(3 bytes of binary data)"},  // cut at the end of a short body is invalid
        {std::string(65'535, 'a') + two_byte,
         std::string(65'535, 'a') + "\n\u2026 (65537 bytes in total, only the first 64 KB are shown)"},
        // A body of 64 KB exactly is whole: a character cut at its end makes it binary.
        {std::string(65'534, 'a') + "\xE2\x82", "(65536 bytes of binary data)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size());
        EXPECT_EQ(body_preview_text(c.body), c.preview);
    }
}

TEST(Exchange, LabelsAndHeaderPairs) {
    struct Case {
        std::string_view method, label;
    };
    constexpr Case cases[] = {{"", "ANY"}, {"  ", "ANY"}, {"*", "ANY"}, {" get ", "GET"}, {"pätch", "PäTCH"}};
    for (const auto& c : cases) EXPECT_EQ(method_label(c.method), c.label) << c.method;
    workspace::MockRoute r;
    r.method = "";
    r.path = " /a ";
    EXPECT_EQ(route_label(r), "ANY /a");
    r.name = " Users ";
    EXPECT_EQ(route_label(r), "Users");
    const http::Headers headers = {{"x-a", "1"}, {"content-type", "a\xff"}, {"x-a", "2"}};
    EXPECT_EQ(header_pairs(headers),
              (std::vector<HeaderPair>{{"X-A", "1"}, {"X-A", "2"}, {"Content-Type", "a\uFFFD"}}));
    EXPECT_EQ(json_error_response("say \"no\"").body, R"({"error":"say \"no\""})");
}

}  // namespace
}  // namespace tavrel::servers::mock
