#include "engine/socketio/packet.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tavrel::engine::socketio {
namespace {

using T = SocketIoPacketType;

// A packet read: its fields when it reads, else the error text.
struct ReadCase {
    std::string_view text;
    std::string_view error;  // empty: must read
    T type = T::event;
    std::string_view nsp = "/";
    std::string_view data = "";  // compact JSON; empty: no data
    std::optional<std::uint64_t> ack_id = std::nullopt;
    std::uint64_t attachments = 0;
};

const ReadCase kReads[] = {
    {"2[\"a\"]", "", T::event, "/", "[\"a\"]"},
    {"2/chat,7[\"a\",{\"k\":1}]", "", T::event, "/chat", "[\"a\",{\"k\":1}]", 7},
    {"2/chat", "a malformed packet: 2/chat"},
    {"3/chat,5[]", "", T::ack, "/chat", "[]", 5},
    {"3[]", "a malformed packet: 3[]"},
    {"0", "", T::connect},
    {"0/admin,{\"sid\":\"x\"}", "", T::connect, "/admin", "{\"sid\":\"x\"}"},
    {"0[1]", "a malformed packet: 0[1]"},
    {"1", "", T::disconnect},
    {"1/chat,", "", T::disconnect, "/chat"},
    {"1{}", "a malformed packet: 1{}"},
    {"4\"denied\"", "", T::connect_error, "/", "\"denied\""},
    {"4{\"message\":\"x\"}", "", T::connect_error, "/", "{\"message\":\"x\"}"},
    {"4[1]", "a malformed packet: 4[1]"},
    {"7x", "unknown packet type '7'"},
    {"\xC3\xA9", "unknown packet type '\xC3\xA9'"},
    {"", "an empty packet"},
    {"51-[\"e\",{\"_placeholder\":true,\"num\":0}]", "", T::binary_event, "/",
     "[\"e\",{\"_placeholder\":true,\"num\":0}]", std::nullopt, 1},
    {"6+2-/x,9[]", "", T::binary_ack, "/x", "[]", 9, 2},
    {"5[\"e\"]", "a binary packet without an attachment count"},
    {"5x-[\"e\"]", "a bad attachment count 'x'"},
    {"5+-[\"e\"]", "a bad attachment count '+'"},
    {"5-[\"e\"]", "a bad attachment count ''"},
    {"518446744073709551616-[\"e\"]", "a bad attachment count '18446744073709551616'"},
    {"565-[\"e\"]", "a binary packet with more than 64 attachments"},
    {"564-[\"e\"]", "", T::binary_event, "/", "[\"e\"]", std::nullopt, 64},
    {"5/a-b,[\"e\"]", "a bad attachment count '/a'"},
    {"2 [\"a\"] ", "", T::event, "/", "[\"a\"]"},
    {"2[\"a\"]\xE2\x80\x83", "", T::event, "/", "[\"a\"]"},  // Unicode white space around the data
    {"318446744073709551615[]", "", T::ack, "/", "[]", UINT64_MAX},
    {"318446744073709551616[]", "an acknowledgement id that is too large"},
    {"2", "a malformed packet: 2"},
    {"2[1]", "a malformed packet: 2[1]"},
};

TEST(SocketIoPacket, ReadsOrNamesTheFault) {
    for (const auto& c : kReads) {
        SCOPED_TRACE(c.text);
        auto p = sio_decode_packet(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(p.has_value());
            EXPECT_EQ(p.error(), c.error);
            continue;
        }
        ASSERT_TRUE(p.has_value()) << p.error();
        EXPECT_EQ(p->packet_type, c.type);
        EXPECT_EQ(p->namespace_, c.nsp);
        EXPECT_EQ(p->data ? compact_json(*p->data) : "", c.data);
        EXPECT_EQ(p->ack_id, c.ack_id);
        EXPECT_EQ(p->attachment_count, c.attachments);
        // What was read writes to a text that reads the same packet again.
        auto again = sio_decode_packet(sio_packet_text(*p));
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(*again, *p);
    }
}

TEST(SocketIoPacket, ReaderFaultsThatDependOnTheJsonReaderOrLength) {
    auto trailing = sio_decode_packet("2[\"a\"]x");
    ASSERT_FALSE(trailing.has_value());
    EXPECT_TRUE(trailing.error().starts_with("data that isn't JSON (")) << trailing.error();

    std::string deep = "2[\"e\"," + std::string(200, '[') + std::string(200, ']') + "]";
    auto nested = sio_decode_packet(deep);
    ASSERT_FALSE(nested.has_value());
    EXPECT_TRUE(nested.error().starts_with("data that isn't JSON (")) << nested.error();

    // The data nests up to 128 levels, the event's own array counted.
    const auto nested_event = [](std::size_t inner) {
        return "2[\"e\"," + std::string(inner, '[') + std::string(inner, ']') + "]";
    };
    EXPECT_TRUE(sio_decode_packet(nested_event(127)).has_value());
    auto too_deep = sio_decode_packet(nested_event(128));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_TRUE(too_deep.error().starts_with("data that isn't JSON (")) << too_deep.error();

    const std::string long_packet = "0/" + std::string(130, 'n') + ",[1]";  // a connect cannot carry an array
    auto quoted = sio_decode_packet(long_packet);
    ASSERT_FALSE(quoted.has_value());
    EXPECT_EQ(quoted.error(), "a malformed packet: " + long_packet.substr(0, 120) + "…");
    // 120 characters are quoted whole; from 121 on the quote is cut and marked. Characters, not
    // bytes: each "é" is one.
    for (const std::size_t length : {120, 121}) {
        SCOPED_TRACE(length);
        std::string name;
        for (std::size_t i = 0; i < length - 6; ++i) name += "é";
        const std::string text = "0/" + name + ",[1]";
        auto r = sio_decode_packet(text);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), length == 120 ? "a malformed packet: " + text
                                           : "a malformed packet: " + text.substr(0, text.size() - 1) + "…");
    }
}

TEST(SocketIoPacket, WritesTheTextForm) {
    struct Case {
        SocketIoPacket packet;
        std::string_view text;
    };
    auto with = [](SocketIoPacket p, std::optional<std::uint64_t> id, std::uint64_t n) {
        p.ack_id = id;
        p.attachment_count = n;
        return p;
    };
    const Case cases[] = {
        {with(SocketIoPacket::make(T::event, "/", Json::parse(R"(["hello",1])")), 12, 0), "212[\"hello\",1]"},
        {SocketIoPacket::make(T::disconnect, "/chat"), "1/chat,"},
        {SocketIoPacket::make(T::connect, ""), "0"},
        {with(SocketIoPacket::make(T::binary_event, "/", Json::parse(R"(["file",{"_placeholder":true,"num":0}])")),
              std::nullopt, 1),
         "51-[\"file\",{\"_placeholder\":true,\"num\":0}]"},
        {SocketIoPacket::make(T::connect, "/a", Json::parse(R"({"b":1,"a":"\u00e9 x"})")),
         "0/a,{\"b\":1,\"a\":\"\xC3\xA9 x\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(sio_packet_text(c.packet), c.text);
}

TEST(SocketIoPacket, BinaryArgumentsBecomeAttachmentsAndComeBack) {
    auto ev = sio_encode_event("/", "e", {Json::parse(R"({"base64":"AAEC","bytes":3})")}, std::nullopt);
    auto frames = sio_encode_packet(ev);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], EngineIoFrame::text("451-[\"e\",{\"_placeholder\":true,\"num\":0}]"));
    EXPECT_EQ(frames[1], EngineIoFrame::binary(std::string("\x00\x01\x02", 3)));

    // Objects that are not binary arguments travel as plain JSON.
    for (const char* arg : {R"({"base64":"AAEC","name":"x"})", R"({"base64":"AAE"})", R"({"base64":"AAEC="})",
                            R"({"base64":5})", R"({"bytes":3})"}) {
        SCOPED_TRACE(arg);
        auto plain = sio_encode_packet(sio_encode_event("/", "e", {Json::parse(arg)}, 4));
        ASSERT_EQ(plain.size(), 1u);
        EXPECT_EQ(plain[0].data, std::string("424[\"e\",") + Json::parse(arg).dump() + "]");
    }

    // Nested arguments keep their order; an Ack becomes a BinaryAck.
    auto ack = SocketIoPacket::make(T::ack, "/n", Json::parse(R"([{"x":[{"base64":"AQ=="}]},{"base64":""}])"));
    ack.ack_id = 3;
    frames = sio_encode_packet(ack);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].data,
              "462-/n,3[{\"x\":[{\"_placeholder\":true,\"num\":0}]},{\"_placeholder\":true,\"num\":1}]");
    EXPECT_EQ(frames[1], EngineIoFrame::binary(std::string("\x01", 1)));
    EXPECT_EQ(frames[2], EngineIoFrame::binary(""));

    // Restoring: valid placeholders become binary argument objects, others stay.
    Json data = Json::parse(R"(["f",{"_placeholder":true,"num":0},{"_placeholder":true,"num":2},
                                {"_placeholder":true,"num":-1},{"_placeholder":"yes","num":0},{"k":[{"_placeholder":true,"num":1}]}])");
    SocketIoPacket::attachments(data, {std::string("hello"), std::string("\xff", 1)});
    EXPECT_EQ(compact_json(data),
              R"(["f",{"base64":"aGVsbG8=","bytes":5},{"_placeholder":true,"num":2},{"_placeholder":true,"num":-1},)"
              R"({"_placeholder":"yes","num":0},{"k":[{"base64":"/w==","bytes":1}]}])");
}

TEST(SocketIoPacket, PollingBodies) {
    const std::string body = std::string("4hello\x1e\x1e") + "bAAEC" + "\x1e" + "bxyz!" + "\x1e";
    const auto frames = split_polling_payload(body);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], EngineIoFrame::text("4hello"));
    EXPECT_EQ(frames[1], EngineIoFrame::binary(std::string("\x00\x01\x02", 3)));
    EXPECT_EQ(frames[2], EngineIoFrame::text("bxyz!"));
    EXPECT_EQ(encode_polling_payload(frames),
              "4hello\x1e"
              "bAAEC\x1e"
              "bxyz!");
    EXPECT_EQ(encode_polling_payload({}), "");
    EXPECT_TRUE(split_polling_payload("").empty());
    EXPECT_TRUE(split_polling_payload("\x1e\x1e").empty());
}

TEST(SocketIoPacket, OpenPacket) {
    struct Case {
        std::string_view json;
        std::string_view error;  // empty: reads
        EngineIoOpen open = {};
    };
    const Case cases[] = {
        {R"({"sid":"s1","upgrades":["websocket",3],"pingInterval":300,"pingTimeout":200,"maxPayload":5000000000})",
         "",
         {"s1", {"websocket"}, 300, 200, 5000000000}},
        {R"({"sid":"s","pingInterval":900000,"pingTimeout":"1","maxPayload":-1,"upgrades":"websocket"})",
         "",
         {"s", {}, 600000, 20000, 1000000}},
        {R"({"sid":"s","pingInterval":1.5,"pingTimeout":-3})", "", {"s", {}, 25000, 20000, 1000000}},
        {R"({"sid":"s","pingInterval":600000,"pingTimeout":600001})", "", {"s", {}, 600000, 600000, 1000000}},
        {R"({"sid":""})", "an open packet without a session id"},
        {R"({"upgrades":[]})", "an open packet without a session id"},
        {R"(["sid"])", "an open packet without a session id"},
        {R"({"sid":1})", "an open packet without a session id"},
        {"{", "a bad open packet: {"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto o = parse_engineio_open(c.json);
        if (!c.error.empty()) {
            ASSERT_FALSE(o.has_value());
            EXPECT_EQ(o.error(), c.error);
            continue;
        }
        ASSERT_TRUE(o.has_value()) << o.error();
        EXPECT_EQ(*o, c.open);
        EXPECT_EQ(parse_engineio_open(engineio_open_packet(*o)), *o);
    }
    EXPECT_EQ(engineio_open_packet({"a", {"websocket"}, 1, 2, 3}),
              R"({"sid":"a","upgrades":["websocket"],"pingInterval":1,"pingTimeout":2,"maxPayload":3})");
    const std::string long_text(130, 'x');
    EXPECT_EQ(parse_engineio_open(long_text).error(), "a bad open packet: " + long_text.substr(0, 120) + "…");
}

TEST(SocketIoPacket, ArgumentLists) {
    struct Case {
        std::string_view text;
        std::string_view args;  // compact JSON of the list; empty: must fail
    };
    const Case cases[] = {
        {"", "[]"},   {"  \n", "[]"}, {R"(["hi",1])", R"(["hi",1])"}, {R"({"a":1})", R"([{"a":1}])"},
        {"7", "[7]"}, {"[]", "[]"},   {R"([[1]])", "[[1]]"},          {"hi", ""},
        {"[1,", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto a = parse_socketio_args(c.text);
        if (c.args.empty()) {
            ASSERT_FALSE(a.has_value());
            EXPECT_TRUE(a.error().starts_with("The arguments are not valid JSON: ")) << a.error();
            continue;
        }
        ASSERT_TRUE(a.has_value()) << a.error();
        EXPECT_EQ(compact_json(Json(*a)), c.args);
    }
}

}  // namespace
}  // namespace tavrel::engine::socketio

namespace tavrel::engine::socketio {
namespace {

// What the session reports of an event, from the packet as `sio_decode_packet` reads it.
std::string decoded_event(std::string_view text) {
    auto p = sio_decode_packet(text);
    if (!p || p->packet_type != T::event) return "<not an event>";
    std::string rest = "[";
    for (std::size_t i = 1; i < p->data->size(); ++i) rest += (i > 1 ? "," : "") + compact_json((*p->data)[i]);
    return fmt::format("{} {} {} {}]", p->namespace_, p->ack_id ? std::to_string(*p->ack_id) : "-",
                       (*p->data)[0].get<std::string>(), rest);
}

std::string plain_event(std::string_view text) {
    auto e = sio_plain_event(text);
    if (!e) return "<not plain>";
    return fmt::format("{} {} {} [{}]", e->namespace_, e->ack_id ? std::to_string(*e->ack_id) : "-", e->name, e->args);
}

TEST(SocketIoPacket, PlainEventsReadAsTheJsonReaderReadsThem) {
    const std::string_view plain[] = {
        R"(2["tick",0,"payload"])",
        R"(2["tick"])",
        R"(2[""])",
        R"(2/chat,7["a",true,false,null,-1,12])",
        R"(20["a"])",
        R"(2007["a"])",
        R"(218446744073709551615["a"])",
        R"(2["a",999999999999999999,-999999999999999999])",  // 18 digits: the most taken
        "2[\"a\",\" ~\"]",                                   // the first and last printable ASCII
        R"(2[" !#$%&'()*+,-./:;<=>?@[]^_`{|}"])",
    };
    for (const auto text : plain) {
        SCOPED_TRACE(text);
        EXPECT_NE(plain_event(text), "<not plain>");
        EXPECT_EQ(plain_event(text), decoded_event(text));
    }
}

TEST(SocketIoPacket, OtherEventsAndPacketsAreLeftToTheJsonReader) {
    const std::string_view others[] = {
        R"(2["a",1000000000000000000])",  // 19 digits
        R"(2["a",-1000000000000000000])",
        "2[\"a\",\"\x1f\"]",  // below printable ASCII
        "2[\"a\",\"\x7f\"]",  // above it
        "2[\"\xc3\xa9\"]",
        R"(2["a",-0])",
        R"(2["a",01])",
        R"(2["a",1.5])",
        R"(2["a",1e3])",
        R"(2["a\"b"])",
        R"(2["a\u0062"])",
        R"(2["a",[1]])",
        R"(2["a",{"k":1}])",
        R"(2["a", 1])",
        R"(2 ["a"])",
        R"(2["a"] )",
        R"(2["a",])",
        R"(2["a",truex])",
        R"(2["a")",
        R"(2[1])",
        R"(2[])",
        R"(2/chat)",
        R"(218446744073709551616["a"])",  // an id too large: the reader says so
        R"(3["a"])",
        R"(51-["a",{"_placeholder":true,"num":0}])",
    };
    for (const auto text : others) {
        SCOPED_TRACE(text);
        EXPECT_EQ(plain_event(text), "<not plain>");
    }
}

}  // namespace
}  // namespace tavrel::engine::socketio
