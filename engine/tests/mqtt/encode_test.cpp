#include "engine/mqtt/encode.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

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
}

// Every length-prefixed text field holds up to 65535 bytes: the last length allowed goes out with
// its prefix, the first refused names the field.
TEST(MqttEncode, TextFieldsHoldUpTo65535Bytes) {
    const auto connect = [](std::size_t client_id, std::size_t user, std::size_t password) {
        return build_connect_packet({.client_id = std::string(client_id, 'c'),
                                     .user_name = std::string(user, 'u'),
                                     .password = std::string(password, 'p')});
    };
    const auto publish = [](std::size_t topic) {
        std::string out;
        auto r = encode_packet(false, OutPublish{std::string(topic, 't'), "x", 0, false, 0}, out);
        return r ? std::expected<std::string, std::string>(out) : std::unexpected(r.error());
    };
    const auto subscribe = [](std::size_t filter) {
        std::string out;
        auto r = encode_packet(false, OutSubscribe{1, {{std::string(filter, 'f'), 0}}}, out);
        return r ? std::expected<std::string, std::string>(out) : std::unexpected(r.error());
    };
    const auto unsubscribe = [](std::size_t filter) {
        std::string out;
        auto r = encode_packet(false, OutUnsubscribe{1, {std::string(filter, 'f')}}, out);
        return r ? std::expected<std::string, std::string>(out) : std::unexpected(r.error());
    };
    struct Case {
        std::string_view field;
        char fill;
        std::function<std::expected<std::string, std::string>(std::size_t)> encode;
    };
    const Case cases[] = {
        {"client id", 'c', [&](std::size_t n) { return connect(n, 1, 1); }},
        {"user name", 'u', [&](std::size_t n) { return connect(1, n, 1); }},
        {"password", 'p', [&](std::size_t n) { return connect(1, 1, n); }},
        {"topic", 't', publish},
        {"topic filter", 'f', subscribe},
        {"topic filter", 'f', unsubscribe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto last = c.encode(65535);
        ASSERT_TRUE(last) << last.error();
        EXPECT_NE(last->find("\xff\xff"s + std::string(65535, c.fill)), std::string::npos);
        auto first = c.encode(65536);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error(), fmt::format("the {} is longer than 65535 bytes", c.field));
    }
}

TEST(MqttEncode, PacketsAboveTheBrokersLimitAreRefusedAndNothingIsAppended) {
    std::string out = "kept";
    auto r = encode_packet(true, OutPublish{"t", std::string(100, 'x'), 0, false, 0}, out, 64);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the packet of 106 bytes is larger than the limit of 64 bytes");
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(encode_packet(true, OutPublish{"t", std::string(100, 'x'), 0, false, 0}, out, 105));
    EXPECT_EQ(out, "kept");
    ASSERT_TRUE(encode_packet(true, OutPublish{"t", std::string(100, 'x'), 0, false, 0}, out, 106));
    EXPECT_EQ(out.size(), 4u + 106u);
    out = "kept";
    ASSERT_TRUE(encode_packet(false, OutPubRel{0x0102}, out));
    EXPECT_EQ(out, "kept\x62\x02\x01\x02"s);
}

}  // namespace
}  // namespace tavrel::engine::mqtt
