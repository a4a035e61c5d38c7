#include "workspace/model/outgoing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/text_reader.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::workspace {
namespace outgoing_test {

Json parse(std::string_view text) {
    auto v = json::parse_json(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : Json();
}

struct Case {
    std::string_view in;
    std::string_view error;  // empty: reads
};

template <class T>
void check_reads(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = T::from_value(parse(c.in));
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            auto back = T::from_value(r->to_value());  // written, it reads back equal
            ASSERT_TRUE(back) << back.error().text();
            EXPECT_EQ(*back, *r);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
}

TEST(WsOutgoing, ReadsEachFormOrNamesTheFault) {
    check_reads<WsOutgoing>({
        {R"({"type":"text","text":""})", ""},
        {R"({"type":"close","code":null,"reason":null})", ""},
        {R"(["close",4000,null])", ""},
        {R"({"type":"ping","text":"x"})", ""},
        {R"({"type":"text"})", "missing field `text`"},
        {R"(["text"])", "invalid length 0, expected struct variant WsOutgoing::Text with 1 element"},
        {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"({"type":"text","text":null})", "invalid type: null, expected a string"},
        {R"({"type":"binary"})", "missing field `base64`"},
        {R"(["ping","x"])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["close"])", "invalid length 0, expected struct variant WsOutgoing::Close with 2 elements"},
        {R"(["close",4000])", "invalid length 1, expected struct variant WsOutgoing::Close with 2 elements"},
        {R"(["close",1,"r",3])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"close","code":70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"type":"close","code":-1})", "invalid value: integer `-1`, expected u16"},
        {R"({"type":"close","code":1000.0})", "invalid type: floating point `1000.0`, expected u16"},
        {R"({"type":"close","code":"1000"})", "invalid type: string \"1000\", expected u16"},
        {R"({"type":"Text","text":"x"})", "unknown variant `Text`, expected one of `text`, `binary`, `ping`, `close`"},
        {R"({"text":5,"type":"pong"})", "unknown variant `pong`, expected one of `text`, `binary`, `ping`, `close`"},
        {R"({"text":5,"type":"text"})", "invalid type: integer `5`, expected a string"},
        {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"("text")", "invalid type: string \"text\", expected internally tagged enum WsOutgoing"},
        {"null", "invalid type: null, expected internally tagged enum WsOutgoing"},
    });
    auto a = WsOutgoing::from_value(parse(R"({"type":"text","text":"hello"})"));
    auto b = WsOutgoing::from_value(parse(R"(["text","hello"])"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(SocketOutgoing, ReadsEachFormOrNamesTheFault) {
    constexpr std::string_view kUnknown =
        "unknown variant `Text`, expected one of `text`, `binary`, `publish`, `subscribe`, `unsubscribe`, `emit`";
    check_reads<SocketOutgoing>({
        {R"({"text":"hi","type":"text"})", ""},
        {R"({"type":"text","text":"hi","retain":true})", ""},
        {R"(["subscribe","a/#"])", ""},
        {R"({"type":"publish","topic":"t","text":null,"base64":null})", ""},
        {R"(["publish","t","x","AQID",2,true])", ""},
        {R"({"type":"publish","topic":"t","comment":"kept out","text":"x"})", ""},
        {R"({"type":"publish","Topic":"t","text":"x"})", "missing field `topic`"},
        {R"({"type":"emit","event":"ping"})", ""},
        {R"({"type":"unsubscribe","topic":"a"})", ""},
        {R"({"type":"text"})", "missing field `text`"},
        {R"(["text"])", "invalid length 0, expected struct variant SocketOutgoing::Text with 1 element"},
        {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {R"(["publish"])", "invalid length 0, expected struct variant SocketOutgoing::Publish with 5 elements"},
        {R"(["emit"])", "invalid length 0, expected struct variant SocketOutgoing::Emit with 4 elements"},
        {R"({"type":"subscribe"})", "missing field `topic`"},
        {R"({"type":"emit"})", "missing field `event`"},
        {R"({"type":"Text","text":"hi"})", kUnknown},
        {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"text":"hi"})", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"type":"publish","topic":"t","qos":256})", "invalid value: integer `256`, expected u8"},
        {R"({"type":"publish","topic":"t","qos":1.0})", "invalid type: floating point `1.0`, expected u8"},
        {R"({"type":"emit","event":"ping","args":[1,2]})", "invalid type: sequence, expected a string"},
        {R"({"type":"emit","event":"e","ack":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {"null", "invalid type: null, expected internally tagged enum SocketOutgoing"},
    });
    auto sub = SocketOutgoing::from_value(parse(R"({"type":"subscribe","topic":"a/#"})"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(*sub, SocketOutgoing(SocketSubscribe{"a/#", 0}));
}

TEST(ChunkMessage, ReadsEachFormOrNamesTheFault) {
    check_reads<ChunkMessage>({
        {R"({"type":"binary","topic":"x"})", ""},
        {R"(["binary"])", ""},
        {R"(["publish","audio/in",1,true])", ""},
        {R"({"type":"grpc","field":""})", ""},
        {R"({"type":"publish","topic":"t"})", ""},
        {R"(["emit","tick",true])", ""},
        {R"({"type":"publish","topic":"t","qos":255})", ""},
        {R"({"type":"publish","topic":"t","qos":256})", "invalid value: integer `256`, expected u8"},
        {R"({"type":"publish","topic":"t","qos":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"type":"publish","qos":1})", "missing field `topic`"},
        {R"({"topic":"t"})", "missing field `type`"},
        {"[]", "missing field `type`"},
        {R"({"type":3})", "invalid type: integer `3`, expected variant identifier"},
        {R"({"type":"emit","event":"tick","ack":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"type":"emit","event":7})", "invalid type: integer `7`, expected a string"},
        {R"(["publish","t",1,true,5])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["grpc","a","b"])", "invalid length 2, expected 1 element in sequence"},
        {"null", "invalid type: null, expected internally tagged enum ChunkMessage"},
        {R"(["binary","x"])", "invalid length 1, expected 0 elements in sequence"},
        {R"({"topic":"t","type":"publish","qos":300})", "invalid value: integer `300`, expected u8"},
        {R"({"type":"publish","topic":"t","qos":2.0})", "invalid type: floating point `2.0`, expected u8"},
        {R"({"type":"publish"})", "missing field `topic`"},
        {R"(["publish"])", "invalid length 0, expected struct variant ChunkMessage::Publish with 3 elements"},
        {R"(["emit"])", "invalid length 0, expected struct variant ChunkMessage::Emit with 2 elements"},
        {R"(["grpc"])", "invalid length 0, expected struct variant ChunkMessage::Grpc with 1 element"},
        {R"(["emit","chunk",true,1])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"type":"Binary"})", "unknown variant `Binary`, expected one of `binary`, `publish`, `emit`, `grpc`"},
        {R"({"kind":"binary"})", "missing field `type`"},
        {R"("binary")", "invalid type: string \"binary\", expected internally tagged enum ChunkMessage"},
    });
    auto p = ChunkMessage::from_value(parse(R"(["publish","audio/in",1,true])"));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, ChunkMessage(ChunkPublish{"audio/in", 1, true}));
    // Fields left out take their defaults, in both forms.
    EXPECT_EQ(ChunkMessage::from_value(parse(R"({"type":"publish","topic":"t"})")).value(),
              ChunkMessage(ChunkPublish{"t", 0, false}));
    EXPECT_EQ(ChunkMessage::from_value(parse(R"(["emit","tick",true])")).value(),
              ChunkMessage(ChunkEmit{"tick", true}));
    EXPECT_EQ(ChunkMessage::from_value(parse(R"({"type":"binary","topic":"x"})")).value(), ChunkMessage(ChunkBinary{}));
}

TEST(OutgoingMessages, EveryKindRoundTrips) {
    const WsOutgoing ws[] = {WsText{"t"}, WsBinary{"AQID"}, WsPing{}, WsClose{}, WsClose{4000, "bye"}};
    const SocketOutgoing socket[] = {SocketText{"t"},
                                     SocketBinary{""},
                                     SocketPublish{"t", "x", std::nullopt, 1, true},
                                     SocketPublish{"t", std::nullopt, "AQID", 0, false},
                                     SocketSubscribe{"a/+", 2},
                                     SocketUnsubscribe{"a"},
                                     SocketEmit{"e", "[1]", "AA==", true}};
    const ChunkMessage chunk[] = {ChunkBinary{}, ChunkPublish{"t", 2, true}, ChunkEmit{"e", true}, ChunkGrpc{"a.b"}};
    auto round_trip = [](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        const Json v = m.to_value();
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(v.begin().key(), "type");
        auto back = T::from_value(v);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, m);
    };
    for (const auto& m : ws) round_trip(m);
    for (const auto& m : socket) round_trip(m);
    for (const auto& m : chunk) round_trip(m);
}

TEST(SocketValues, ReadTheirNamesExactly) {
    struct EnumCase {
        std::string_view in;
        std::string_view error;
    };
    auto check = [](auto tag, std::initializer_list<EnumCase> cases) {
        using E = decltype(tag);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.in);
            auto r = rec::from_value<E>(parse(c.in));
            if (c.error.empty()) {
                EXPECT_TRUE(r) << r.error().text();
                continue;
            }
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        }
    };
    check(LineEnding{},
          {{R"("crLf")", ""}, {R"("CRLF")", "unknown variant `CRLF`, expected one of `none`, `lf`, `crLf`"}});
    check(Framing{}, {{R"({"line": null})", ""},
                      {R"({"line": 2})", "invalid type: integer `2`, expected unit"},
                      {"{}", "invalid value: map, expected map with a single key"},
                      {R"({"raw": null, "line": null})", "invalid value: map, expected map with a single key"},
                      {R"(["raw"])", "invalid type: sequence, expected string or map"},
                      {"null", "invalid type: null, expected string or map"}});
    check(PayloadEncoding{}, {{R"("hex")", ""}, {R"("")", "unknown variant ``, expected `text` or `hex`"}});
}

TEST(Base64, DecodesOnlyStrictText) {
    struct B64 {
        std::string_view text;
        std::string_view bytes;
        bool ok;
    };
    constexpr B64 cases[] = {
        {"", "", true},
        {"AQID", "\x01\x02\x03", true},
        {"aGk=", "hi", true},
        {"aA==", "h", true},
        {"+/+/", "\xfb\xff\xbf", true},
        {"AQI", "", false},     // padding missing
        {"aGl=", "", false},    // unused bits set
        {"aB==", "", false},    // unused bits set
        {"aG k", "", false},    // white space
        {"aGk=\n", "", false},  // a line break
        {"a===", "", false},
        {"aG=k", "", false},
        {"aGk=aGk=", "", false},  // padding in the middle
        {"-_-_", "", false},      // the URL alphabet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = decode_base64(c.text);
        EXPECT_EQ(bool(r), c.ok);
        if (r && c.ok) {
            EXPECT_EQ(*r, c.bytes);
            EXPECT_EQ(encode_base64(*r), c.text);
        }
    }
    auto bad = binary_payload("AQI");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Binary payload is not valid base64: the length 3 is not a multiple of 4");
    EXPECT_EQ(decode_base64("AQ*D").error(), "invalid character '*' at offset 2");
}

// A close code goes out as given, whatever its value; a reason longer than a close frame holds
// (123 bytes beside the code) is refused.
TEST(WsFrames, RefuseWhatCannotGoOnTheWire) {
    using K = WsFrame::Kind;
    EXPECT_EQ(*ws_frame(WsPing{}), (WsFrame{K::ping, "tavrel", 0}));
    EXPECT_EQ(*ws_frame(WsClose{}), (WsFrame{K::close, "", 1000}));
    EXPECT_EQ(*ws_frame(WsClose{4999, "r"}), (WsFrame{K::close, "r", 4999}));
    EXPECT_EQ(*ws_frame(WsBinary{"AQID"}), (WsFrame{K::binary, "\x01\x02\x03", 0}));
    for (std::uint16_t code : {0, 999, 1001, 1004, 1005, 1006, 1015, 2999, 5000, 65535}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(ws_frame(WsClose{code, std::nullopt}), (WsFrame{K::close, "", code}));
    }
    EXPECT_EQ(ws_frame(WsClose{3000, std::string(123, 'r')}), (WsFrame{K::close, std::string(123, 'r'), 3000}));
    auto long_reason = ws_frame(WsClose{3000, std::string(124, 'r')});
    ASSERT_FALSE(long_reason);
    EXPECT_EQ(long_reason.error(), "The close reason is 124 bytes long; a close frame holds at most 123");
    auto bad = ws_frame(WsBinary{"AQI"});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Binary payload is not valid base64: "));
}

TEST(SocketSend, ChecksPayloadsAndArguments) {
    EXPECT_EQ(*publish_payload(SocketPublish{"t", "text", "AQID", 0, false}), "text");
    EXPECT_EQ(*publish_payload(SocketPublish{"t", std::nullopt, "AQID", 0, false}), "\x01\x02\x03");
    EXPECT_EQ(*publish_payload(SocketPublish{"t", std::nullopt, std::nullopt, 0, false}), "");

    EXPECT_TRUE(emit_arguments(SocketEmit{"e", "  ", std::nullopt, false})->empty());
    EXPECT_EQ(*emit_arguments(SocketEmit{"e", " [1, \"a\"] ", std::nullopt, false}), (std::vector<Json>{1, "a"}));
    EXPECT_EQ(*emit_arguments(SocketEmit{"e", "{\"a\":1}", std::nullopt, false}),
              (std::vector<Json>{parse(R"({"a":1})")}));
    EXPECT_EQ(emit_arguments(SocketEmit{"e", "nope", "AQID", false})->front(), parse(R"({"base64":"AQID","bytes":3})"));
    auto bad_args = emit_arguments(SocketEmit{"e", "[1,", std::nullopt, false});
    ASSERT_FALSE(bad_args);
    EXPECT_TRUE(bad_args.error().starts_with("The arguments are not valid JSON: ")) << bad_args.error();

    EXPECT_TRUE(check_socket_send(SocketText{"anything"}));
    EXPECT_EQ(check_socket_send(SocketEmit{" ", "", std::nullopt, false}).error(),
              "Enter the name of the event to emit");
    EXPECT_FALSE(check_socket_send(SocketBinary{"AQI"}));
    EXPECT_TRUE(check_socket_send(SocketBinary{"AQID"}));
}

// The checks before queueing trim white space as the Socket.IO session does when it sends: any
// Unicode White_Space (a no-break space, an ideographic space, a line separator), not only ASCII.
TEST(SocketSend, TrimsUnicodeWhiteSpaceAsTheSendDoes) {
    struct Case {
        std::string_view event;
        std::string_view args;
        std::string_view error;  // empty: the message passes
    };
    const Case cases[] = {
        {"\u00a0", "", "Enter the name of the event to emit"},
        {"\u3000\u2028", "", "Enter the name of the event to emit"},
        {"\u00a0e\u00a0", "", ""},
        {"e", "\u00a0[1]\u2003", ""},
        {"e", "\u2028", ""},
        {"e", "\u00a0[1", "The arguments are not valid JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        SCOPED_TRACE(c.args);
        auto checked = check_socket_send(SocketEmit{std::string(c.event), std::string(c.args), std::nullopt, false});
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_TRUE(checked.error().starts_with(c.error)) << checked.error();
        }
    }
    EXPECT_EQ(*emit_arguments(SocketEmit{"e", "\u00a0[1, 2]\u3000", std::nullopt, false}), (std::vector<Json>{1, 2}));
    EXPECT_TRUE(emit_arguments(SocketEmit{"e", "\u2029\u00a0", std::nullopt, false})->empty());
}

TEST(GrpcChunks, NestTheBytesUnderTheFieldPath) {
    EXPECT_EQ(*grpc_chunk_message("audio.content", "AA=="), parse(R"({"audio":{"content":"AA=="}})"));
    EXPECT_EQ(*grpc_chunk_message("audioContent", ""), parse(R"({"audioContent":""})"));
    for (std::string_view bad : {"", "a.", ".a", "a..b"})
        EXPECT_EQ(grpc_chunk_message(bad, "").error(),
                  "Enter the message field that carries the bytes, e.g. audioContent");
    EXPECT_EQ(line_ending_bytes(LineEnding::cr_lf), "\r\n");
}

}  // namespace outgoing_test
}  // namespace tavrel::workspace
