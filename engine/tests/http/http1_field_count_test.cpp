// The HTTP/1.1 client's bound on the number of response header fields, on both sides of it: a
// head of exactly that many fields is read whole, one more is refused.
#include <gtest/gtest.h>

#include "engine/http/connection.hpp"
#include "engine/http/send.hpp"
#include "engine/tests/http/test_peers.hpp"

namespace tavrel::engine::http {
namespace {

using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::RecordingHttp;

// A 200 answer with `fields` header fields in all, Content-Length among them.
std::string answer_with_fields(std::size_t fields) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    for (std::size_t i = 1; i < fields; ++i) head += fmt::format("X-F{}: {}\r\n", i, i);
    return head + "\r\nok";
}

TEST(Http1FieldCount, TheLastCountAllowedIsReadAndTheNextRefused) {
    core::Runtime rt{2, 2};
    TlsConfigCache cache;
    ClientOptions options;
    RecordingHttp server([](const HttpRequest& req) {
        return HttpReply{answer_with_fields(req.raw.starts_with("GET /at") ? detail::max_response_fields
                                                                           : detail::max_response_fields + 1),
                         true};
    });
    auto send = [&](std::string path) {
        EngineRequest r{"GET", server.url(path), {}, std::make_shared<const std::string>(), {}};
        return run_task(rt, http_send(std::move(r), cache, rt.blocking(), options, nullptr));
    };

    auto at = send("/at");
    ASSERT_TRUE(at) << at.error().message;
    EXPECT_EQ(at->body, "ok");
    ASSERT_EQ(at->head.headers.size(), detail::max_response_fields);
    EXPECT_EQ(at->head.headers.back().name, fmt::format("X-F{}", detail::max_response_fields - 1));

    auto over = send("/over");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, ErrorKind::protocol);
    EXPECT_TRUE(over.error().message.starts_with("invalid HTTP response: ")) << over.error().message;
}

}  // namespace
}  // namespace tavrel::engine::http
