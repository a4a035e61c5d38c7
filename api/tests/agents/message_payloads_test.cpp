// The payloads send_request shows an agent out of a send's "messages": one direction, in order,
// parsed and redacted, and nothing thrown at an entry of the wrong shape.
#include <gtest/gtest.h>

#include "api/agents/tools/send_support.hpp"

namespace tavrel::api::agents::tools {
namespace message_payloads_tests {

session::Redactor secrets() {
    session::RedactionList list;
    session::add_agent_redaction(list, "tok-secret-123", "{{token}}");
    return session::Redactor(std::move(list));
}

TEST(MessagePayloads, OneDirectionInOrderParsedAndRedacted) {
    const auto messages = Json::parse(R"([
        {"direction": "received", "json": "{\"id\": 1, \"key\": \"tok-secret-123\"}"},
        {"direction": "sent", "json": "{\"ask\": true}"},
        {"direction": "received", "json": "not json"},
        {"direction": "received"},
        {"direction": "Received", "json": "{\"skipped\": 1}"},
        {"direction": "received", "json": 5},
        {"direction": "received", "json": null},
        {"direction": 7, "json": "{\"skipped\": 2}"},
        {"direction": null, "json": "{\"skipped\": 3}"},
        {"json": "{\"skipped\": 4}"},
        "received",
        42,
        null,
        {"direction": "received", "json": "[1, \"tok-secret-123\"]"}
    ])");
    const Json result{{"status", {{"code", 0}}}, {"messages", messages}};
    const auto r = secrets();

    const auto received = message_payloads(result, r, "received");
    ASSERT_TRUE(received);
    EXPECT_EQ(Json(*received), Json::parse(R"([{"id": 1, "key": "{{token}}"}, null, null, null, null,
                                               [1, "{{token}}"]])"));
    const auto sent = message_payloads(result, r, "sent");
    ASSERT_TRUE(sent);
    EXPECT_EQ(Json(*sent), Json::parse(R"([{"ask": true}])"));
    const auto none = message_payloads(result, r, "other");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(MessagePayloads, NothingWithoutAListOfMessages) {
    const auto r = secrets();
    for (const auto& result : {Json(nullptr), Json("messages"), Json::array({Json::object()}), Json::object(),
                               Json{{"messages", nullptr}}, Json{{"messages", "[]"}}, Json{{"messages", {{"a", 1}}}}}) {
        SCOPED_TRACE(result.dump());
        EXPECT_FALSE(message_payloads(result, r, "received"));
    }
    const auto empty = message_payloads(Json{{"messages", Json::array()}}, r, "received");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace message_payloads_tests
}  // namespace tavrel::api::agents::tools
