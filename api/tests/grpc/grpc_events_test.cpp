// The inner events of a live gRPC call in the form the front end reads: "type" first, then each
// kind's keys in their order.
#include "api/grpc/events.hpp"

#include <gtest/gtest.h>

namespace tavrel::api::grpc {
namespace {

std::vector<std::string> keys(const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
}

TEST(GrpcEvents, EachKindIsWrittenWithItsTypeFirst) {
    const results::GrpcMessage sent{engine::http::Direction::sent, R"({"id":1})", 2, 5.5};
    const results::GrpcStatus ok{0, "OK", "", std::nullopt, false};
    const struct {
        GrpcEventRecord event;
        std::vector<std::string> keys;
    } cases[] = {
        {GrpcHeadersItem{{{"content-type", "application/grpc"}}, 1.5}, {"type", "headers", "timestamp"}},
        {GrpcMessageItem{sent}, {"type", "message"}},
        {live::LiveErrorEvent{"bad message"}, {"type", "message"}},
        {live::LiveInfoEvent{"On connect: sent Hello", 2.5}, {"type", "text", "timestamp"}},
        {GrpcEndItem{ok, {}, {}}, {"type", "status", "trailers", "timing"}},
    };
    const std::string_view types[] = {"headers", "message", "error", "info", "end"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(types[i]);
        const auto j = rec::to_value(cases[i].event);
        EXPECT_EQ(keys(j), cases[i].keys) << j.dump();
        EXPECT_EQ(j["type"], types[i]);
    }
    EXPECT_EQ(rec::to_value(GrpcEventRecord{GrpcMessageItem{sent}}).dump(),
              R"({"type":"message","message":{"direction":"sent","json":"{\"id\":1}","size":2,"timestamp":5.5}})");
    EXPECT_EQ(rec::to_value(GrpcEventRecord{GrpcHeadersItem{{{"content-type", "application/grpc"}}, 1.5}}).dump(),
              R"({"type":"headers","headers":[{"name":"content-type","value":"application/grpc"}],"timestamp":1.5})");
}

// The kinds stand in their family's order: the end comes last, after the notes.
TEST(GrpcEvents, TheKindsStandInTheirOrder) {
    auto read = rec::from_value<GrpcEventRecord>(Json::parse(R"({"type":"trailers"})"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "unknown variant `trailers`, expected one of `headers`, `message`, `error`, `info`, `end`");
}

}  // namespace
}  // namespace tavrel::api::grpc
