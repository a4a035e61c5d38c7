// The HTTP/2 client against a scripted peer on 127.0.0.1 that speaks raw frames (prior knowledge,
// no TLS): once the request's HEADERS is in, it sends its SETTINGS and the frames of the case,
// then holds the connection until the client goes. What the client refuses is named as its own
// refusal, with nghttp2's reason and the HTTP/2 error code; what the server resets stays the
// server's.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "engine/http/connection.hpp"
#include "engine/http/send.hpp"
#include "engine/http/transport.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/tests/http/test_peers.hpp"

namespace tavrel::engine::http {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// One frame: its 9-byte header (length, type, flags, stream) and the payload.
std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    const auto n = payload.size();
    std::string out{static_cast<char>(n >> 16),      static_cast<char>(n >> 8),      static_cast<char>(n),
                    static_cast<char>(type),         static_cast<char>(flags),       static_cast<char>(stream >> 24),
                    static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)};
    return out.append(payload);
}

// Serves one connection: reads the preface and frames up to the first HEADERS, writes SETTINGS,
// the acknowledgement of the client's and `script`, then reads until the client closes. With
// `hang_up` it ends its side of the connection right after the script (the client reads the end
// of the stream, not a reset).
class RawH2Peer {
public:
    explicit RawH2Peer(std::string script, bool hang_up = false) : script_(std::move(script)), hang_up_(hang_up) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "the peer could not listen";
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawH2Peer() {
        ::shutdown(listen_, SHUT_RDWR);
        if (const int c = conn_.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        conn_ = c;
        std::string in;
        char buf[16384];
        auto more = [&] {
            const auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, static_cast<std::size_t>(n));
            return true;
        };
        // The preface, then frames until a HEADERS.
        std::size_t at = 24;
        bool headers = false;
        while (!headers) {
            while (in.size() < at + 9)
                if (!more()) return finish(c);
            const std::size_t len = (std::size_t{static_cast<unsigned char>(in[at])} << 16) |
                                    (std::size_t{static_cast<unsigned char>(in[at + 1])} << 8) |
                                    static_cast<unsigned char>(in[at + 2]);
            headers = in[at + 3] == 1;
            while (in.size() < at + 9 + len)
                if (!more()) return finish(c);
            at += 9 + len;
        }
        const std::string out = h2_frame(4, 0, 0, "") + h2_frame(4, 1, 0, "") + script_;
        if (::send(c, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return finish(c);
        if (hang_up_) ::shutdown(c, SHUT_WR);
        while (more()) in.clear();
        finish(c);
    }
    void finish(int c) {
        conn_ = -1;
        ::close(c);
    }

    std::string script_;
    bool hang_up_ = false;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> conn_{-1};
    std::thread thread_;
};

TEST(Http2Peer, FramesTheClientRefusesAreNamedWithTheirCode) {
    core::Runtime rt{2, 2};
    TlsConfigCache cache;
    ClientOptions options;
    options.http_version = workspace::HttpVersionPref::http2;
    options.timeout = 30s;  // a refusal that is not noticed would wait for it
    const std::string status_200 = "\x88";
    struct Case {
        std::string_view name;
        std::string script;
        std::string message;
    };
    const Case cases[] = {
        {"DATA on stream 0", h2_frame(0, 0, 0, "x"),
         "http2 error: connection error detected: DATA: stream_id == 0 (PROTOCOL_ERROR)"},
        {"a frame past the frame size", h2_frame(0, 0, 1, std::string(16385, 'x')),
         "http2 error: connection error detected: too large frame size (FRAME_SIZE_ERROR)"},
        {"a header block that cannot be decoded", h2_frame(1, 4, 1, std::string("\x80", 1)),
         "http2 error: connection error detected: COMPRESSION_ERROR"},
        {"a window update of zero", h2_frame(8, 0, 0, std::string(4, '\0')),
         "http2 error: connection error detected: WINDOW_UPDATE: window_size_increment == 0 (PROTOCOL_ERROR)"},
        {"a header name in capitals", h2_frame(1, 4, 1, status_200 + std::string("\x00\x05X-Bad\x01v", 9)),
         "http2 error: stream error detected: Invalid HTTP header field was received (PROTOCOL_ERROR)"},
        // The server's own reset is the server's.
        {"a reset by the server", h2_frame(3, 0, 1, std::string("\0\0\0\x01", 4)),
         "http2 error: stream error received: PROTOCOL_ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawH2Peer peer(c.script);
        EngineRequest req{"GET", peer.url(), {}, nullptr, {}};
        auto r = run_task(rt, http_send(std::move(req), cache, rt.blocking(), options, nullptr));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().kind, ErrorKind::io);
    }
}

// A server that ends the connection before the response is whole: with no head at all the send
// says the server closed it without answering; in the middle of the body it is the HTTP/2
// connection's own end that the user reads.
TEST(Http2Peer, AServerThatHangsUpIsNamedAsTheClientConnectionWordsIt) {
    core::Runtime rt{2, 2};
    TlsConfigCache cache;
    ClientOptions options;
    options.http_version = workspace::HttpVersionPref::http2;
    options.timeout = 30s;  // an end that is not noticed would wait for it
    struct Case {
        std::string_view name;
        std::string script;
        std::string message;
    };
    const Case cases[] = {
        {"before the head", "", "Server closed the connection without sending a response"},
        {"in the middle of the body", h2_frame(1, 4, 1, "\x88") + h2_frame(0, 0, 1, "part"),
         "http2 error: connection closed before message completed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawH2Peer peer(c.script, true);
        EngineRequest req{"GET", peer.url(), {}, nullptr, {}};
        auto r = run_task(rt, http_send(std::move(req), cache, rt.blocking(), options, nullptr));
        ASSERT_FALSE(r) << r->head.status;
        EXPECT_EQ(r.error(), (EngineError{c.message, ErrorKind::io}));
    }
}

// A head is held to the header list size the client announces (409,600 bytes, each field its
// name, value and 32), counted as decoded: a header block of one-byte references to a 4,000-byte
// entry of the dynamic table cannot make it hold many megabytes.
TEST(Http2Peer, AHeadPastTheHeaderListSizeIsRefused) {
    core::Runtime rt{2, 2};
    TlsConfigCache cache;
    ClientOptions options;
    options.http_version = workspace::HttpVersionPref::http2;
    options.timeout = 30s;
    // ":status: 200", then "x-big" with 4,000 bytes (name and value 4,005 bytes) added to the table.
    const std::string entry = std::string("\x88\x40\x05x-big\x7f\xa1\x1e", 11) + std::string(4000, 'v');
    const std::size_t field = 5 + 4000 + 32, status = 7 + 3 + 32;
    struct Case {
        std::string_view name;
        std::size_t references;  // to the entry, after it
        bool refused;
    };
    const std::size_t fit = (detail::max_response_head_bytes - status) / field - 1;  // with the entry itself
    const Case cases[] = {
        {"up to the size", fit, false},
        {"one field past it", fit + 1, true},
        {"megabytes", 12000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawH2Peer peer(h2_frame(1, 4 | 1, 1, entry + std::string(c.references, '\xbe')));
        EngineRequest req{"GET", peer.url(), {}, nullptr, {}};
        auto r = run_task(rt, http_send(std::move(req), cache, rt.blocking(), options, nullptr));
        if (!c.refused) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->head.headers.size(), c.references + 1);
        } else {
            ASSERT_FALSE(r) << r->head.headers.size() << " header rows";
            EXPECT_EQ(r.error(), (EngineError{"http2 error: response headers are too large (the limit is 409600 bytes)",
                                              ErrorKind::io}));
        }
    }
}

// An integer of HPACK with an `n`-bit prefix, the bits above it from `flags`.
std::string hpack_int(std::size_t v, int n, std::uint8_t flags) {
    const std::size_t max = (std::size_t{1} << n) - 1;
    if (v < max) return std::string(1, static_cast<char>(flags | v));
    std::string out(1, static_cast<char>(flags | max));
    for (v -= max; v >= 128; v >>= 7) out.push_back(static_cast<char>(0x80 | (v & 0x7f)));
    out.push_back(static_cast<char>(v));
    return out;
}

// The trailers of a duplex stream (gRPC) and those of a plain response, which are dropped, are
// held to the head's header list size, counted as decoded: a 4,000-byte entry of the dynamic
// table, `references` to it and a literal field that makes up the size named. A stream whose
// trailers pass it fails naming the bound, after the body that came before them.
TEST(Http2Peer, TrailersPastTheHeaderListSizeAreRefused) {
    core::Runtime rt{2, 2};
    TlsConfigCache cache;
    constexpr std::size_t limit = detail::max_response_head_bytes;
    const std::string entry = std::string("\x40\x05x-big", 7) + hpack_int(4000, 7, 0) + std::string(4000, 'v');
    const std::size_t field = 5 + 4000 + 32, fill_name = 6 + 32;
    const std::string too_large = "http2 error: response trailers are too large (the limit is 409600 bytes)";
    struct Case {
        std::string_view name;
        std::size_t references;
        std::size_t size;  // of the whole list
        bool refused;
    };
    const Case cases[] = {
        {"the size", 100, limit, false},
        {"one byte past it", 100, limit + 1, true},
        {"megabytes", 12000, 12001 * field + fill_name, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t fill = c.size - (c.references + 1) * field - fill_name;
        const std::string trailers = entry + std::string(c.references, '\xbe') + std::string("\x00\x06x-fill", 8) +
                                     hpack_int(fill, 7, 0) + std::string(fill, 'f');
        ASSERT_LE(trailers.size(), 16384u);
        // The head, a piece of body, then the trailers, which end the stream.
        const std::string script =
            h2_frame(1, 4, 1, "\x88") + h2_frame(0, 0, 1, "body") + h2_frame(1, 4 | 1, 1, trailers);
        {
            SCOPED_TRACE("a plain response");
            RawH2Peer peer(script);
            ClientOptions options;
            options.http_version = workspace::HttpVersionPref::http2;
            options.timeout = 30s;
            EngineRequest req{"GET", peer.url(), {}, nullptr, {}};
            auto r = run_task(rt, http_send(std::move(req), cache, rt.blocking(), options, nullptr));
            if (!c.refused) {
                ASSERT_TRUE(r) << r.error().message;
                EXPECT_EQ(r->body, "body");
            } else {
                ASSERT_FALSE(r) << r->body;
                EXPECT_EQ(r.error(), (EngineError{too_large, ErrorKind::io}));
            }
        }
        SCOPED_TRACE("a duplex stream");
        RawH2Peer peer(script);
        struct Read {
            std::string body;
            Result<void> end;
            Headers trailers;
        };
        auto read = [&]() -> core::Task<Result<Read>> {
            ConnectTarget target;
            target.host = "127.0.0.1";
            target.port = peer.port();
            auto transport = co_await connect_transport(std::move(target), cache);
            if (!transport) co_return std::unexpected(transport.error());
            auto conn = co_await detail::http2_handshake(std::move(transport->stream), "127.0.0.1");
            if (!conn) co_return std::unexpected(conn.error());
            auto stream = detail::open_duplex_stream(*conn, RequestHead{"POST", peer.url(), HttpVersion::http2, {}});
            if (!stream) co_return std::unexpected(stream.error());
            if (auto fed = co_await (*stream)->feed(std::nullopt); !fed) co_return std::unexpected(fed.error());
            auto head = co_await (*stream)->head();
            if (!head) co_return std::unexpected(head.error());
            Read out;
            for (;;) {
                auto chunk = co_await (*stream)->next_chunk();
                if (!chunk) {
                    out.end = std::unexpected(chunk.error());
                    break;
                }
                if (!*chunk) break;
                out.body += **chunk;
            }
            out.trailers = (*stream)->trailers().value_or(Headers{});
            co_return out;
        };
        auto r = run_task(rt, read());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, "body");
        if (!c.refused) {
            ASSERT_TRUE(r->end) << r->end.error().message;
            ASSERT_EQ(r->trailers.size(), c.references + 2);
            EXPECT_EQ(r->trailers.front(), (Header{"x-big", std::string(4000, 'v')}));
            EXPECT_EQ(r->trailers.back(), (Header{"x-fill", std::string(fill, 'f')}));
        } else {
            ASSERT_FALSE(r->end) << r->trailers.size() << " trailer rows";
            EXPECT_EQ(r->end.error(), (EngineError{too_large, ErrorKind::io}));
        }
    }
}

}  // namespace
}  // namespace tavrel::engine::http
