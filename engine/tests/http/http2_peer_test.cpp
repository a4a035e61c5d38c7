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
// the acknowledgement of the client's and `script`, then reads until the client closes.
class RawH2Peer {
public:
    explicit RawH2Peer(std::string script) : script_(std::move(script)) {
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
        while (more()) in.clear();
        finish(c);
    }
    void finish(int c) {
        conn_ = -1;
        ::close(c);
    }

    std::string script_;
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

}  // namespace
}  // namespace tavrel::engine::http
