// A live message and an on-connect step as agents see them: the cuts by characters, the
// secrets replaced before the cut and never left half readable at it, and binary payloads
// redacted in their decoded bytes.
#include <gtest/gtest.h>

#include "api/agents/live_messages.hpp"
#include "core/text/base64.hpp"

namespace tavrel::api::agents {
namespace {

// The forms an agent reads.
Json shown(const live::LiveMessage& m, const session::Redactor& r) { return rec::to_value(message_for_agent(m, r)); }
Json shown_step(const live::StepOutcome& s, const session::Redactor& r) {
    return rec::to_value(step_result_for_agent(s, r));
}

session::RedactionList secret(std::string value, std::string replacement = "{{token}}") {
    session::RedactionList out;
    session::add_agent_redaction(out, value, replacement);
    return out;
}

live::LiveMessage text_message(std::string text) {
    live::LiveMessage m;
    m.id = 7;
    m.size = text.size();
    m.timestamp = 1700000000000.0;
    m.direction = live::direction_received;
    m.text = std::move(text);
    return m;
}

std::size_t chars(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

TEST(MessageForAgent, TextCutsByCharactersAfterTheSecretsAreReplaced) {
    const session::Redactor none;
    const std::string two_byte = "\u00e9";
    std::string nine_thousand_two_byte;
    for (int i = 0; i < 9000; ++i) nine_thousand_two_byte += two_byte;
    struct Case {
        std::string name;
        std::string text;
        std::size_t shown_chars;
        bool truncated;
    };
    const Case cases[] = {
        {"8000 whole", std::string(8000, 'a'), 8000, false},
        {"8001 cut", std::string(8001, 'a'), 8000, true},
        {"9024 cut", std::string(9024, 'a'), 8000, true},
        {"9025 cut twice", std::string(9025, 'a'), 8000, true},
        {"two-byte characters never split", nine_thousand_two_byte, 8000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = shown(text_message(c.text), none);
        EXPECT_EQ(chars(out["text"].get<std::string>()), c.shown_chars);
        EXPECT_EQ(out.contains("textTruncated"), c.truncated);
        if (c.truncated) EXPECT_EQ(out["textTruncated"], true);
    }
    // A short text that its redaction makes longer than 8000 is cut too.
    const session::Redactor long_replacement(secret("abcd", std::string(20, 'x')));
    std::string many;
    for (int i = 0; i < 500; ++i) many += "abcd ";
    auto out = shown(text_message(many), long_replacement);
    EXPECT_EQ(chars(out["text"].get<std::string>()), 8000u);
    EXPECT_EQ(out["textTruncated"], true);
}

TEST(MessageForAgent, KeysInOrderAndEverySecretReplacedEvenAtTheFirstCut) {
    const session::Redactor r(secret("hunter2-secret"));
    auto m = text_message("token hunter2-secret here");
    m.event = "room hunter2-secret";
    m.detail = "auto-ack hunter2-secret";
    m.base64 = text::base64_encode("ignored when there is a text");
    auto out = shown(m, r);
    std::vector<std::string> keys;
    for (auto& [k, v] : out.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "direction", "size", "timestamp", "event", "detail", "text"}));
    EXPECT_EQ(out["direction"], "received");
    EXPECT_EQ(out["text"], "token {{token}} here");
    EXPECT_EQ(out["event"], "room {{token}}");
    EXPECT_EQ(out["detail"], "auto-ack {{token}}");

    // A secret that straddles the 9024th character: nothing of it is left at the cut.
    const std::string value = "s3cr3t-value-xyz";
    const session::Redactor rv(secret(value));
    auto straddling = text_message(std::string(9024 - 5, 'a') + value + "tail");
    auto cut = shown(straddling, rv);
    EXPECT_EQ(cut["text"].get<std::string>().find("s3cr3"), std::string::npos);

    auto nan = text_message("x");
    nan.timestamp = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(shown(nan, r)["timestamp"].is_null());
}

TEST(MessageForAgent, BinaryPayloadsAreRedactedInTheirBytes) {
    const session::Redactor r(secret("hunter2-secret"));
    live::LiveMessage m;
    m.id = 1;
    m.direction = live::direction_sent;
    m.base64 = text::base64_encode(std::string("\x01\x02 hunter2-secret \xff", 19));
    auto out = shown(m, r);
    EXPECT_EQ(out["direction"], "sent");
    ASSERT_TRUE(out.contains("base64"));
    EXPECT_EQ(*text::base64_decode(out["base64"].get<std::string>()), std::string("\x01\x02 {{token}} \xff", 14));
    EXPECT_FALSE(out.contains("base64Truncated"));

    // A payload that does not decode is shown as stored, with the secrets replaced all the same.
    m.base64 = "not base64 hunter2-secret";
    EXPECT_EQ(shown(m, r)["base64"], "not base64 {{token}}");

    m.base64 = text::base64_encode(std::string(9000, 'z'));  // 12000 characters of base64
    auto big = shown(m, r);
    EXPECT_EQ(big["base64"].get<std::string>().size(), 8000u);
    EXPECT_EQ(big["base64Truncated"], true);
    // With no secret to guard nothing is dropped before the cut: the same 8000 characters.
    const session::Redactor none;
    auto open = shown(m, none);
    EXPECT_EQ(open["base64"], big["base64"]);
    EXPECT_EQ(open["base64Truncated"], true);

    live::LiveMessage empty;
    auto bare = shown(empty, r);
    EXPECT_FALSE(bare.contains("text"));
    EXPECT_FALSE(bare.contains("base64"));
}

TEST(StepResultForAgent, OnlyWhatTheStepHas) {
    const session::Redactor r(secret("hunter2-secret"));
    live::StepOutcome plain;
    plain.label = "Send hello";
    plain.ok = true;
    EXPECT_EQ(shown_step(plain, r).dump(), R"({"step":"Send hello","pass":true})");

    live::StepOutcome full;
    full.label = "Wait for hunter2-secret";
    full.ok = false;
    full.skipped = true;
    full.error = "no hunter2-secret came";
    full.elapsed_ms = 12.5;
    full.message = text_message("hunter2-secret");
    auto out = shown_step(full, r);
    EXPECT_EQ(out["step"], "Wait for {{token}}");
    EXPECT_EQ(out["skipped"], true);
    EXPECT_EQ(out["error"], "no {{token}} came");
    EXPECT_TRUE(out["ms"].is_number_float());
    EXPECT_EQ(out["ms"].get<double>(), 13.0);
    EXPECT_EQ(out["message"]["text"], "{{token}}");
}

}  // namespace
}  // namespace tavrel::api::agents
