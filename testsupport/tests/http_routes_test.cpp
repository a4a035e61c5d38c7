// The parts a test peer serving several endpoints is made of: routes by method and path, form
// fields read from a query or a body, and answers written by an HTTP library.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/form.hpp"
#include "testsupport/recording_http.hpp"

namespace tavrel::testsupport {
namespace {

using namespace std::chrono_literals;

// Sends `bytes` on a fresh connection and reads until the peer ends it.
std::string send_and_read(std::uint16_t port, const std::string& bytes) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket s(io);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    boost::asio::write(s, boost::asio::buffer(bytes));
    std::string out;
    boost::system::error_code ec;
    boost::asio::read(s, boost::asio::dynamic_buffer(out), ec);
    return out;
}

TEST(FormFields, ReadsFieldsInOrderAndRefusesMalformedText) {
    using Fields = std::vector<FormField>;
    struct Case {
        std::string_view encoded;
        std::optional<Fields> fields;
    };
    const Case cases[] = {
        {"", Fields{}},
        {"a=1&b=two+words&c=%41%2b%20", Fields{{"a", "1"}, {"b", "two words"}, {"c", "A+ "}}},
        {"a=1&&b", Fields{{"a", "1"}, {"b", ""}}},  // an empty piece is no field
        {"=x&a=&a=2", Fields{{"", "x"}, {"a", ""}, {"a", "2"}}},
        {"k%3D=v%26w", Fields{{"k=", "v&w"}}},
        {"%C3%A9t%C3%A9=%E2%9C%93", Fields{{"\xC3\xA9t\xC3\xA9", "\xE2\x9C\x93"}}},
        {"a=%zz", std::nullopt},
        {"a=%4", std::nullopt},
        {"a=b c", std::nullopt},
        {"a=[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded);
        const auto parsed = FormFields::parse(c.encoded);
        ASSERT_EQ(parsed.has_value(), c.fields.has_value());
        if (!parsed) continue;
        EXPECT_EQ(Fields(parsed->begin(), parsed->end()), *c.fields);
        EXPECT_EQ(parsed->size(), c.fields->size());
    }
    const auto f = *FormFields::parse("a=&a=2&b=3");
    EXPECT_EQ(f.get("a"), "");  // the first of that name, present though empty
    EXPECT_TRUE(f.has("a"));
    EXPECT_EQ(f.get("b"), "3");
    EXPECT_FALSE(f.has("c"));
    EXPECT_EQ(f.get("c"), std::nullopt);
}

TEST(FormFields, EncodesAndDecodesOneValue) {
    EXPECT_EQ(form_encode("app one:s3cr@t/\xC3\xA9~-._*"), "app+one%3As3cr%40t%2F%C3%A9~-._%2A");
    EXPECT_EQ(form_encode(""), "");
    for (std::string_view text : {"a b+c&d=e%f", "", "\xE2\x9C\x93 ok"})
        EXPECT_EQ(form_decode(form_encode(text)), text);
    EXPECT_EQ(form_decode("a+b%2B"), "a b+");
    EXPECT_EQ(form_decode("50%"), std::nullopt);
    EXPECT_EQ(form_decode("%g0"), std::nullopt);
}

TEST(HttpAnswer, WritesStatusHeadersInOrderAndTheBodysLength) {
    EXPECT_EQ(http_answer(302, {{"Location", "/next?a=1"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}),
              "HTTP/1.1 302 Found\r\nLocation: /next?a=1\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length: "
              "0\r\n\r\n");
    // A Content-Length given with the headers is replaced by the body's own.
    EXPECT_EQ(http_answer(401, {{"Content-Type", "application/json"}, {"Content-Length", "99"}}, R"({"e":1})"),
              "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"e\":1}");
    EXPECT_EQ(http_answer(200), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpRoutes, PicksByMethodAndPathAndReadsQueryAndForm) {
    std::mutex mu;  // the handlers run on the peer's threads
    std::vector<std::string> seen;
    HttpRoutes routes;
    routes
        .on("GET", "/items",
            [&](const HttpRequest& r) {
                const auto q = r.query();
                std::lock_guard lock(mu);
                seen.push_back("get " + (q ? q->get("id").value_or("-") : std::string("malformed")));
                return HttpReply{http_answer(200, {{"Content-Type", "text/plain"}}, "list")};
            })
        .on("POST", "/items", [&](const HttpRequest& r) {
            const auto f = r.form();
            std::lock_guard lock(mu);
            seen.push_back("post " + (f ? f->get("name").value_or("-") : std::string("malformed")));
            return HttpReply{http_answer(201, {}, "made")};
        });
    RecordingHttp peer(routes);
    const auto ask = [&](std::string request) { return send_and_read(peer.port(), request); };
    EXPECT_EQ(ask("GET /items?id=a+b%21&x HTTP/1.1\r\nConnection: close\r\n\r\n"),
              http_answer(200, {{"Content-Type", "text/plain"}}, "list"));
    EXPECT_EQ(ask("GET /items?id=%zz HTTP/1.1\r\nConnection: close\r\n\r\n"),
              http_answer(200, {{"Content-Type", "text/plain"}}, "list"));
    EXPECT_EQ(ask("POST /items HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                  "17\r\nConnection: close\r\n\r\nname=tea+pot&n=2"
                  "&"),
              http_answer(201, {}, "made"));
    EXPECT_EQ(ask("POST /items HTTP/1.1\r\nContent-Length: 5\r\nConnection: close\r\n\r\n50%25"),
              http_answer(201, {}, "made"));
    const auto not_found = http_answer(404, {{"Content-Type", "text/plain"}}, "no such path");
    EXPECT_EQ(ask("DELETE /items HTTP/1.1\r\nConnection: close\r\n\r\n"), not_found);  // a path with no such method
    EXPECT_EQ(ask("GET /items/1 HTTP/1.1\r\nConnection: close\r\n\r\n"), not_found);
    EXPECT_EQ(ask("GET /item HTTP/1.1\r\nConnection: close\r\n\r\n"), not_found);
    ASSERT_TRUE(peer.wait_for_requests(7, 5s));
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"get a b!", "get malformed", "post tea pot", "post -"}));
}

TEST(HttpRoutes, AnswersWhatNoRouteTakesWithTheOtherwiseHandler) {
    HttpRoutes routes;
    routes.on("GET", "/", [](const HttpRequest&) { return HttpReply{http_answer(200, {}, "home")}; })
        .otherwise([](const HttpRequest& r) { return HttpReply{http_answer(410, {}, r.method + " " + r.target)}; });
    RecordingHttp peer(routes);
    EXPECT_EQ(send_and_read(peer.port(), "GET /?q=1 HTTP/1.1\r\nConnection: close\r\n\r\n"),
              http_answer(200, {}, "home"));
    EXPECT_EQ(send_and_read(peer.port(), "PUT /gone?x HTTP/1.1\r\nConnection: close\r\n\r\n"),
              http_answer(410, {}, "PUT /gone?x"));
}

}  // namespace
}  // namespace tavrel::testsupport
