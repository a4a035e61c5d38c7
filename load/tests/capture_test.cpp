// A load test's captures applied to one response: which part of a regular expression's match is
// stored, and the body size a capture still reads.
#include "load/run/capture.hpp"

#include <gtest/gtest.h>

namespace tavrel::load::run {
namespace {

std::optional<std::string> capture_one(workspace::CaptureFrom from, std::string path, std::string body,
                                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto compiled = compile_captures({{"v", from, std::move(path)}});
    EXPECT_TRUE(compiled) << compiled.error();
    if (!compiled) return std::nullopt;
    UserValues values;
    const auto misses = apply_captures(*compiled, {std::move(headers), std::move(body)}, values);
    if (misses != 0) {
        EXPECT_TRUE(values.captured.empty());
        return std::nullopt;
    }
    EXPECT_EQ(values.captured.size(), 1u);
    return values.captured.at(0).second;
}

TEST(LoadCapture, ARegularExpressionStoresItsFirstGroupElseTheWholeMatch) {
    using From = workspace::CaptureFrom;
    struct Case {
        std::string pattern;
        std::optional<std::string> stored;
    };
    const std::string body = R"({"id":"ord-42","next":"ord-43"})";
    const Case cases[] = {
        {R"re("id":"([^"]+)")re", "ord-42"},     // one group: the group, not the whole match
        {R"re("id":"(ord)-(\d+)")re", "ord"},    // two groups: the first
        {R"re("id":"(?:ord)-(\d+)")re", "42"},   // a group that does not capture is not counted
        {R"re(ord-\d+)re", "ord-42"},            // no group: the whole (first) match
        {R"re("id":"(x)?ord)re", ""},            // the group took part in no match: empty
        {R"re(missing-(\d+))re", std::nullopt},  // no match: a miss
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(capture_one(From::regex, c.pattern, body), c.stored);
    }
}

TEST(LoadCapture, TheBodyLimitIsReadUpToItsLastByte) {
    using From = workspace::CaptureFrom;
    const std::string at = std::string(capture_body_limit - 6, ' ') + "id=42;";
    ASSERT_EQ(at.size(), capture_body_limit);
    EXPECT_EQ(capture_one(From::regex, R"(id=(\d+);)", at), "42");
    EXPECT_EQ(capture_one(From::regex, R"(id=(\d+);)", at + " "), std::nullopt);

    const std::string json_at = R"({"id":"42")" + std::string(capture_body_limit - 11, ' ') + "}";
    ASSERT_EQ(json_at.size(), capture_body_limit);
    EXPECT_EQ(capture_one(From::json, "$.id", json_at), "42");
    EXPECT_EQ(capture_one(From::json, "$.id", json_at + " "), std::nullopt);
}

}  // namespace
}  // namespace tavrel::load::run
