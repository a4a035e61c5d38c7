// The "grpc.*" methods through the rpc entry, against grpc.testing's TestService served by
// grpc-js (engine/tests/peers-grpc) on 127.0.0.1: schemas from reflection and from .proto files
// in the workspace, a unary call, and a live call driven by its session id.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "api/tests/send/send_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"

namespace tavrel::api::testing {
namespace {

namespace fs = std::filesystem;

struct GrpcDomain : SendFixture {
    std::uint16_t port = testsupport::free_port();
    testsupport::Child peer;
    GrpcDomain() {
        const auto script = fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "engine/tests/peers-grpc/test_service.js";
        peer = testsupport::Child({testsupport::find_program("node"), script.string(), std::to_string(port)});
        EXPECT_TRUE(testsupport::wait_for_port(port)) << "grpc-js did not start (npm ci in engine/tests/peers-grpc)";
    }
    Json request(std::string method, std::string body = "", Json grpc = Json::object()) {
        Json r{{"name", "G"},
               {"kind", "grpc"},
               {"url", fmt::format("grpc://127.0.0.1:{}", port)},
               {"method", "grpc.testing.TestService/" + method},
               {"body", Json{{"type", "json"}, {"text", std::move(body)}}}};
        if (!grpc.empty()) r["grpc"] = std::move(grpc);
        return r;
    }
    std::vector<Json> items(const std::string& session, std::string_view until = "end") {
        auto inner = [session](const std::vector<Json>& all) {
            std::vector<Json> out;
            for (const auto& e : all)
                if (e.value("type", "") == "grpc" && e["sessionId"] == session) out.push_back(e["event"]);
            return out;
        };
        return inner(events_->wait_for([&](const std::vector<Json>& all) {
            for (const auto& e : inner(all))
                if (e["type"] == until) return true;
            return false;
        }));
    }
};

TEST_F(GrpcDomain, DescribesFromReflectionAndFromProtoFilesInTheWorkspace) {
    auto reflected = call("grpc.describe", Json{{"request", request("EmptyCall")}});
    ASSERT_TRUE(reflected) << reflected.error().message;
    EXPECT_EQ((*reflected)["source"], "reflection v1");
    ASSERT_FALSE((*reflected)["services"].empty());
    EXPECT_EQ((*reflected)["services"][0]["name"], "grpc.testing.TestService");

    // The same files, copied into the workspace.
    const auto protos = dir_ / "ws" / "protos" / "grpc" / "testing";
    fs::create_directories(protos);
    for (const char* f : {"test.proto", "messages.proto", "empty.proto"})
        fs::copy_file(fs::path("/usr/share/grpc-proto/grpc/testing") / f, protos / f);
    auto compiled = call("grpc.describe", Json{{"request", request("EmptyCall", "",
                                                                   Json{{"protoFiles", {"protos/grpc/testing/test.proto"}},
                                                                        {"importPaths", {"protos"}}})}});
    ASSERT_TRUE(compiled) << compiled.error().message;
    EXPECT_EQ((*compiled)["source"], "proto files");
    ASSERT_EQ((*compiled)["services"].size(), 6u);  // every service test.proto declares
    EXPECT_EQ((*compiled)["services"][0]["name"], "grpc.testing.TestService");
    const auto& method = (*compiled)["services"][0]["methods"][1];
    EXPECT_EQ(method["path"], "grpc.testing.TestService/UnaryCall");
    EXPECT_EQ(method["inputType"], "grpc.testing.SimpleRequest");
    EXPECT_EQ(method, (*reflected)["services"][0]["methods"][1]);

    // A proto path that leaves the workspace is refused before anything is read.
    auto outside = call("grpc.describe",
                        Json{{"request", request("EmptyCall", "", Json{{"protoFiles", {"/usr/share/grpc-proto/grpc/testing/test.proto"}}})}});
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message,
              "Could not compile the .proto files: '/usr/share/grpc-proto/grpc/testing/test.proto' is outside the workspace");
}

TEST_F(GrpcDomain, InvokeAnswersStatusMessagesAndMetadata) {
    auto ok = call("grpc.invoke", Json{{"requestId", "r1"}, {"request", request("UnaryCall", R"({"responseSize": 2})")}});
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ((*ok)["status"]["name"], "OK");
    EXPECT_EQ((*ok)["status"]["details"], nullptr);
    EXPECT_EQ((*ok)["status"]["local"], false);
    ASSERT_EQ((*ok)["messages"].size(), 1u);
    EXPECT_EQ((*ok)["messages"][0]["direction"], "received");
    EXPECT_NE((*ok)["messages"][0]["json"].get<std::string>().find("\"YWE=\""), std::string::npos);
    EXPECT_EQ((*ok)["requestHeaders"][0], (Json{{"name", "content-type"}, {"value", "application/grpc"}}));

    auto gone = call("grpc.invoke", Json{{"requestId", "r2"},
                                         {"request", request("UnaryCall", R"({"responseStatus": {"code": 5, "message": "gone"}})")}});
    ASSERT_TRUE(gone) << gone.error().message;
    EXPECT_EQ((*gone)["status"]["name"], "NOT_FOUND");
    EXPECT_EQ((*gone)["status"]["message"], "gone");

    struct Bad {
        const char* method;
        const char* body;
        const char* error;
    };
    const Bad bad[] = {
        {"Nope", "", "network: Service 'grpc.testing.TestService' has no method 'Nope'"},
        {"UnaryCall", R"({"nope": 1})", "network: The message is not a valid grpc.testing.SimpleRequest: "},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.method);
        auto r = call("grpc.invoke", Json{{"requestId", "r3"}, {"request", request(b.method, b.body)}});
        ASSERT_FALSE(r);
        EXPECT_EQ((r.error().code + ": " + r.error().message).rfind(b.error, 0), 0u) << r.error().message;
    }
}

TEST_F(GrpcDomain, InvokesLandInTheConsoleAndTheHistoryWithoutTheirPassword) {
    auto req = request("UnaryCall", R"({"responseStatus": {"code": 14, "message": "down"}})");
    req["url"] = fmt::format("grpc://user:hunter2@127.0.0.1:{}", port);
    auto r = call("grpc.invoke", Json{{"requestId", "r1"}, {"request", req}});
    ASSERT_TRUE(r) << r.error().message;
    auto console = call("console.list", nullptr);
    ASSERT_TRUE(console) << console.error().message;
    ASSERT_FALSE(console->empty());
    const auto entry = console->back().dump();
    EXPECT_NE(entry.find("\"gRPC\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("503"), std::string::npos) << entry;
    EXPECT_NE(entry.find("UNAVAILABLE: down"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("hunter2"), std::string::npos) << entry;
    auto history = call("history.list", Json::object());
    ASSERT_TRUE(history) << history.error().message;
    ASSERT_EQ(history->size(), 1u);
    // The row's URL is the one called, its password masked; the saved request stays as written.
    EXPECT_EQ((*history)[0]["url"], fmt::format("grpc://user:****@127.0.0.1:{}", port));
    EXPECT_EQ((*history)[0]["error"], "UNAVAILABLE: down");
    EXPECT_EQ((*history)[0]["status"], nullptr);
}

TEST_F(GrpcDomain, LiveCallsReportEveryItemAsGrpcEvents) {
    auto started = call("grpc.start", Json{{"sessionId", "s1"}, {"request", request("FullDuplexCall")}});
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ((*started)["method"]["clientStreaming"], true);
    ASSERT_TRUE(call("grpc.send", Json{{"sessionId", "s1"}, {"message", R"({"responseParameters": [{"size": 1}]})"}}));
    auto got = items("s1", "message");
    ASSERT_TRUE(call("grpc.end", Json{{"sessionId", "s1"}}));
    got = items("s1");
    std::vector<std::string> kinds;
    for (const auto& e : got) kinds.push_back(e["type"].get<std::string>() + (e["type"] == "message" ? ":" + e["message"]["direction"].get<std::string>() : ""));
    EXPECT_EQ(kinds, (std::vector<std::string>{"message:sent", "headers", "message:received", "end"}));
    EXPECT_EQ(got.back()["status"]["name"], "OK");

    // Once the end is reported the session is gone.
    auto late = call("grpc.send", Json{{"sessionId", "s1"}, {"message", "{}"}});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code + ": " + late.error().message, "notFound: The call is not open");
    ASSERT_TRUE(call("grpc.cancel", Json{{"sessionId", "unknown"}}));
    auto verb = call("grpc.nope", Json::object());
    ASSERT_FALSE(verb);
    EXPECT_EQ(verb.error().message, "Unknown method 'grpc.nope'");
}

TEST_F(GrpcDomain, CancelEndsALiveCall) {
    ASSERT_TRUE(call("grpc.start", Json{{"sessionId", "s2"}, {"request", request("FullDuplexCall")}}));
    ASSERT_TRUE(call("grpc.cancel", Json{{"sessionId", "s2"}}));
    const auto got = items("s2");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back()["status"]["name"], "CANCELLED");
    EXPECT_EQ(got.back()["status"]["local"], true);
}

}  // namespace
}  // namespace tavrel::api::testing
