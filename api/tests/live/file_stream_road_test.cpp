// "fileStream.*" through the rpc entry on connections opened by "socket.connect" and
// "ws.connect": a WAV file's samples (as "fileStream.info" places them) streamed into socat over
// TCP and into a python3-websockets server, which keep what arrives; a repeating stream stopped
// by closing its connection; the UDP datagram limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "api/tests/send/send_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::api::testing {
namespace file_stream_road_test {

namespace fs = std::filesystem;
constexpr auto kPatience = std::chrono::seconds(30);

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct FileStreamRoad : SendFixture {
    fs::path wav;
    void SetUp() override {
        ASSERT_FALSE(testsupport::find_program("socat").empty()) << "socat is missing: apt-get install socat";
        ASSERT_FALSE(testsupport::find_program("sox").empty()) << "sox is missing: apt-get install sox";
        wav = dir_ / "tone.wav";
        ASSERT_EQ(std::system(
                      ("sox -n -r 8000 -c 1 -b 16 -e signed-integer " + wav.string() + " synth 0.5 sine 440").c_str()),
                  0);
    }
    Json ended(const std::string& conn) {
        Json found;
        events_->wait_for([&](const std::vector<Json>& all) {
            for (const auto& e : all)
                if (e.value("type", "") == "fileStream" && e["connId"] == conn && e["event"]["type"] == "ended") {
                    found = e["event"];
                    return true;
                }
            return false;
        });
        return found;
    }
    // Waits until the file has at least `n` bytes; its bytes then.
    static std::string arrived(const fs::path& p, std::size_t n) {
        EXPECT_TRUE(core::tests::wait_until([&] { return fs::exists(p) && fs::file_size(p) >= n; }, kPatience))
            << p << " got fewer than " << n << " bytes";
        return slurp(p);
    }
    Json connect(const std::string& method, const std::string& conn, const std::string& kind, const std::string& url) {
        auto r =
            call(method, Json{{"connId", conn}, {"request", Json{{"name", "Sink"}, {"kind", kind}, {"url", url}}}});
        EXPECT_TRUE(r) << method << ": " << r.error().message;
        return r ? *r : Json();
    }
};

TEST_F(FileStreamRoad, TheSamplesOfAWavFileReachSocatOverTcp) {
    const auto port = testsupport::free_port();
    const auto out = dir_ / "tcp.bin";
    // A child per connection, appending: the port probe's connection adds nothing.
    testsupport::Child socat({testsupport::find_program("socat"), "-u",
                              "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                              "OPEN:" + out.string() + ",creat,append"});
    ASSERT_TRUE(testsupport::wait_for_port(port, kPatience));
    connect("socket.connect", "t1", "tcp", "tcp://127.0.0.1:" + std::to_string(port));

    const auto info = call("fileStream.info", Json{{"path", wav.string()}});
    ASSERT_TRUE(info) << info.error().message;
    const auto offset = (*info)["wav"]["dataOffset"].get<std::uint64_t>();
    const auto size = (*info)["wav"]["dataSize"].get<std::uint64_t>();
    ASSERT_EQ(size, 8000u);  // 0.5 s of 16-bit mono at 8 kHz
    auto started = call("fileStream.start", Json{{"connId", "t1"},
                                                 {"path", wav.string()},
                                                 {"chunkSize", 320},
                                                 {"intervalMs", 1},
                                                 {"offset", offset},
                                                 {"length", size}});
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(*started, (Json{{"total", 8000}}));
    const auto end = ended("t1");
    EXPECT_EQ(
        end,
        (Json{{"type", "ended"},
              {"progress", Json{{"sent", 8000}, {"messages", 25}, {"pass", 1}, {"position", 8000}, {"total", 8000}}},
              {"stopped", false},
              {"error", nullptr}}));
    // The text the front end reads.
    std::vector<std::string> texts;
    for (const auto& e : events_->of_type("fileStream"))
        if (e["event"]["type"] == "ended") texts.push_back(e.dump());
    EXPECT_EQ(texts, std::vector<std::string>{
                         R"({"type":"fileStream","connId":"t1","event":{"type":"ended","progress":{"sent":8000,)"
                         R"("messages":25,"pass":1,"position":8000,"total":8000},"stopped":false,"error":null}})"});
    EXPECT_EQ(arrived(out, size), slurp(wav).substr(offset, size));
    ASSERT_TRUE(call("socket.close", Json{{"connId", "t1"}}));
}

TEST_F(FileStreamRoad, AWebSocketGetsOneBinaryMessageAChunkAndAClosedConnectionStopsTheStream) {
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null"), 0)
        << "python3-websockets is missing: apt-get install python3-websockets";
    const auto port = testsupport::free_port();
    const auto out = dir_ / "ws.bin";
    testsupport::Child peer({"/usr/bin/python3", (fs::path(__FILE__).parent_path() / "peers" / "ws_sink.py").string(),
                             std::to_string(port), out.string()});
    ASSERT_TRUE(testsupport::wait_for_port(port, kPatience));
    connect("ws.connect", "w1", "websocket", "ws://127.0.0.1:" + std::to_string(port) + "/");

    // The publish form still goes out as plain binary messages on a WebSocket; 44 + 8000 bytes
    // in chunks of 1000 make nine messages, the last of 44 bytes.
    auto started = call("fileStream.start", Json{{"connId", "w1"},
                                                 {"path", wav.string()},
                                                 {"chunkSize", 1000},
                                                 {"intervalMs", 1},
                                                 {"message", Json{{"type", "publish"}, {"topic", "t"}}}});
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(ended("w1")["error"], nullptr);
    EXPECT_EQ(arrived(out, 8044), slurp(wav));
    std::string log = arrived(fs::path(out.string() + ".log"), 8 * 12 + 10);
    std::string expected;
    for (int i = 0; i < 8; ++i) expected += "binary 1000\n";
    expected += "binary 44\n";
    EXPECT_EQ(log, expected);

    // A repeating stream runs until its connection closes.
    connect("ws.connect", "w2", "websocket", "ws://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_TRUE(
        call("fileStream.start",
             Json{{"connId", "w2"}, {"path", wav.string()}, {"chunkSize", 4000}, {"intervalMs", 5}, {"repeat", true}}));
    arrived(out, 8044 + 3 * 4000);
    ASSERT_TRUE(call("ws.close", Json{{"connId", "w2"}}));
    const auto end = ended("w2");
    EXPECT_EQ(end["stopped"], true);
    EXPECT_EQ(end["error"], nullptr);
    EXPECT_GE(end["progress"]["messages"].get<int>(), 3);
}

TEST_F(FileStreamRoad, AUdpDatagramHoldsAtMost65507Bytes) {
    const auto port = testsupport::free_port();
    testsupport::Child socat({testsupport::find_program("socat"), "-u",
                              "UDP-RECV:" + std::to_string(port) + ",bind=127.0.0.1", "OPEN:/dev/null"});
    connect("socket.connect", "u1", "udp", "udp://127.0.0.1:" + std::to_string(port));
    auto big = call("fileStream.start",
                    Json{{"connId", "u1"}, {"path", wav.string()}, {"chunkSize", 65'508}, {"intervalMs", 1}});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "A UDP datagram carries at most 65507 bytes: send smaller messages");
    ASSERT_TRUE(call("fileStream.start",
                     Json{{"connId", "u1"}, {"path", wav.string()}, {"chunkSize", 65'507}, {"intervalMs", 1}}));
    EXPECT_EQ(ended("u1")["error"], nullptr);
}

}  // namespace file_stream_road_test
}  // namespace tavrel::api::testing
