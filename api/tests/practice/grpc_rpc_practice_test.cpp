// The workbench's road to the practice gRPC server through the rpc entry, as the gRPC lessons
// walk it: "grpc.describe" by server reflection, "grpc.invoke" for Unary, ServerStream and Fail,
// and live calls ("grpc.start", "grpc.send", "grpc.end") for ClientStream and Bidi.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/tests/send/send_fixture.hpp"
#include "testkit/grpc/service.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::api::testing {
namespace {

struct PracticeGrpcRpc : SendFixture {
    PracticeGrpcRpc() {
        auto started = testkit::testing::run_on(rt_, testkit::grpc::start_practice_grpc());
        if (!started) throw std::runtime_error(started.error());
        server.emplace(std::move(*started));
    }
    ~PracticeGrpcRpc() override { server.reset(); }

    Json request(std::string method, std::string body = "") {
        return Json{{"name", "Echo"},
                    {"kind", "grpc"},
                    {"url", fmt::format("grpc://127.0.0.1:{}", server->addr().port())},
                    {"method", "tavrel.test.v1.Echo/" + std::move(method)},
                    {"body", Json{{"type", "json"}, {"text", std::move(body)}}}};
    }
    // The items of a live call so far, once one of type `until` is among them.
    std::vector<Json> items(const std::string& session, std::string_view until, std::size_t count = 1) {
        auto inner = [session](const std::vector<Json>& all) {
            std::vector<Json> out;
            for (const auto& e : all)
                if (e.value("type", "") == "grpc" && e["sessionId"] == session) out.push_back(e["event"]);
            return out;
        };
        return inner(events_->wait_for([&](const std::vector<Json>& all) {
            std::size_t seen = 0;
            for (const auto& e : inner(all)) seen += e["type"] == until;
            return seen >= count;
        }));
    }
    // The received messages' JSON texts of a live call, and its final status name.
    static std::pair<std::vector<Json>, std::string> received(const std::vector<Json>& got) {
        std::vector<Json> out;
        std::string status;
        for (const auto& e : got) {
            if (e["type"] == "message" && e["message"]["direction"] == "received")
                out.push_back(Json::parse(e["message"]["json"].get<std::string>()));
            if (e["type"] == "end") status = e["status"]["name"];
        }
        return {out, status};
    }

    std::optional<testkit::TestServer> server;
};

TEST_F(PracticeGrpcRpc, DescribesByReflectionAndCallsEveryShape) {
    auto described = call("grpc.describe", Json{{"request", request("Unary")}});
    ASSERT_TRUE(described) << described.error().message;
    EXPECT_EQ((*described)["source"], "reflection v1");
    ASSERT_EQ((*described)["services"].size(), 1u) << described->dump();
    const auto& service = (*described)["services"][0];
    EXPECT_EQ(service["name"], "tavrel.test.v1.Echo");
    std::vector<std::string> shapes;
    for (const auto& m : service["methods"])
        shapes.push_back(fmt::format("{} {} {} {}", m["path"].get<std::string>(), m["clientStreaming"].get<bool>(),
                                     m["serverStreaming"].get<bool>(), m["inputType"].get<std::string>()));
    EXPECT_EQ(shapes, (std::vector<std::string>{
                          "tavrel.test.v1.Echo/Unary false false tavrel.test.v1.EchoRequest",
                          "tavrel.test.v1.Echo/ServerStream false true tavrel.test.v1.EchoRequest",
                          "tavrel.test.v1.Echo/ClientStream true false tavrel.test.v1.EchoRequest",
                          "tavrel.test.v1.Echo/Bidi true true tavrel.test.v1.EchoRequest",
                          "tavrel.test.v1.Echo/Fail false false tavrel.test.v1.FailRequest",
                          "tavrel.test.v1.Echo/Metadata false false google.protobuf.Empty",
                      }));

    // Unary: the reply repeats the request, enum and oneof included.
    auto unary = call(
        "grpc.invoke",
        Json{{"requestId", "u"}, {"request", request("Unary", R"({"message": "hi", "mood": "GRUMPY", "number": 4})")}});
    ASSERT_TRUE(unary) << unary.error().message;
    EXPECT_EQ((*unary)["status"]["name"], "OK");
    ASSERT_EQ((*unary)["messages"].size(), 1u) << unary->dump();
    EXPECT_EQ((*unary)["messages"][0]["direction"], "received");
    const auto reply = Json::parse((*unary)["messages"][0]["json"].get<std::string>());
    EXPECT_EQ(reply["message"], "hi");
    EXPECT_EQ(reply["request"]["mood"], "GRUMPY");
    EXPECT_EQ(reply["request"]["number"], 4);

    // ServerStream: numbered replies, then the server's end.
    auto stream = call("grpc.invoke", Json{{"requestId", "s"},
                                           {"request", request("ServerStream", R"({"message": "hi", "count": 2})")}});
    ASSERT_TRUE(stream) << stream.error().message;
    std::vector<std::string> texts;
    for (const auto& m : (*stream)["messages"])
        if (m["direction"] == "received") texts.push_back(Json::parse(m["json"].get<std::string>())["message"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"hi #1", "hi #2"}));
    EXPECT_EQ((*stream)["status"]["name"], "OK");

    // Fail: the status it was asked for, with its rich details.
    auto failed =
        call("grpc.invoke", Json{{"requestId", "f"}, {"request", request("Fail", R"({"code": 7, "message": "no"})")}});
    ASSERT_TRUE(failed) << failed.error().message;
    EXPECT_EQ((*failed)["status"]["name"], "PERMISSION_DENIED");
    EXPECT_EQ((*failed)["status"]["message"], "no");
    EXPECT_EQ((*failed)["status"]["local"], false);
    EXPECT_NE((*failed)["status"]["details"].dump().find("tavrel.test.v1.FailRequest"), std::string::npos)
        << failed->dump();

    // ClientStream as a live call: two messages, then the client's end; one reply joins them.
    ASSERT_TRUE(call("grpc.start", Json{{"sessionId", "c"}, {"request", request("ClientStream")}}));
    for (const char* text : {"a", "b"})
        ASSERT_TRUE(
            call("grpc.send", Json{{"sessionId", "c"}, {"message", fmt::format(R"({{"message": "{}"}})", text)}}));
    ASSERT_TRUE(call("grpc.end", Json{{"sessionId", "c"}}));
    auto [joined, client_status] = received(items("c", "end"));
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0]["message"], "a,b");
    EXPECT_EQ(joined[0]["index"], 2);
    EXPECT_EQ(joined[0]["messages"], Json::array({"a", "b"}));
    EXPECT_EQ(client_status, "OK");

    // Bidi: each message answered before the next is sent.
    ASSERT_TRUE(call("grpc.start", Json{{"sessionId", "b"}, {"request", request("Bidi")}}));
    ASSERT_TRUE(call("grpc.send", Json{{"sessionId", "b"}, {"message", R"({"message": "one"})"}}));
    auto first = received(items("b", "message", 2)).first;  // the one sent and its answer
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["message"], "one");
    ASSERT_TRUE(call("grpc.send", Json{{"sessionId", "b"}, {"message", R"({"message": "two"})"}}));
    ASSERT_TRUE(call("grpc.end", Json{{"sessionId", "b"}}));
    auto [answers, bidi_status] = received(items("b", "end"));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1]["message"], "two");
    EXPECT_EQ(answers[1]["index"], 1);
    EXPECT_EQ(bidi_status, "OK");
}

}  // namespace
}  // namespace tavrel::api::testing
