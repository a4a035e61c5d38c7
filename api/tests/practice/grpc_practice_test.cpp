// The workbench's own gRPC client against the practice gRPC server: the schema by server
// reflection, then unary calls through it (Echo's Unary, Fail's rich status, Metadata's header
// and trailer).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/runtime/runtime.hpp"
#include "engine/grpc/call.hpp"
#include "engine/grpc/reflection.hpp"
#include "testkit/grpc/service.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::api {
namespace {

using testkit::testing::run_on;
namespace eg = engine::grpc;

bool has(const eg::Metadata& m, const std::string& name, const std::string& value) {
    return std::find(m.begin(), m.end(), std::pair(name, value)) != m.end();
}

TEST(PracticeGrpcWorkbench, ReflectionAndUnaryCalls) {
    core::Runtime rt(2, 1);
    auto started = run_on(rt, testkit::grpc::start_practice_grpc());
    ASSERT_TRUE(started) << started.error();
    const auto target = "grpc://127.0.0.1:" + std::to_string(started->addr().port());
    engine::http::TlsConfigCache tls;
    auto schema = run_on(rt, eg::grpc_reflect_with_timeout(target, {}, {}, tls));
    ASSERT_TRUE(schema) << schema.error().message;
    EXPECT_EQ(schema->source, "reflection v1");
    EXPECT_EQ(schema->services, std::vector<std::string>{"tavrel.test.v1.Echo"});
    const auto call = [&](std::string method, std::string json, eg::Metadata metadata = {}) {
        auto m = eg::find_grpc_method(*schema, "tavrel.test.v1.Echo/" + method);
        if (!m) throw std::runtime_error(m.error().message);
        auto r = run_on(rt, eg::grpc_invoke(target, std::move(metadata), {}, *m, std::move(json), tls));
        if (!r) throw std::runtime_error(r.error().message);
        return std::move(*r);
    };
    const auto unary = call("Unary", R"({"message": "hi", "mood": "HAPPY"})");
    EXPECT_EQ(unary.status.code, 0u);
    ASSERT_EQ(unary.messages.size(), 1u);
    EXPECT_NE(unary.messages[0].json.find("\"HAPPY\""), std::string::npos) << unary.messages[0].json;
    const auto failed = call("Fail", R"({"code": 3, "message": "bad"})");
    EXPECT_EQ(failed.status.code_name, "INVALID_ARGUMENT");
    EXPECT_EQ(failed.status.message, "bad");
    ASSERT_TRUE(failed.status.details);
    EXPECT_NE(failed.status.details->find("type.googleapis.com/tavrel.test.v1.FailRequest"), std::string::npos);
    const auto metadata = call("Metadata", "{}", {{"x-lesson", "one"}});
    EXPECT_EQ(metadata.status.code, 0u);
    EXPECT_TRUE(has(metadata.headers, "x-echo-header", "header-value"));
    EXPECT_TRUE(has(metadata.trailers, "x-echo-trailer", "trailer-value"));
    ASSERT_EQ(metadata.messages.size(), 1u);
    EXPECT_NE(metadata.messages[0].json.find("\"x-lesson\""), std::string::npos) << metadata.messages[0].json;
}

}  // namespace
}  // namespace tavrel::api
