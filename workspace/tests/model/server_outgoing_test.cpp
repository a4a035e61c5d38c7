#include "workspace/model/server_outgoing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"

namespace tavrel::workspace {
namespace {

using testsupport::parse;

std::string value_error(std::string_view input) {
    auto r = OutgoingMessage::from_value(parse(input));
    return r ? std::string("<ok>") : r.error().text();
}

// The text reader gives the same messages; only its position suffix is added.
std::string text_message(std::string_view input) {
    auto r = OutgoingMessage::from_text(input);
    if (r) return "<ok>";
    EXPECT_TRUE(r.error().has_pos) << input;
    return r.error().message;
}

TEST(OutgoingMessage, ReadingGivesTheExactMessages) {
    struct Case {
        std::string_view input;
        std::string_view error;
    };
    const Case cases[] = {
        {R"({"type":"text","text":"hi"})", "<ok>"},
        {R"({"text":"hi","type":"text"})", "<ok>"},
        {R"({"type":"event","event":"tick"})", "missing field `data`"},
        {R"({"type":"event","data":"x","id":null})", "invalid type: null, expected a string"},
        {R"(["event"])", "invalid length 1, expected struct variant OutgoingMessage::Event with 3 elements"},
        {R"(["text"])", "invalid length 0, expected struct variant OutgoingMessage::Text with 1 element"},
        {R"(["binary"])", "invalid length 0, expected struct variant OutgoingMessage::Binary with 1 element"},
        {R"(["emit"])", "invalid length 0, expected struct variant OutgoingMessage::Emit with 3 elements"},
        {R"(["emit","ping"])", "<ok>"},
        {R"(["emit","a","b","c","d"])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"type":"emit"})", "missing field `event`"},
        {R"({"type":"binary"})", "missing field `base64`"},
        {R"({"type":"Event","data":"x"})",
         "unknown variant `Event`, expected one of `text`, `binary`, `event`, `emit`"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"([null])", "invalid type: null, expected variant identifier"},
        {R"({"text":"hi"})", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"("hi")", "invalid type: string \"hi\", expected internally tagged enum OutgoingMessage"},
        {"null", "invalid type: null, expected internally tagged enum OutgoingMessage"},
        // The bad tag fails when the walk meets it, before the entry set aside beside it.
        {R"({"text":5,"type":"nope"})", "unknown variant `nope`, expected one of `text`, `binary`, `event`, `emit`"},
        // Other variants' keys are skipped whatever their values.
        {R"({"type":"text","text":"a","data":[1],"base64":{}})", "<ok>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(value_error(c.input), c.error);
        EXPECT_EQ(text_message(c.input), c.error);
    }
}

TEST(OutgoingMessage, ObjectAndArrayFormsGiveTheSameMessage) {
    auto obj = OutgoingMessage::from_value(parse(R"({"type":"text","text":"hi"})"));
    auto arr = OutgoingMessage::from_value(parse(R"(["text","hi"])"));
    ASSERT_TRUE(obj && arr);
    EXPECT_EQ(*obj, *arr);
    EXPECT_EQ(obj->kind(), OutgoingKind::text);

    auto ev = OutgoingMessage::from_value(parse(R"(["event","tick","x"])"));
    ASSERT_TRUE(ev);
    EXPECT_EQ(std::get<OutgoingEvent>(ev->body), (OutgoingEvent{.event = "tick", .data = "x", .id = ""}));

    // Texts are kept as given: not trimmed, decoded or parsed.
    auto emit = OutgoingMessage::from_value(parse(R"({"type":"emit","event":"  ","args":"[1,","namespace":"chat"})"));
    ASSERT_TRUE(emit);
    EXPECT_EQ(std::get<OutgoingEmit>(emit->body), (OutgoingEmit{.event = "  ", .args = "[1,", .ns = "chat"}));
}

TEST(OutgoingMessage, EveryVariantReadsBackEqual) {
    const OutgoingMessage msgs[] = {
        {OutgoingText{"hi"}},
        {OutgoingBinary{"AAE="}},
        {OutgoingEvent{.event = "e", .data = "a\r\nb", .id = "1"}},
        {OutgoingEmit{.event = "chat", .args = R"(["x", 2])", .ns = "/room"}},
    };
    for (const auto& m : msgs) {
        const Json w = m.to_value();
        SCOPED_TRACE(w.dump());
        EXPECT_EQ(w.begin().key(), "type");
        auto v = OutgoingMessage::from_value(w);
        ASSERT_TRUE(v) << v.error().text();
        EXPECT_EQ(*v, m);
        auto t = OutgoingMessage::from_text(w.dump());
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_EQ(*t, m);
    }
}

TEST(OutgoingMessage, TextReadingRefusesRepeatsAndTrailingInput) {
    EXPECT_EQ(text_message(R"({"type":"text","type":"text","text":"a"})"), "duplicate field `type`");
    EXPECT_EQ(text_message(R"({"type":"text","text":"a","text":"b"})"), "duplicate field `text`");
    EXPECT_EQ(text_message(R"({"type":"text","text":"a"} x)"), "trailing characters");
    EXPECT_NE(text_message(R"({"type":"text","text":)"), "<ok>");
}

}  // namespace
}  // namespace tavrel::workspace
