// The buffered send over HTTP/1.1 against a scripted in-process server: exact bytes on the wire,
// bodies in every framing, failures, limits, decoding, redirects, cookies, approval and the
// challenge-round seam.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <variant>

#include "core/version.hpp"
#include "engine/http/connection.hpp"
#include "engine/http/exchange.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/http/send.hpp"
#include "engine/tests/http/compress_util.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::http {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Reply = testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::ok_response;
using testsupport::RecordingHttp;

class Http1 : public ::testing::Test {
protected:
    core::Runtime rt{2, 2};
    TlsConfigCache cache;
    ClientOptions options;

    Result<HttpResponse> send(std::string method, std::string url, Headers rows = {}, std::string body = {},
                              CookieJar* jar = nullptr) {
        EngineRequest r{std::move(method),
                        std::move(url),
                        std::move(rows),
                        std::make_shared<const std::string>(std::move(body)),
                        {}};
        return run_task(rt, http_send(std::move(r), cache, rt.blocking(), options, jar));
    }
};

TEST_F(Http1, SendsTheExactHeadAndReadsEveryFraming) {
    struct Case {
        std::string_view name;
        std::string reply;
        std::string_view body;
        std::size_t sent = 3;  // the request body's size
    };
    const Case cases[] = {
        {"content-length", ok_response("hello"), "hello"},
        {"after a 64 KiB request body", ok_response("hello"), "hello", 64 * 1024},
        {"after a request body of 64 KiB and a byte", ok_response("hello"), "hello", 64 * 1024 + 1},
        {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 199 Soon\r\n\r\n" + ok_response("hello"),
         "hello"},
        {"chunked with trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-T\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: "
         "secret\r\n\r\n",
         "abcde"},
        {"to the close", "HTTP/1.0 200 OK\r\n\r\nuntil close", "until close"},
        {"blank before colon, folded line", "HTTP/1.1 200 OK\r\nContent-Length : 4\r\nX-Fold: a\r\n b\r\n\r\nfold",
         "fold"},
    };
    options.timeout = 30s;  // a body that never went out would leave the server waiting for it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHttp server([&](const HttpRequest&) { return Reply{c.reply, true}; });
        std::string sent(c.sent, 'a');
        for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
        auto r = send("POST", server.url("/p?q=1"), {{"x-custom-name", "v"}}, sent);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, c.body);
        EXPECT_EQ(r->head.status, 200);
        EXPECT_EQ(r->head.status_text, "OK");
        EXPECT_EQ(r->head.connection.protocol, "HTTP/1.1");
        EXPECT_EQ(r->head.connection.remote_ip, "127.0.0.1");
        EXPECT_EQ(r->head.connection.request_body_size, c.sent);
        EXPECT_FALSE(r->truncated);
        EXPECT_GT(r->timing.total_ms, 0);
        EXPECT_GE(r->timing.total_ms, r->timing.ttfb_ms);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].raw,
                  fmt::format("POST /p?q=1 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Custom-Name: v\r\nUser-Agent: "
                              "{}\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"
                              "Content-Length: {}\r\n\r\n{}",
                              server.port(), tavrel::user_agent, sent.size(), sent));
    }
}

// Bodies that come after their head in many reads: each framing gives the exact bytes, and a
// limit cuts them at exactly that many: a limit of the body's size keeps it whole, one byte less
// cuts it.
TEST_F(Http1, LargeBodiesInEveryFramingArriveWholeOrCutAtTheLimit) {
    std::string body(3'000'007, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
    std::string chunked;
    for (std::size_t pos = 0, size = 1; pos < body.size(); pos += size, size = size * 3 % 70001 + 1) {
        const auto n = std::min(size, body.size() - pos);
        chunked += fmt::format("{:x}{}\r\n", n, pos % 2 ? ";ext=1" : "");
        chunked.append(body, pos, n).append("\r\n");
    }
    chunked += "0\r\n\r\n";
    struct Case {
        std::string_view name;
        std::string head, tail;
    };
    const Case cases[] = {
        {"content-length", fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body.size()), body},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked.substr(0, 5), chunked.substr(5)},
        {"to the close", "HTTP/1.0 200 OK\r\n\r\n", body},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHttp server([&](const HttpRequest&) { return Reply{c.head, true, {}, c.tail, 50ms}; });
        for (const std::size_t limit : {std::size_t{64} << 20, body.size(), body.size() - 1, std::size_t{1'000'003}}) {
            options.max_response_bytes = limit;
            auto r = send("GET", server.url("/big"));
            ASSERT_TRUE(r) << r.error().message;
            const auto kept = std::min(limit, body.size());
            EXPECT_EQ(r->body.size(), kept);
            EXPECT_TRUE(r->body == std::string_view(body).substr(0, kept));
            EXPECT_EQ(r->truncated, limit < body.size());
        }
    }
}

TEST_F(Http1, BrokenAnswersBecomeMessages) {
    struct Case {
        std::string_view name;
        std::string reply;
        ErrorKind kind;
        std::string_view message;  // prefix
    };
    const Case cases[] = {
        {"silent close", "", ErrorKind::io, "Server closed the connection without sending a response"},
        {"half a head", "HTTP/1.1 200 OK\r\nContent-", ErrorKind::io,
         "Server closed the connection without sending a response"},
        {"bad status", "HTTP/1.1 2000 OK\r\n\r\n", ErrorKind::protocol, "invalid HTTP response: "},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", ErrorKind::io,
         "connection closed before message completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHttp server([&](const HttpRequest&) { return Reply{c.reply, true}; });
        auto r = send("GET", server.url());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
    }
}

// The chunk framing of a body is held to the head's limits: a chunk-size line (size and
// extensions) and a trailer section (fields and the empty line that ends it) of at most 409,600
// bytes each, a trailer section of at most 1,000 fields. One past a limit is refused naming what
// was too long; one that never ends is refused once it passes the limit, long before any time-out.
// The head itself is held to the first of those limits.
TEST_F(Http1, ChunkFramingIsHeldToTheHeadLimits) {
    constexpr std::size_t limit = detail::max_response_head_bytes;
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A chunk-size line of `n` bytes, its end not counted.
    auto size_line = [](std::size_t n) { return "3;x=" + std::string(n - 4, 'a'); };
    // A trailer section of `n` bytes, its empty line counted, in fields of 8,000 bytes and more.
    auto trailer_section = [](std::size_t n) {
        const std::size_t fields = n - 2, full = fields / 8000 - 1;
        std::string out = "X-First: " + std::string(fields - full * 8000 - 11, 'v') + "\r\n";
        for (std::size_t i = 0; i < full; ++i) out += "X-T: " + std::string(7993, 'v') + "\r\n";
        return out + "\r\n";
    };
    auto many_fields = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += "X: 1\r\n";
        return out + "\r\n";
    };
    // A head of `n` bytes with its blank line, for the same chunked body.
    auto head_of = [&](std::size_t n) {
        const std::string start = head.substr(0, head.size() - 2) + "Pad: ";
        return start + std::string(n - start.size() - 4, 'p') + "\r\n\r\n";
    };
    ASSERT_EQ(size_line(limit).size(), limit);
    ASSERT_EQ(trailer_section(limit).size(), limit);
    ASSERT_EQ(head_of(limit).size(), limit);
    const std::string one_chunk = "3\r\nabc\r\n0\r\n";
    const std::string at_limit = trailer_section(limit);
    struct Case {
        std::string_view name;
        std::string reply;
        bool ends;                 // the server closes after the reply; else it holds the connection
        std::string_view refusal;  // empty: the body "abc" is read
        std::string later = {};    // sent a moment after the reply
    };
    const Case cases[] = {
        {"head at the limit", head_of(limit) + "3\r\nabc\r\n0\r\n\r\n", true, ""},
        {"head past the limit", head_of(limit + 1) + "3\r\nabc\r\n0\r\n\r\n", true, "message head is too large"},
        {"head that never ends", head.substr(0, head.size() - 2) + "Pad: " + std::string(limit, 'p'), false,
         "message head is too large"},
        {"size line at the limit, its end later", head + size_line(limit), true, "", "\r\nabc\r\n0\r\n\r\n"},
        {"trailer section at the limit, its last byte later", head + one_chunk + at_limit.substr(0, limit - 1), true,
         "", at_limit.substr(limit - 1)},
        {"trailer section of the limit that never ends",
         head + one_chunk + trailer_section(limit + 10).substr(0, limit), false,
         "trailer section is too large (the limit is 409600 bytes)"},
        {"size line at the limit", head + size_line(limit) + "\r\nabc\r\n0\r\n\r\n", true, ""},
        {"size line past the limit", head + size_line(limit + 1) + "\r\nabc\r\n0\r\n\r\n", true,
         "chunk-size line is too long (the limit is 409600 bytes)"},
        {"size line that never ends", head + size_line(limit + 1), false,
         "chunk-size line is too long (the limit is 409600 bytes)"},
        {"last chunk's line that never ends", head + "3\r\nabc\r\n0;x=" + std::string(limit, 'a'), false,
         "chunk-size line is too long (the limit is 409600 bytes)"},
        {"trailer section at the limit", head + one_chunk + trailer_section(limit), true, ""},
        {"trailer section past the limit", head + one_chunk + trailer_section(limit + 1), true,
         "trailer section is too large (the limit is 409600 bytes)"},
        {"trailer line that never ends", head + one_chunk + "X-T: " + std::string(limit, 'v'), false,
         "trailer section is too large (the limit is 409600 bytes)"},
        {"trailer section that never ends", head + one_chunk + trailer_section(limit + 10).substr(0, limit + 5), false,
         "trailer section is too large (the limit is 409600 bytes)"},
        {"1000 trailer fields", head + one_chunk + many_fields(1000), true, ""},
        {"1001 trailer fields", head + one_chunk + many_fields(1001), true,
         "too many trailer fields (the limit is 1000)"},
    };
    options.timeout = 30s;  // a framing that is not refused would wait for it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHttp server([&](const HttpRequest&) {
            Reply reply{c.reply, c.ends, {}, c.later, 50ms};
            reply.hold = !c.ends;
            return reply;
        });
        auto r = send("GET", server.url());
        if (c.refusal.empty()) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->body, "abc");
            for (const auto& h : r->head.headers) EXPECT_NE(h.name.substr(0, 1), "X") << h.name;
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(),
                      (EngineError{"invalid HTTP response: " + std::string(c.refusal), ErrorKind::protocol}));
        }
    }
    // A streamed body meets the same limits.
    RecordingHttp endless([&](const HttpRequest&) {
        Reply reply{head + "2\r\nok\r\n" + size_line(limit + 1)};
        reply.hold = true;
        return reply;
    });
    auto open = run_task(rt, open_with_timeout({"GET", endless.url(), {}, nullptr, {}}, cache, options, nullptr));
    ASSERT_TRUE(open) << open.error().message;
    std::string body;
    Result<std::optional<std::string>> chunk;
    while ((chunk = run_task(rt, open->body->next_chunk())) && *chunk) body += **chunk;
    EXPECT_EQ(body, "ok");
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.error().message, "invalid HTTP response: chunk-size line is too long (the limit is 409600 bytes)");
}

TEST_F(Http1, ConnectFailuresAndTimeouts) {
    const auto port = free_port();
    auto r = send("GET", fmt::format("http://127.0.0.1:{}/", port));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (EngineError{fmt::format("Could not connect to 127.0.0.1:{}: connection refused (is the "
                                                  "server running?)",
                                                  port),
                                      ErrorKind::connect}));

    RecordingHttp slow([](const HttpRequest&) { return Reply{ok_response("late"), true, 1s}; });
    options.timeout = 300ms;
    r = send("GET", slow.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (EngineError{"Request timed out after 300ms", ErrorKind::timeout}));

    options.timeout.reset();
    // A 64-octet label is longer than DNS allows: the lookup fails here without asking a name server.
    const auto unresolvable = std::string(64, 'a') + ".invalid";
    r = send("GET", "http://" + unresolvable + "/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::dns);
    EXPECT_TRUE(r.error().message.starts_with("Could not resolve host '" + unresolvable + "': ")) << r.error().message;
}

TEST_F(Http1, LimitsAndDecoding) {
    const std::string big(3 << 20, 'z');
    const auto packed = gzip(big);
    RecordingHttp server([&](const HttpRequest& req) {
        if (req.raw.starts_with("GET /raw")) return Reply{ok_response(big), true};
        if (req.raw.starts_with("GET /gz")) return Reply{ok_response(packed, "Content-Encoding: gzip\r\n"), true};
        if (req.raw.starts_with("GET /two"))
            return Reply{ok_response(brotli(gzip("hi")), "Content-Encoding: gzip\r\nContent-Encoding: br\r\n"), true};
        return Reply{ok_response("", "Content-Encoding: gzip\r\n"), true};
    });
    options.max_response_bytes = 1 << 20;
    auto r = send("GET", server.url("/raw"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body.size(), 1u << 20);
    EXPECT_TRUE(r->truncated);
    EXPECT_GE(r->wire_size, 1u << 20);

    r = send("GET", server.url("/gz"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), 1u << 20);
    EXPECT_TRUE(r->truncated);
    EXPECT_EQ(r->wire_size, packed.size());
    EXPECT_EQ(r->decode_warning, std::nullopt);

    r = send("GET", server.url("/two"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "hi");

    r = send("GET", server.url("/empty"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(r->decode_warning, std::nullopt);

    options.decompress = false;
    r = send("GET", server.url("/gz"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), packed.size());
    EXPECT_EQ(server.requests().back().raw.find("Accept-Encoding"), std::string::npos);
}

// A body's buffer grows with what arrives: a Content-Length, true or not, reserves nothing.
TEST_F(Http1, AnnouncedLengthReservesNoRoom) {
    RecordingHttp server([](const HttpRequest&) {
        return Reply{"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000000\r\n\r\n", true};
    });
    auto r = send("HEAD", server.url("/big"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(r->wire_size, 0u);
    EXPECT_LT(r->body.capacity(), 1000u);
}

// A coding the body does not have is no failure: the raw bytes come back with the decoder's
// warning, also when the body is cut at the limit first.
TEST_F(Http1, ABodyThatLiesAboutItsCodingComesBackRaw) {
    const std::string plain = "plainly not gzip";
    RecordingHttp server([&](const HttpRequest&) {
        return Reply{ok_response(plain, "Content-Encoding: gzip\r\n"), true};
    });
    for (const std::uint64_t limit : {std::uint64_t{1} << 20, std::uint64_t{7}}) {
        SCOPED_TRACE(limit);
        options.max_response_bytes = limit;
        auto r = send("GET", server.url("/lying"));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, plain.substr(0, limit));
        EXPECT_EQ(r->truncated, limit < plain.size());
        ASSERT_TRUE(r->decode_warning);
        EXPECT_TRUE(r->decode_warning->starts_with("Could not decode 'gzip' body: ")) << *r->decode_warning;
        EXPECT_TRUE(r->decode_warning->ends_with(". Showing raw bytes.")) << *r->decode_warning;
    }
}

TEST_F(Http1, RedirectsCarryCookiesAndCountHops) {
    RecordingHttp server([](const HttpRequest& req) {
        if (req.raw.starts_with("POST /a"))
            return Reply{"HTTP/1.1 302 Found\r\nLocation: /b\r\nSet-Cookie: s=1\r\nContent-Length: 0\r\n\r\n", true};
        if (req.raw.starts_with("GET /b"))
            return Reply{"HTTP/1.1 303 See Other\r\nLocation: /c#frag\r\nContent-Length: 0\r\n\r\n", true};
        if (req.raw.starts_with("GET /loop"))
            return Reply{
                "HTTP/1.1 307 Temporary Redirect\r\nLocation: /loop\r\nSet-Cookie: last=1\r\nContent-Length: 0\r\n\r\n",
                true};
        return Reply{ok_response("final"), true};
    });
    CookieJar jar;
    auto r = send("POST", server.url("/a"), {{"Content-Type", "text/plain"}}, "data", &jar);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "final");
    EXPECT_EQ(r->head.url, server.url("/c"));
    ASSERT_EQ(r->head.redirects.size(), 2u);
    EXPECT_EQ(r->head.redirects[0], (RedirectHop{"POST", server.url("/a"), 302, "/b"}));
    EXPECT_EQ(r->head.redirects[1], (RedirectHop{"GET", server.url("/b"), 303, "/c#frag"}));
    EXPECT_GT(r->timing.redirect_ms, 0);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[1].raw.find("Cookie: s=1"), std::string::npos);
    EXPECT_EQ(seen[1].raw.find("Content-Type"), std::string::npos);

    options.max_redirects = 2;
    r = send("GET", server.url("/loop"), {}, {}, &jar);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (EngineError{fmt::format("Stopped after 2 redirects (last: {})", server.url("/loop")),
                                      ErrorKind::too_many_redirects}));
    EXPECT_TRUE(jar.cookie_header({"http", "127.0.0.1", "/"})->find("last=1") != std::string::npos);

    options.follow_redirects_enabled = false;
    r = send("GET", server.url("/loop"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.status, 307);
    EXPECT_TRUE(r->head.redirects.empty());
}

struct OnlyHost : HostApproval {
    std::string allowed;
    explicit OnlyHost(std::string a) : allowed(std::move(a)) {}
    bool allows_host(std::string_view host) const override { return host == allowed; }
};

TEST_F(Http1, HostApprovalComesBeforeAnyConnection) {
    RecordingHttp server([](const HttpRequest&) {
        return Reply{"HTTP/1.1 302 Found\r\nLocation: http://localhost:1/\r\nContent-Length: 0\r\n\r\n", true};
    });
    options.host_approval = std::make_shared<OnlyHost>("127.0.0.1");
    auto r = send("GET", server.url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (EngineError{"Requests to localhost need the user's approval", ErrorKind::not_allowed}));
    options.host_approval = std::make_shared<OnlyHost>("::1");
    EXPECT_TRUE(check_host_approval(*options.host_approval, "[::1]"));
}

// A responder that answers challenges of its scheme with a fixed value and counts its calls.
struct FakeResponder : ChallengeResponder {
    bool same_connection = false;
    std::atomic<int> answers{0};
    std::optional<std::string> initial_header() const override {
        if (same_connection) return std::string("Test first");
        return std::nullopt;
    }
    workspace::auth::ChallengeAnswer respond(const workspace::auth::ChallengeRound& round) override {
        ++answers;
        for (const auto& c : round.www_authenticate)
            if (c.starts_with("Test")) return fmt::format("Test answer {}", round.uri);
        return workspace::auth::NoAnswer{};
    }
    bool needs_http1() const override { return same_connection; }
};

TEST_F(Http1, ChallengeRoundsUseTheRightConnection) {
    struct Case {
        std::string_view name;
        bool keep_alive;
        bool same_connection;
        int connections;
    };
    for (auto c : {Case{"keep-alive", true, false, 1}, Case{"closing, new connection", false, false, 2},
                   Case{"closing, same connection required", false, true, 1}}) {
        SCOPED_TRACE(c.name);
        RecordingHttp server([&](const HttpRequest& req) {
            if (req.raw.find("Authorization: Test answer") != std::string::npos) return Reply{ok_response("in"), true};
            const std::string challenge =
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\nWWW-Authenticate: "
                "Test x\r\nContent-Length: 4\r\n";
            return Reply{challenge + (c.keep_alive ? "" : "Connection: close\r\n") + "\r\nnope", !c.keep_alive};
        });
        auto responder = std::make_shared<FakeResponder>();
        responder->same_connection = c.same_connection;
        options.challenge_responder = responder;
        auto r = send("GET", server.url("/x?y"));
        EXPECT_EQ(server.connections(), c.connections);
        if (c.same_connection && !c.keep_alive) {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().message.starts_with("The server closed the connection during the NTLM handshake ("))
                << r.error().message;
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, "in");
        EXPECT_EQ(header_text(r->head.connection.request_headers, "authorization"), "Test answer /x?y");
        EXPECT_EQ(responder->answers, 1);
    }
    // The user's own Authorization is never answered, and the responder is never asked.
    RecordingHttp server([](const HttpRequest&) {
        return Reply{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Test\r\nContent-Length: 0\r\n\r\n", true};
    });
    auto responder = std::make_shared<FakeResponder>();
    options.challenge_responder = responder;
    auto r = send("GET", server.url(), {{"AUTHORIZATION", "mine"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->head.status, 401);
    EXPECT_EQ(responder->answers, 0);
}

// A 401's body is read to its end before the answer, up to 1 MiB: a body of that size leaves the
// connection ready for the answer. One longer leaves the connection unable to carry it: the
// answer is refused as closed, never sent into the rest of that body.
TEST_F(Http1, AChallengeWhoseBodyIsNotDrainedCannotBeAnsweredOnItsConnection) {
    const std::size_t limit = std::size_t{1} << 20;
    for (const std::size_t size : {limit, limit + 1, limit + (limit >> 2)}) {
        SCOPED_TRACE(size);
        const std::string long_body(size, 'x');
        RecordingHttp server([&](const HttpRequest& req) {
            if (req.raw.find("Authorization: Test answer") != std::string::npos) return Reply{ok_response("in"), true};
            return Reply{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Test x\r\nContent-Length: " +
                             std::to_string(long_body.size()) + "\r\n\r\n" + long_body,
                         false};
        });
        auto responder = std::make_shared<FakeResponder>();
        options.challenge_responder = responder;
        auto r = send("GET", server.url("/x"));
        EXPECT_EQ(responder->answers, 1);
        EXPECT_EQ(server.connections(), 1);
        if (size == limit) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->body, "in");
            EXPECT_EQ(server.requests().size(), 2u);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (EngineError{"channel closed", ErrorKind::io}));
        EXPECT_EQ(server.requests().size(), 1u) << "the answer never went out";
    }
}

TEST_F(Http1, VersionChoicesThatCannotWorkAreRefusedUpFront) {
    options.http_version = workspace::HttpVersionPref::http3;
    auto r = send("GET", "http://u:pw@127.0.0.1:1/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "HTTP/3 needs an https:// URL (QUIC is always encrypted), got 'http://u:****@127.0.0.1:1/'. Use https:// "
              "or choose HTTP/1.1 or HTTP/2.");
    // An https URL goes out over QUIC: nothing answers on UDP port 1.
    options.connect_timeout = std::chrono::milliseconds(300);
    r = send("GET", "https://127.0.0.1:1/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::connect);
    EXPECT_NE(r.error().message.find("timed out after 300ms: no reply over UDP"), std::string::npos)
        << r.error().message;

    options.challenge_responder = std::make_shared<FakeResponder>();
    r = send("GET", "http://127.0.0.1:1/");
    EXPECT_EQ(r.error().message,
              "Digest and NTLM need HTTP/1.1 or HTTP/2: choose another HTTP version in the request's settings");
    options.http_version = workspace::HttpVersionPref::http2;
    static_cast<FakeResponder&>(*options.challenge_responder).same_connection = true;
    r = send("GET", "http://127.0.0.1:1/");
    EXPECT_EQ(r.error().message, "NTLM needs HTTP/1.1: choose HTTP/1.1 or Auto in the request's settings");
}

}  // namespace
}  // namespace tavrel::engine::http

namespace tavrel::engine::http {
namespace {

struct Recorder : ExchangeObserver {
    std::vector<std::string> seen;
    void exchange_finished(const EngineRequest& request, const Result<HttpResponse>& outcome,
                           std::chrono::nanoseconds) override {
        seen.push_back(request.url + (outcome ? " ok" : " " + outcome.error().message));
    }
};

TEST_F(Http1, TheTotalTimeoutCoversTheBodyOfASendButOnlyTheHeadOfAnOpen) {
    RecordingHttp server([](const HttpRequest&) {
        return Reply{
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n", true, {}, "1\r\nb\r\n0\r\n\r\n", 800ms};
    });
    auto recorder = std::make_shared<Recorder>();
    options.exchange_observer = recorder;
    options.timeout = 300ms;
    auto r = send("GET", server.url("/slow"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Request timed out after 300ms");
    EXPECT_EQ(recorder->seen, std::vector<std::string>{server.url("/slow") + " Request timed out after 300ms"});

    EngineRequest req{"GET", server.url("/stream"), {}, nullptr, {}};
    auto open = run_task(rt, open_with_timeout(req, cache, options, nullptr));
    ASSERT_TRUE(open) << open.error().message;
    EXPECT_EQ(open->head.status, 200);
    std::string body;
    for (;;) {
        auto chunk = run_task(rt, open->body->next_chunk());
        ASSERT_TRUE(chunk) << chunk.error().message;
        if (!*chunk) break;
        body += **chunk;
    }
    EXPECT_EQ(body, "ab");
    EXPECT_EQ(recorder->seen.size(), 1u);  // the streaming open tells no observer
}

struct OpenedBody {
    std::shared_ptr<detail::Connection> conn;
    std::unique_ptr<BodyStream> body;
};

core::Task<Result<OpenedBody>> open_body(std::uint16_t port, TlsConfigCache* cache) {
    ConnectTarget t;
    t.host = "127.0.0.1";
    t.port = port;
    auto transport = co_await connect_transport(t, *cache);
    if (!transport) co_return std::unexpected(transport.error());
    auto conn = detail::make_http1_connection(std::move(transport->stream));
    auto head = build_request_head("GET", "/", HttpVersion::http11, {{"Host", "127.0.0.1"}});
    auto r = co_await conn->send(conn, std::move(*head), nullptr);
    if (!r) co_return std::unexpected(r.error());
    co_return OpenedBody{std::move(conn), std::move(r->body)};
}

core::Task<Result<bool>> append_some(BodyStream* body, std::string* out) {
    auto more = co_await body->append_to(out, 1 << 20);
    co_return more;
}

// The connection's task reads a body straight into its reader's buffer, for a reader on a strand
// of its own. A read stopped while it waits leaves the buffer as it was and the connection
// carrying nothing more.
TEST_F(Http1, AStoppedBodyReadKeepsItsBufferAndEndsTheConnection) {
    RecordingHttp server([](const HttpRequest&) {
        return Reply{
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false, {}, "1\r\nd\r\n0\r\n\r\n", 20s};
    });
    auto opened = run_task(rt, open_body(server.port(), &cache));
    ASSERT_TRUE(opened) << opened.error().message;
    std::string buffer;
    auto first = run_task(rt, append_some(opened->body.get(), &buffer));
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(buffer, "abc");

    asio::cancellation_signal stop;
    auto reading =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), append_some(opened->body.get(), &buffer),
                       asio::bind_cancellation_slot(stop.slot(), asio::use_future));
    const auto start = std::chrono::steady_clock::now();
    asio::post(rt.io(), [&stop] { stop.emit(asio::cancellation_type::terminal); });
    try {
        auto r = reading.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), cancelled_error());
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(buffer, "abc");
    EXPECT_FALSE(opened->conn->is_open());
    auto head = build_request_head("GET", "/", HttpVersion::http11, {{"Host", "127.0.0.1"}});
    auto again = run_task(rt, detail::send_on_connection(opened->conn, std::move(*head), nullptr));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), (EngineError{"channel closed", ErrorKind::io}));
}

TEST_F(Http1, StoppingASendClosesItsConnectionAtOnce) {
    core::Runtime one{1, 1};
    // The answer would take 20 s: a stop must end the send long before.
    RecordingHttp server([](const HttpRequest&) { return Reply{ok_response("late"), true, 20s}; });
    asio::cancellation_signal stop;
    EngineRequest req{"GET", server.url(), {}, nullptr, {}};
    auto fut = asio::co_spawn(::tavrel::core::runtime::fresh_strand(one.io()),
                              http_send(req, cache, one.blocking(), options, nullptr),
                              asio::bind_cancellation_slot(stop.slot(), asio::use_future));
    // The stop comes once the request is in and the send waits for the answer.
    ASSERT_TRUE(server.wait_for_requests(1, 10s));
    ASSERT_EQ(server.requests().size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    asio::post(one.io(), [&stop] { stop.emit(asio::cancellation_type::terminal); });
    try {
        auto r = fut.get();
        EXPECT_FALSE(r);  // the cancelled read comes back as an error value
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);  // or the frame's own cancellation check
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace tavrel::engine::http

namespace tavrel::engine::http {
namespace {

using namespace std::chrono_literals;
using testing::run_task;

tcp::endpoint ep(const char* ip, std::uint16_t port) { return {asio::ip::make_address(ip), port}; }

// A lookup that answers at once with a fixed outcome, and records what it was asked.
struct FixedLookup {
    error_code ec;
    std::vector<tcp::endpoint> found;
    std::shared_ptr<std::vector<std::string>> asked = std::make_shared<std::vector<std::string>>();
    HostLookup lookup() const {
        return [*this](const asio::any_io_executor&, const std::string& host, std::uint16_t port, LookupDone done) {
            asked->push_back(fmt::format("{}:{}", host, port));
            done(ec, found);
        };
    }
};

TEST(HostResolution, LiteralsNeedNoLookupAndNamesKeepTheirMessagesAndFamilyOrder) {
    core::Runtime rt{1, 1};
    const std::vector<tcp::endpoint> v6_v6_v4{ep("2001:db8::1", 443), ep("2001:db8::2", 443), ep("192.0.2.1", 443)};
    struct Case {
        std::string host;
        FixedLookup lookup;
        std::chrono::milliseconds timeout;
        std::variant<std::vector<tcp::endpoint>, EngineError> expected;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases{
        {"[::1]", {}, 0ms, std::vector{ep("::1", 443)}, {}},
        {"[[::1]]", {}, 0ms, std::vector{ep("::1", 443)}, {}},
        {"127.0.0.1", {}, 0ms, std::vector{ep("127.0.0.1", 443)}, {}},
        {"[svc.test]", {{}, v6_v6_v4}, 1s, std::vector{v6_v6_v4[0], v6_v6_v4[2], v6_v6_v4[1]}, {"svc.test:443"}},
        {"svc.test",
         {asio::error::host_not_found, {}},
         1s,
         EngineError{"Could not resolve host 'svc.test': " + error_code(asio::error::host_not_found).message(),
                     ErrorKind::dns},
         {"svc.test:443"}},
        {"svc.test", {}, 1s, EngineError{"Host 'svc.test' has no addresses", ErrorKind::dns}, {"svc.test:443"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        auto got = run_task(rt, resolve_addresses(c.host, 443, c.timeout, c.lookup.lookup()));
        if (const auto* want = std::get_if<std::vector<tcp::endpoint>>(&c.expected)) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, *want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), std::get<EngineError>(c.expected));
        }
        EXPECT_EQ(*c.lookup.asked, c.asked);
    }
}

TEST(HostResolution, TheTimeLimitHoldsWhileTheLookupIsStillUnderWay) {
    core::Runtime rt{1, 1};
    // A lookup that answers only when the test lets it, like a resolver stuck on a silent server.
    std::mutex mu;
    std::optional<LookupDone> pending;
    HostLookup stuck = [&](const asio::any_io_executor&, const std::string&, std::uint16_t, LookupDone done) {
        std::lock_guard lock(mu);
        pending = std::move(done);
    };
    auto release = [&] {
        std::lock_guard lock(mu);
        if (pending) (*pending)(error_code{}, {ep("192.0.2.1", 80)});
        pending.reset();
    };
    auto fut = asio::co_spawn(core::runtime::fresh_strand(rt.io()), resolve_addresses("stuck.test", 80, 200ms, stuck),
                              asio::use_future);
    // Only a guard against a hang: the answer is due after 200 ms.
    const bool answered = fut.wait_for(20s) == std::future_status::ready;
    release();
    ASSERT_TRUE(answered) << "the lookup's time limit did not end the wait";
    auto got = fut.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), (EngineError{"DNS lookup for 'stuck.test' timed out after 200ms", ErrorKind::timeout}));
}

}  // namespace
}  // namespace tavrel::engine::http
