// The HTTP-shaped view of a finished gRPC call: its body from the message log and the one
// "grpc-status" header.
#include <gtest/gtest.h>

#include "api/live/grpc_exchange.hpp"

namespace tavrel::api::live {
namespace {

TEST(GrpcExchange, BodyFromTheMessageLog) {
    struct Case {
        std::size_t entries;
        std::vector<std::string> received;
        std::string body;
    };
    const Case cases[] = {
        {1, {R"({"a": 1})"}, R"({"a": 1})"},  // the one entry, received, as it came
        {1, {}, ""},                          // the one entry was sent
        {2, {R"({"a":1})"}, "[\n  {\n    \"a\": 1\n  }\n]"},
        {4, {"{}", "not json", R"([2])"}, "[\n  {},\n  null,\n  [\n    2\n  ]\n]"},
        {0, {}, "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(grpc_exchange_body(c.entries, c.received), c.body);
    }
}

TEST(GrpcExchange, StatusHeaderOnlyWhenTheMetadataHasNone) {
    engine::http::Headers with{{"content-type", "application/grpc"}, {"Grpc-Status", "14"}};
    add_grpc_status_header(with, 14);
    EXPECT_EQ(with.size(), 2u);
    engine::http::Headers without{{"grpc-message", "down"}};
    add_grpc_status_header(without, 20);
    ASSERT_EQ(without.size(), 2u);
    EXPECT_EQ(without[1].name, "grpc-status");
    EXPECT_EQ(without[1].value, "20");
}

}  // namespace
}  // namespace tavrel::api::live
