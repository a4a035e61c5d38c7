#include "engine/mqtt/encode.hpp"

#include <gtest/gtest.h>

namespace tavrel::engine::mqtt {
namespace {

using namespace std::string_literals;

TEST(MqttEncode, ConnectPacketsOfBothVersions) {
    EXPECT_EQ(build_connect_packet({.client_id = "c", .keep_alive_secs = 60, .v5 = false, .clean = true}),
              "\x10\x0d\x00\x04MQTT\x04\x02\x00\x3c\x00\x01"
              "c"s);
    // MQTT 5 without a clean start: Maximum Packet Size and Session Expiry Interval; a password
    // without a user name.
    EXPECT_EQ(
        build_connect_packet({.client_id = "c", .password = "p", .keep_alive_secs = 0, .v5 = true, .clean = false}),
        "\x10\x1b\x00\x04MQTT\x05\x40\x00\x00\x0a\x27\x01\x00\x00\x00\x11\x00\x00\x0e\x10\x00\x01"
        "c\x00\x01p"s);
    EXPECT_EQ(build_connect_packet({.client_id = std::string(65536, 'x')}).error(),
              "the client id is longer than 65535 bytes");
}

TEST(MqttEncode, PacketsAboveTheBrokersLimitAreRefusedAndNothingIsAppended) {
    std::string out = "kept";
    auto r = encode_packet(true, OutPublish{"t", std::string(100, 'x'), 0, false, 0}, out, 64);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the packet of 106 bytes is larger than the limit of 64 bytes");
    EXPECT_EQ(out, "kept");
    ASSERT_TRUE(encode_packet(false, OutPubRel{0x0102}, out));
    EXPECT_EQ(out, "kept\x62\x02\x01\x02"s);
}

}  // namespace
}  // namespace tavrel::engine::mqtt
