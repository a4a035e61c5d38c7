// HTTP/2 serving against nghttp2's own clients: the settings the server announces, the header
// list limit, and many concurrent streams whose exchanges all reach the counters.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "servers/tests/mock_peer.hpp"
#include "testsupport/child.hpp"

namespace tavrel::servers {
namespace {

using testing::MockPeer;
using testing::route;
using testing::run;

class Http2Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::find_program("nghttp").empty() || testsupport::find_program("h2load").empty())
            GTEST_SKIP() << "nghttp2-client is not installed";
    }
};

TEST_F(Http2Test, AnnouncesTheStreamHeaderAndWindowLimits) {
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({route("GET", "/", 200, "ok")}));
    const auto out = run(fmt::format("nghttp -nv '{}/' 2>&1", peer.url()));
    EXPECT_NE(out.text.find("[SETTINGS_MAX_CONCURRENT_STREAMS(0x03):256]"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("[SETTINGS_INITIAL_WINDOW_SIZE(0x04):1048576]"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("[SETTINGS_MAX_HEADER_LIST_SIZE(0x06):65536]"), std::string::npos) << out.text;
}

TEST_F(Http2Test, AHeaderListAbove64KiBIsRefused) {
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({route("GET", "/", 200, "ok")}));
    const auto fits = run(fmt::format("nghttp -H 'x-big: {}' '{}/' 2>&1", std::string(60'000, 'a'), peer.url()));
    EXPECT_EQ(fits.text, "ok");
    const auto big = run(fmt::format("nghttp -H 'x-big: {}' '{}/' 2>&1", std::string(70'000, 'a'), peer.url()));
    EXPECT_EQ(big.text.find("ok"), std::string::npos) << big.text;
    EXPECT_EQ(peer.server().stats().requests, 1u);
}

TEST_F(Http2Test, ConcurrentStreamsAreAllAnsweredAndCounted) {
    MockPeer peer;
    peer.start_or_fail(testing::http_mock({route("GET", "/n/:i", 200, "{{request.params.i}}")}));
    const auto out = run(fmt::format("h2load -n 2000 -c 4 -m 100 '{}/n/7' 2>&1", peer.url()));
    EXPECT_NE(out.text.find("2000 total, 2000 started, 2000 done, 2000 succeeded, 0 failed, 0 errored"),
              std::string::npos)
        << out.text;
    const auto stats = peer.server().stats();
    EXPECT_EQ(stats.requests, 2000u);
    // The log keeps at most 1000 counted entries a second; the counters see everything.
    const auto logged = peer.wait_for(TrafficKind::http, 1).size();
    EXPECT_LE(logged, 2000u);
    EXPECT_EQ(stats.errors, 0u);
}

}  // namespace
}  // namespace tavrel::servers
