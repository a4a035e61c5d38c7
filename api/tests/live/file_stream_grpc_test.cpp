// "fileStream.*" through the rpc entry on a live gRPC call: grpc.testing's StreamingInputCall
// served by grpc-js (engine/tests/peers-grpc) adds up the payload bytes it received, so the
// server's answer shows that every chunk arrived whole. Also the answers of "fileStream.start"
// that need no connection, and what a stream on the wrong kind of connection ends with.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/tests/send/send_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"

namespace tavrel::api::testing {
namespace file_stream_grpc_test {

namespace fs = std::filesystem;

fs::path peers_dir() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "engine/tests/peers-grpc";
}

struct FileStreamOnGrpc : SendFixture {
    std::uint16_t port = testsupport::free_port();
    testsupport::Child peer;
    fs::path file;

    FileStreamOnGrpc() {
        peer = testsupport::Child(
            {testsupport::find_program("node"), (peers_dir() / "test_service.js").string(), std::to_string(port)});
        EXPECT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(30)))
            << "grpc-js did not start (the npm ci of scripts/bootstrap installs engine/tests/peers-grpc)";
        file = dir_ / "audio.raw";
        std::string bytes(10'000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
        std::ofstream(file, std::ios::binary) << bytes;
    }
    Json grpc_request() {
        return Json{{"name", "Upload"},
                    {"kind", "grpc"},
                    {"url", fmt::format("grpc://127.0.0.1:{}", port)},
                    {"method", "grpc.testing.TestService/StreamingInputCall"},
                    {"body", Json{{"type", "json"}, {"text", ""}}}};
    }
    Json stream_params(std::string conn, Json message, std::uint64_t chunk = 1'000) {
        return Json{{"connId", std::move(conn)},
                    {"path", file.string()},
                    {"chunkSize", chunk},
                    {"intervalMs", 1},
                    {"message", std::move(message)}};
    }
    // The inner event of kind `kind` under `key` = `id` whose "type" is `type`, once it came.
    Json wait_event(std::string_view kind, std::string_view key, const std::string& id, std::string_view type) {
        Json found;
        events_->wait_for([&](const std::vector<Json>& all) {
            for (const auto& e : all)
                if (e.value("type", "") == kind && e[std::string(key)] == id && e["event"]["type"] == type &&
                    e["event"].value("message", Json::object()).value("direction", "") != "sent") {
                    found = e["event"];
                    return true;
                }
            return false;
        });
        return found;
    }
};

TEST_F(FileStreamOnGrpc, EveryChunkReachesTheServerAsOneMessage) {
    auto started = call("grpc.start", Json{{"sessionId", "g1"}, {"request", grpc_request()}});
    ASSERT_TRUE(started) << started.error().message;
    auto r = call("fileStream.start", stream_params("g1", Json{{"type", "grpc"}, {"field", "payload.body"}}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (Json{{"total", 10'000}}));
    const auto ended = wait_event("fileStream", "connId", "g1", "ended");
    EXPECT_EQ(ended["error"], nullptr);
    EXPECT_EQ(ended["stopped"], false);
    EXPECT_EQ(ended["progress"]["messages"], 10);
    ASSERT_TRUE(call("grpc.end", Json{{"sessionId", "g1"}}));
    const auto answer = wait_event("grpc", "sessionId", "g1", "message");
    EXPECT_NE(answer.dump().find("aggregatedPayloadSize"), std::string::npos) << answer.dump();
    EXPECT_NE(answer.dump().find("10000"), std::string::npos) << answer.dump();
}

TEST_F(FileStreamOnGrpc, AChunkFormTheCallCannotTakeEndsTheStream) {
    ASSERT_TRUE(call("grpc.start", Json{{"sessionId", "g2"}, {"request", grpc_request()}}));
    // The binary form looks for a WebSocket or socket connection under the id.
    ASSERT_TRUE(call("fileStream.start", stream_params("g2", Json{{"type", "binary"}})));
    auto ended = wait_event("fileStream", "connId", "g2", "ended");
    EXPECT_EQ(ended["error"], "The connection closed");
    EXPECT_EQ(ended["progress"]["messages"], 0);
    EXPECT_EQ(call("fileStream.start", stream_params("g2", Json{{"type", "grpc"}, {"field", "payload..body"}}))
                  .error()
                  .message,
              "Enter the message field that carries the bytes, e.g. audioContent");
    // A call whose request stream was ended is not open for a stream.
    ASSERT_TRUE(call("grpc.end", Json{{"sessionId", "g2"}}));
    wait_event("grpc", "sessionId", "g2", "end");
    EXPECT_EQ(call("fileStream.start", stream_params("g2", Json{{"type", "grpc"}, {"field", "payload.body"}}))
                  .error()
                  .message,
              "Not connected: connect first, then start the stream");
}

TEST_F(FileStreamOnGrpc, StartChecksItsParametersInOrder) {
    const auto missing = (dir_ / "missing.raw").string();
    auto with = [&](Json changes) {
        Json p = stream_params("nobody", Json{{"type", "binary"}});
        p.update(changes);
        auto r = call("fileStream.start", std::move(p));
        return r ? std::string("<ok>") : std::string(r.error().code_name()) + ": " + r.error().message;
    };
    const std::string size = "10000";
    const std::string unconnected = "notFound: Not connected: connect first, then start the stream";
    const std::pair<Json, std::string> cases[] = {
        {Json{{"chunkSize", 0}}, "invalidInput: Chunk size must be between 1 byte and 16 MB"},
        {Json{{"chunkSize", 16'777'217}}, "invalidInput: Chunk size must be between 1 byte and 16 MB"},
        {Json{{"intervalMs", 3'600'001}}, "invalidInput: The interval must be between 1 ms and 1 hour"},
        {Json{{"intervalMs", 0}}, "invalidInput: The interval must be between 1 ms and 1 hour"},
        {Json{{"chunkSize", 1}, {"intervalMs", 3'600'000}}, unconnected},
        {Json{{"chunkSize", 16'777'216}}, unconnected},
        {Json{{"path", missing}, {"length", 0}}, "io: Could not open '" + missing + "': No such file or directory"},
        {Json{{"length", 0}}, "invalidInput: Send at least 1 byte"},
        {Json{{"offset", 10'000}}, "invalidInput: The file has only " + size + " bytes: start before byte " + size},
        {Json{{"path", dir_.string()}}, "invalidInput: '" + dir_.string() + "' is not a regular file"},
        {Json{{"offset", 9'990}, {"length", 50}}, "notFound: Not connected: connect first, then start the stream"},
        {Json{{"message", "binary"}},
         "invalidInput: Invalid parameters: invalid type: string \"binary\", expected internally tagged enum "
         "ChunkMessage"},
        {Json{{"chunkSize", "4"}}, "invalidInput: Invalid parameters: invalid type: string \"4\", expected u64"},
    };
    for (const auto& [changes, expected] : cases) EXPECT_EQ(with(changes), expected) << changes.dump();
    std::ofstream(dir_ / "empty.raw");  // NOLINT(bugprone-unused-raii): an empty file, closed at once
    EXPECT_EQ(with(Json{{"path", (dir_ / "empty.raw").string()}}), "invalidInput: The file is empty: nothing to send");
    auto positional = call("fileStream.start", Json::array({"c", file.string(), 4}));
    EXPECT_EQ(positional.error().message,
              "Invalid parameters: invalid length 3, expected struct StartParams with 8 elements");
    // Stopping what does not run is no error.
    auto stopped = call("fileStream.stop", Json{{"connId", "nobody"}});
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, nullptr);
}

}  // namespace file_stream_grpc_test
}  // namespace tavrel::api::testing
