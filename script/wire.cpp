#include "script/wire.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavrel::script::wire {

namespace {

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const auto w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool read_all(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const auto r = ::read(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

constexpr std::size_t first_read_bytes = std::size_t{1} << 20;

void put_u32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

}  // namespace

namespace {

// The bytes of a frame; none when it would be longer than a frame may be.
std::optional<std::string> frame_bytes(Type type, const std::vector<Part>& parts) {
    std::string buf;
    std::size_t size = 5;
    for (const auto& p : parts) size += 1 + (p ? 4 + p->size() : 0);
    if (size - 4 > max_frame_bytes) return std::nullopt;
    buf.reserve(size);
    put_u32(buf, static_cast<std::uint32_t>(size - 4));
    buf.push_back(static_cast<char>(type));
    for (const auto& p : parts) {
        buf.push_back(p ? 1 : 0);
        if (!p) continue;
        put_u32(buf, static_cast<std::uint32_t>(p->size()));
        buf.append(*p);
    }
    return buf;
}

constexpr auto write_slice = std::chrono::milliseconds(10);

}  // namespace

bool write_frame(int fd, Type type, const std::vector<Part>& parts) {
    const auto buf = frame_bytes(type, parts);
    return buf && write_all(fd, buf->data(), buf->size());
}

bool write_frame(int fd, Type type, const std::vector<Part>& parts, const std::function<bool()>& give_up) {
    const auto buf = frame_bytes(type, parts);
    if (!buf) return false;
    const char* p = buf->data();
    std::size_t n = buf->size();
    while (n > 0) {
        const auto w = ::send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w >= 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // The peer takes nothing for now: wait for room, asking whether to go on.
        pollfd pf{fd, POLLOUT, 0};
        const int r = ::poll(&pf, 1, static_cast<int>(write_slice.count()));
        if (r < 0 && errno != EINTR) return false;
        if (r == 0 && give_up()) return false;
    }
    return true;
}

std::expected<Frame, std::string> read_frame(int fd, std::uint32_t max_bytes) {
    std::uint32_t len = 0;
    if (!read_all(fd, reinterpret_cast<char*>(&len), 4)) return std::unexpected("the peer closed the connection");
    if (len == 0) return std::unexpected("an empty frame");
    if (len > max_bytes)
        return std::unexpected(std::string(frame_too_long_start) + std::to_string(len) + " bytes, more than the " +
                               std::to_string(max_bytes) + " allowed");
    // The buffer at most doubles ahead of what arrived, so a length that its bytes never follow
    // costs no more than the first step.
    std::string buf;
    while (buf.size() < len) {
        const std::size_t have = buf.size();
        const std::size_t step = std::min<std::size_t>(len - have, std::max(have, first_read_bytes));
        buf.resize(have + step);
        if (!read_all(fd, buf.data() + have, step)) return std::unexpected("the peer closed the connection");
    }
    Frame f;
    f.type = static_cast<Type>(buf[0]);
    std::size_t at = 1;
    while (at < buf.size()) {
        const bool present = buf[at++] != 0;
        if (!present) {
            f.parts.emplace_back();
            continue;
        }
        if (buf.size() - at < 4) return std::unexpected("a cut frame");
        std::uint32_t n = 0;
        std::memcpy(&n, buf.data() + at, 4);
        at += 4;
        if (buf.size() - at < n) return std::unexpected("a cut frame");
        f.parts.emplace_back(buf.substr(at, n));
        at += n;
    }
    return f;
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (r < 0 && errno == EINTR) continue;
        return r != 0;  // readable, hung up or failed: the read that follows tells which
    }
}

}  // namespace tavrel::script::wire
