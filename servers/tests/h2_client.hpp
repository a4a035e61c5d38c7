#pragma once
// A bare HTTP/2 client over a blocking loopback socket for the tests that watch a connection's
// frames: it sends the preface, its settings and GET requests (header blocks from the static
// table), acknowledges the server's settings, and reads frames until the server closes.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::servers::testing {

struct H2Frame {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t stream = 0;
    std::string payload;
};

inline constexpr std::uint8_t h2_data = 0, h2_headers = 1, h2_settings = 4, h2_goaway = 7;

class H2Client {
public:
    explicit H2Client(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return;
        timeval wait{20, 0};  // a hang fails the test instead of stalling it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        send_raw("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
        send_frame(h2_settings, 0, 0, {});
    }
    H2Client(const H2Client&) = delete;
    H2Client& operator=(const H2Client&) = delete;
    ~H2Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    // GET `path` (up to 127 bytes) on the stream `id`, with no body.
    void get(std::uint32_t id, std::string_view path) {
        std::string block = "\x82\x86";  // :method GET, :scheme http
        block += '\x44';                 // :path, literal value
        block += static_cast<char>(path.size());
        block += path;
        block += "\x41\x04mock";                 // :authority mock
        send_frame(h2_headers, 0x5, id, block);  // END_STREAM | END_HEADERS
    }

    // The next frame, or none once the server closed the connection (or nothing came in 20 s:
    // then `timed_out`). The server's settings are acknowledged on the way.
    std::optional<H2Frame> next() {
        std::string head;
        if (!read_exactly(9, head)) return std::nullopt;
        H2Frame f;
        const auto b = [&head](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])); };
        const auto length = (b(0) << 16) | (b(1) << 8) | b(2);
        f.type = static_cast<std::uint8_t>(b(3));
        f.flags = static_cast<std::uint8_t>(b(4));
        f.stream = ((b(5) << 24) | (b(6) << 16) | (b(7) << 8) | b(8)) & 0x7fffffffu;
        if (!read_exactly(length, f.payload)) return std::nullopt;
        if (f.type == h2_settings && !(f.flags & 0x1)) send_frame(h2_settings, 0x1, 0, {});
        return f;
    }
    bool timed_out() const { return timed_out_; }

private:
    void send_raw(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    void send_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
        std::string f;
        const auto n = payload.size();
        f += static_cast<char>((n >> 16) & 0xff);
        f += static_cast<char>((n >> 8) & 0xff);
        f += static_cast<char>(n & 0xff);
        f += static_cast<char>(type);
        f += static_cast<char>(flags);
        for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>((stream >> shift) & 0xff);
        f += payload;
        send_raw(f);
    }
    bool read_exactly(std::size_t n, std::string& out) {
        out.clear();
        while (out.size() < n) {
            char buf[16384];
            const auto want = std::min(sizeof buf, n - out.size());
            const auto got = ::recv(fd_, buf, want, 0);
            if (got <= 0) {
                timed_out_ = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
                return false;
            }
            out.append(buf, static_cast<std::size_t>(got));
        }
        return true;
    }
    int fd_ = -1;
    bool timed_out_ = false;
};

}  // namespace tavrel::servers::testing
