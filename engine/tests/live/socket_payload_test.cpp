#include "engine/live/socket_payload.hpp"

#include <gtest/gtest.h>

#include "engine/http/framing.hpp"
#include "workspace/model/outgoing_payload.hpp"

namespace tavrel::engine::live {
namespace {

using http::Framer;
using workspace::Framing;
using workspace::LineEnding;

constexpr std::string_view tcp_schemes[] = {"tcp", "tls", "ssl"};
constexpr std::string_view udp_schemes[] = {"udp"};

TEST(SocketAddress, HostsPortsAndRefusals) {
    struct Case {
        std::string_view text;
        bool udp;
        std::string_view host;  // empty: fails
        std::uint16_t port;
        std::string_view error;
    };
    const Case cases[] = {
        {"  192.0.2.10:7000 ", true, "192.0.2.10", 7000, ""},
        {"TCP://[::1]:9000", false, "::1", 9000, ""},
        {"tls://example.com:443", false, "example.com", 443, ""},
        {"ws://192.0.2.10:1", false, "", 0, "Unsupported scheme 'ws' (use tcp, tls, ssl)"},
        {"tls://192.0.2.10", false, "", 0, "'tls://192.0.2.10' has no port (e.g. tcp://192.0.2.10:9000)"},
        {"", true, "", 0, "Address is empty"},
        {"   ", false, "", 0, "Address is empty"},
        {"udp://host", true, "", 0, "'udp://host' has no port (e.g. udp://host:9000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r =
            c.udp ? parse_socket_address(c.text, "udp", udp_schemes) : parse_socket_address(c.text, "tcp", tcp_schemes);
        if (c.host.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
            EXPECT_EQ(r.error().kind, http::ErrorKind::invalid_request);
        } else {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->host, c.host);
            EXPECT_EQ(r->port, c.port);
        }
    }
    auto bad = parse_socket_address("tcp://exa mple:1", "tcp", tcp_schemes);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("Invalid address 'tcp://exa mple:1': ")) << bad.error().message;
}

TEST(HexPayload, SeparatorsPrefixesAndFaults) {
    EXPECT_EQ(parse_hex_payload("0x0A, 0x0b:ff"), std::string("\x0a\x0b\xff", 3));
    EXPECT_EQ(parse_hex_payload("0x"), std::string());
    EXPECT_EQ(parse_hex_payload("ABC").error(), "Hex needs two digits per byte");
    EXPECT_EQ(parse_hex_payload("zz").error(), "'z' is not a hex digit");
    EXPECT_EQ(parse_hex_payload("0é").error(), "'é' is not a hex digit");
}

TEST(EncodeFrame, LineEndingsAndLengthPrefixes) {
    EXPECT_EQ(Framer::encode(Framing::length_prefixed, 3, LineEnding::none, "hello", false),
              std::string("\0\5hello", 7));
    EXPECT_EQ(Framer::encode(Framing::length_prefixed, 4, LineEnding::cr_lf, "hi", true),
              std::string("\0\0\0\4hi\r\n", 8));
    EXPECT_EQ(Framer::encode(Framing::length_prefixed, 1, LineEnding::none, std::string(256, 'x'), false).error(),
              "Message of 256 bytes does not fit a 1-byte length prefix");
    EXPECT_EQ(Framer::encode(Framing::line, 2, LineEnding::lf, "a", false), "a");
    EXPECT_EQ(Framer::encode(Framing::raw, 2, LineEnding::lf, "a", true), "a\n");
}

// The largest payload each prefix width holds, and one byte more; the line ending counts.
TEST(EncodeFrame, LengthPrefixLimits) {
    struct Case {
        std::uint8_t length_bytes;
        std::size_t payload;
        LineEnding ending;
        std::string_view prefix;  // empty: refused
        std::string_view error;
    };
    const Case cases[] = {
        {1, 255, LineEnding::none, std::string_view("\xff", 1), ""},
        {1, 256, LineEnding::none, "", "Message of 256 bytes does not fit a 1-byte length prefix"},
        {1, 253, LineEnding::cr_lf, std::string_view("\xff", 1), ""},
        {1, 254, LineEnding::cr_lf, "", "Message of 256 bytes does not fit a 1-byte length prefix"},
        {2, 65535, LineEnding::none, std::string_view("\xff\xff", 2), ""},
        {2, 65536, LineEnding::none, "", "Message of 65536 bytes does not fit a 2-byte length prefix"},
        {0, 65535, LineEnding::none, std::string_view("\xff\xff", 2), ""},
        {0, 65536, LineEnding::none, "", "Message of 65536 bytes does not fit a 2-byte length prefix"},
        {5, 65536, LineEnding::none, "", "Message of 65536 bytes does not fit a 2-byte length prefix"},
        {4, 65536, LineEnding::none, std::string_view("\x00\x01\x00\x00", 4), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.length_bytes) << " " << c.payload);
        const std::string payload(c.payload, 'x');
        auto framed = Framer::encode(Framing::length_prefixed, c.length_bytes, c.ending, payload, true);
        if (c.prefix.empty()) {
            ASSERT_FALSE(framed);
            EXPECT_EQ(framed.error(), c.error);
            continue;
        }
        ASSERT_TRUE(framed) << framed.error();
        EXPECT_EQ(*framed, std::string(c.prefix) + payload + std::string(workspace::line_ending_bytes(c.ending)));
    }
}

TEST(OutgoingPayload, TextBinaryAndKindsARawSocketCannotSend) {
    auto text = outgoing_socket_payload(workspace::SocketText{"hi"});
    ASSERT_TRUE(text && *text);
    EXPECT_TRUE((*text)->text);
    auto binary = outgoing_socket_payload(workspace::SocketBinary{"AAE="});
    ASSERT_TRUE(binary && *binary);
    EXPECT_EQ((*binary)->bytes, std::string("\0\1", 2));
    EXPECT_FALSE(outgoing_socket_payload(workspace::SocketBinary{"AAE"}));
    auto emit = outgoing_socket_payload(workspace::SocketEmit{"  ", "[]", std::nullopt, false});
    ASSERT_FALSE(emit);
    EXPECT_EQ(emit.error().message, "Enter the name of the event to emit");
    auto publish = outgoing_socket_payload(workspace::SocketPublish{"t", "x", std::nullopt, 0, false});
    ASSERT_TRUE(publish);
    EXPECT_FALSE(*publish);
}

}  // namespace
}  // namespace tavrel::engine::live
