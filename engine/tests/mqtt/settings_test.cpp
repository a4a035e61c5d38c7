#include "engine/mqtt/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace tavrel::engine::mqtt {
namespace {

TEST(MqttAddress, SchemesPortsAndRefusals) {
    struct Case {
        std::string_view text;
        std::string_view host;  // empty: fails with `error`
        std::uint16_t port;
        bool tls;
        std::string_view error;
    };
    const Case cases[] = {
        {"broker.local", "broker.local", 1883, false, ""},
        {"mqtts://broker.local", "broker.local", 8883, true, ""},
        {"ssl://b:1", "b", 1, true, ""},
        {"tls://b", "b", 8883, true, ""},
        {"tcp://b", "b", 1883, false, ""},
        {" mqtt://[::1]:1884 ", "::1", 1884, false, ""},
        {"ws://b", "", 0, false, "MQTT over WebSocket is not supported yet: use mqtt:// or mqtts://"},
        {"http://b", "", 0, false, "Unsupported scheme 'http' (use mqtt:// or mqtts://)"},
        {"   ", "", 0, false, "Address is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_mqtt_address(c.text);
        if (c.host.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->host, c.host);
            EXPECT_EQ(r->port, c.port);
            EXPECT_EQ(r->tls, c.tls);
        }
    }
}

TEST(MqttCredentials, TheLastBasicAuthorizationHeader) {
    using H = core::http::Headers;
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(basic_credentials(H{{"Authorization", "Basic dXNlcjpwYXNz"}}), (Pair{"user", "pass"}));
    EXPECT_EQ(basic_credentials(H{{"Authorization", "Basic dXNlcjpwYXNz"}, {"authorization", " basic OnNlY3JldA== "}}),
              (Pair{"", "secret"}));
    EXPECT_FALSE(basic_credentials(H{{"Authorization", "Bearer abc"}}));
    EXPECT_FALSE(basic_credentials(H{{"Authorization", "Basic bm9jb2xvbg=="}}));  // "nocolon"
    EXPECT_FALSE(basic_credentials(H{{"Authorization", "Basic !!!"}}));
    EXPECT_FALSE(basic_credentials(H{{"X-Other", "Basic dXNlcjpwYXNz"}}));
}

TEST(MqttClientId, EightHexDigitsThatDiffer) {
    std::set<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        const auto id = generate_client_id();
        ASSERT_EQ(id.size(), 15u);
        EXPECT_TRUE(id.starts_with("tavrel-"));
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 7), std::string::npos) << id;
        ids.insert(id);
    }
    EXPECT_GT(ids.size(), 15u);
}

TEST(MqttClock, NowMsIsTheWallClockInMilliseconds) {
    const auto wall_ms = [] {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    };
    const double before = wall_ms();
    const double now = now_ms();
    const double after = wall_ms();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace tavrel::engine::mqtt
