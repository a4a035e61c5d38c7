// The shown text of a body and the body part of a send result: the quick paths (ASCII skipped a
// word at a time, texts moved into the result) give what the plain ones give.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "api/send/response_body.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::api::send {
namespace {

TEST(BodyText, IsTheLossyUtf8OfTheShownPartWhereverTheOddBytesStand) {
    const std::vector<std::string> odd = {
        "\xc3\xa9", "\xe2\x82\xac",     "\xf0\x9f\x98\x80", "\xff",         "\x80",
        "\xc3",     "\xe2\x82",         "\xe2\x28\xa1",     "\xed\xa0\x80", "\xc0\x80",
        "\x7f",     "\xf4\x90\x80\x80", "\xe2\x82\xac\xff", "\xc3\xa9\xc3",
    };
    const engine::http::Headers json{{"content-type", "application/json"}};
    for (const auto& piece : odd) {
        for (std::size_t lead = 0; lead <= 17; ++lead) {
            SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(piece) << " after " << lead);
            const auto body = std::string(lead, 'a') + piece + std::string(lead % 9, 'b') + piece + "tail";
            EXPECT_EQ(body_view(body, json).text, core::text::lossy_utf8(body));
        }
    }
    // A character cut by the limit of the shown text ends it in U+FFFD.
    const auto body = std::string(max_view_text - 1, 'x') + "\xe2\x82\xac";
    const auto v = body_view(body, json);
    ASSERT_TRUE(v.text);
    EXPECT_EQ(v.text->size(), max_view_text - 1 + 3);
    EXPECT_TRUE(v.text->ends_with("x\xef\xbf\xbd"));
    EXPECT_TRUE(v.display_truncated);
}

TEST(BodyText, TheResultHoldsTheViewWhetherOrNotTheCallerKeepsIt) {
    for (const std::string body : {std::string("{\"a\": [1, 2]}"), std::string("\x89PNG\r\n", 6), std::string()}) {
        SCOPED_TRACE(::testing::PrintToString(body));
        engine::http::HttpResponse r;
        r.head.status = 200;
        r.head.headers = {{"content-type", body.starts_with("\x89") ? "image/png" : "application/json"}};
        r.body = body;
        KeptResponses kept;
        BodyView kept_view;
        const auto with_view = build_send_result(kept, r, {}, &kept_view);
        const auto without = build_send_result(kept, r, {});
        EXPECT_EQ(with_view.at("body"), kept_view.to_json());
        EXPECT_EQ(without.at("body"), kept_view.to_json());
        EXPECT_EQ(kept_view.to_json(), body_view(body, r.head.headers).to_json());
        EXPECT_EQ(BodyView(kept_view).to_json(), kept_view.to_json());
    }
}

TEST(BodyText, TheCallerLooksAtTheViewTheResultThenHolds) {
    for (const std::string body :
         {std::string("{\"a\": [1, 2]}"), std::string("plain"), std::string("\x89PNG\r\n", 6)}) {
        SCOPED_TRACE(::testing::PrintToString(body));
        engine::http::HttpResponse r;
        r.head.status = 200;
        r.head.headers = {{"content-type", body.starts_with("\x89") ? "image/png" : "application/json"}};
        r.body = body;
        KeptResponses kept;
        std::optional<Json> seen;
        const auto result = build_send_result(
            kept, r, {}, [&seen](const BodyView& view) { seen = view.to_json(); }, nullptr);
        ASSERT_TRUE(seen);
        EXPECT_EQ(result.at("body"), *seen);
        EXPECT_EQ(*seen, body_view(body, r.head.headers).to_json());
        EXPECT_EQ(result, [&] {
            auto plain = build_send_result(kept, r, {});
            plain["responseId"] = result.at("responseId");
            return plain;
        }());
        ASSERT_TRUE(kept.get(result.at("responseId").get<std::string>()));
        EXPECT_EQ(*kept.get(result.at("responseId").get<std::string>()), body);
    }
}

}  // namespace
}  // namespace tavrel::api::send
