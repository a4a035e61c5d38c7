// The choice of logged entries an agent reads: kind, failures, a search over redacted text, the
// newest first up to the limit.
#include <gtest/gtest.h>

#include "api/agents/traffic_filter.hpp"

namespace tavrel::api::agents {
namespace traffic_filter_tests {

constexpr std::string_view kSecret = "s3cr3t-value-42";

send::ConsoleEntry log_line(std::uint64_t id, std::string level, std::string message,
                            std::optional<std::string> label = std::nullopt) {
    send::ConsoleEntry e;
    e.id = id;
    e.label = std::move(label);
    e.item = send::LogItem{std::move(level), std::move(message)};
    return e;
}

send::ConsoleEntry request(std::uint64_t id, std::string url, std::optional<std::uint16_t> status,
                           std::optional<std::string> error = std::nullopt,
                           std::optional<std::string> label = std::nullopt) {
    send::ConsoleEntry e;
    e.id = id;
    e.label = std::move(label);
    send::ExchangeItem ex;
    ex.protocol = "HTTP";
    ex.method = "GET";
    ex.url = std::move(url);
    ex.status = status;
    ex.error = std::move(error);
    e.item = std::move(ex);
    return e;
}

std::vector<std::uint64_t> chosen(std::vector<send::ConsoleEntry> entries, const TrafficFilter& filter,
                                  std::uint64_t limit = 50) {
    TrafficWalk walk(std::move(entries), limit);
    std::vector<std::uint64_t> ids;
    while (auto e = next_traffic_match(walk, filter)) ids.push_back(e->id);
    EXPECT_FALSE(next_traffic_match(walk, filter));
    return ids;
}

TrafficFilter with_secret() {
    TrafficFilter f;
    session::add_agent_redaction(f.base, kSecret, "{{token}}");
    return f;
}

TEST(TrafficFilter, KindsAndFailures) {
    const auto entries = [] {
        return std::vector<send::ConsoleEntry>{
            request(1, "http://127.0.0.1/a", 404),
            request(2, "http://127.0.0.1/b", 200),
            request(3, "http://127.0.0.1/c", std::nullopt, "Connection refused"),
            log_line(4, "warn", "slow"),
            log_line(5, "error", "boom"),
            request(6, "http://127.0.0.1/d", 399),
            request(7, "http://127.0.0.1/e", 400),
        };
    };
    struct Case {
        bool requests, logs, errors_only;
        std::vector<std::uint64_t> ids;
    };
    const Case cases[] = {
        {true, true, false, {7, 6, 5, 4, 3, 2, 1}},
        {true, true, true, {7, 5, 3, 1}},
        {true, false, true, {7, 3, 1}},
        {false, true, false, {5, 4}},
        {false, true, true, {5}},
        {false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requests << c.logs << c.errors_only);
        TrafficFilter f;
        f.include_requests = c.requests;
        f.include_logs = c.logs;
        f.errors_only = c.errors_only;
        EXPECT_EQ(chosen(entries(), f), c.ids);
    }
}

TEST(TrafficFilter, TheSearchSeesRedactedTextOnly) {
    const auto entries = [] {
        std::vector<send::ConsoleEntry> out{
            request(1, "http://127.0.0.1/users?key=" + std::string(kSecret), 200),
            request(2, "HTTP://127.0.0.1/ORDERS", 200),
            log_line(3, "log", "orders listed", "List"),
            request(4, "http://127.0.0.1/x", std::nullopt, "Orders service is down"),
            log_line(5, "info", "http://127.0.0.1/elsewhere"),
            request(6, "http://127.0.0.1/y", 200, std::nullopt, "Shop orders"),
            request(7, "http://127.0.0.1/z?t=bearer-token-0099", 200),
        };
        // The token went out in a sensitive header: its value is a secret of that entry.
        auto details = std::make_shared<send::ExchangeDetails>();
        details->request_headers.push_back({"Authorization", "Bearer bearer-token-0099"});
        out[6].details = std::move(details);
        return out;
    };
    struct Case {
        std::string needle;
        std::vector<std::uint64_t> ids;
    };
    const Case cases[] = {
        {std::string(kSecret), {}},
        {"{{token}}", {1}},
        {"orders", {6, 4, 3, 2}},
        {"shop", {6}},
        {"list", {3}},
        {"down", {4}},
        {"elsewhere", {5}},
        {"bearer-token-0099", {}},
        {"\u2022\u2022\u2022\u2022\u2022\u2022", {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.needle);
        auto f = with_secret();
        f.needle = c.needle;
        EXPECT_EQ(chosen(entries(), f), c.ids);
    }
}

TEST(TrafficFilter, TheNewestFirstUpToTheLimit) {
    std::vector<send::ConsoleEntry> entries;
    for (std::uint64_t i = 1; i <= 5; ++i) entries.push_back(log_line(i, "error", "x"));
    entries.push_back(log_line(6, "info", "x"));
    TrafficFilter f;
    f.errors_only = true;
    TrafficWalk walk(entries, 2);
    auto first = next_traffic_match(walk, f);
    auto second = next_traffic_match(walk, f);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, 5u);
    EXPECT_EQ(second->id, 4u);
    EXPECT_FALSE(next_traffic_match(walk, f));
    EXPECT_EQ(chosen(entries, f, 0), (std::vector<std::uint64_t>{}));
    EXPECT_EQ(chosen(entries, f, 5), (std::vector<std::uint64_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(chosen(entries, f, 6), (std::vector<std::uint64_t>{5, 4, 3, 2, 1}));
}

}  // namespace traffic_filter_tests
}  // namespace tavrel::api::agents
