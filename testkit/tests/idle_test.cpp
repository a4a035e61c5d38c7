// The practice server's HTTP/2 connections end once idle, as the mocks' do: a slow route outlasts
// the idle wait, and the connection it leaves idle is closed with GOAWAY.
#include <gtest/gtest.h>

#include "servers/tests/h2_client.hpp"
#include "testkit/router.hpp"
#include "testkit/server.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

core::Task<servers::http::ServiceResult> call_practice(std::shared_ptr<RouteTable> table,
                                                       servers::http::ServerRequest request,
                                                       servers::http::RequestContext context) {
    auto answer = table->call(std::move(request), std::move(context));
    co_return co_await std::move(answer);
}

TEST(PracticeIdle, AnHttp2ConnectionIsClosedAfterTheIdleWaitButNotWhileARouteAnswers) {
    core::Runtime rt(2, 1);
    auto table = practice_router();
    servers::http::Service service = [table](servers::http::ServerRequest r, servers::http::RequestContext c) {
        return call_practice(table, std::move(r), std::move(c));
    };
    auto started =
        testing::run_on(rt, TestServer::serve(testing::endpoint(), nullptr, service, std::chrono::milliseconds(100)));
    ASSERT_TRUE(started) << started.error();
    servers::testing::H2Client client(started->addr().port());
    ASSERT_TRUE(client.connected());
    client.get(1, "/delay/400");
    bool answered = false;
    bool goaway = false;
    while (auto f = client.next()) {
        if (f->stream == 1 && f->type == servers::testing::h2_headers) {
            EXPECT_FALSE(goaway);
            answered = true;
        }
        if (f->type == servers::testing::h2_goaway) goaway = true;
    }
    EXPECT_FALSE(client.timed_out());
    EXPECT_TRUE(answered);
    EXPECT_TRUE(goaway);
}

}  // namespace
}  // namespace tavrel::testkit
