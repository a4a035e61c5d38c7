#pragma once
// Internal to the HTTP client: one HTTP/1.1 or HTTP/2 client connection over a connected
// transport. A connection sends a request head with its body and gives back the response head and
// a body stream; the body stream shares the connection, so the connection closes once the
// exchange, its challenge round and the body stream have all let go of it. Each connection is
// driven by a task of its own on its socket's strand, held through a TaskGuard that its last
// holder releases.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/task.hpp"
#include "engine/http/request.hpp"
#include "engine/http/response.hpp"
#include "engine/http/transport.hpp"

namespace tavrel::engine::http::detail {

struct ConnResponse {
    RawResponseHead head;
    std::unique_ptr<BodyStream> body;
};

// A request head as an HTTP/1.1 connection writes it (the request line, the header lines with
// title-cased names, the blank line), written out once for a request sent many times unchanged.
struct Http1Head {
    std::string bytes;
    bool head_method = false;  // a HEAD request: its answer carries no body
};
Http1Head http1_head(const RequestHead& head);

class Connection {
public:
    virtual ~Connection() = default;
    // Sends one request and waits for its final response head (1xx answers are skipped). On
    // HTTP/1.1 the body of an earlier response must have been read to its end first.
    virtual core::Task<Result<ConnResponse>> send(std::shared_ptr<Connection> self, RequestHead head,
                                                  SharedBytes body) = 0;
    // The same with the head written out already (`http1_head`); the caller keeps `*head` until
    // the call ends. Only an HTTP/1.1 connection takes one.
    virtual core::Task<Result<ConnResponse>> send_written(std::shared_ptr<Connection> self, const Http1Head* head,
                                                          SharedBytes body);
    // False once the connection can carry no further request.
    virtual bool is_open() const = 0;
    // Whether an idle connection can take a request now: open, and not closed by the server
    // meanwhile (looked at without waiting).
    virtual bool ready() { return is_open(); }
};

// Limits of the client connections.
inline constexpr std::size_t max_response_fields = 1000;
inline constexpr std::size_t max_response_head_bytes = 409600;

// Maps the fresh pages of [p, p + n) in one call rather than one fault per page, which is most of
// the cost of reading a large body into new memory. Only a hint: failures are ignored, and so are
// ranges of a few pages.
inline void prefault(char* p, std::size_t n) {
#ifdef MADV_POPULATE_WRITE
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(p) + n;
    if (n >= 4 * page) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)p, (void)n;
#endif
}

// Moves the whole pages of the `n` bytes at `from` to the same offsets at `to` instead of copying
// them, and copies the rest: the pages change hands, so no byte of them is copied, no fresh page is
// faulted in for them and unmapping the old buffer frees none, while the old range stays mapped
// and reads as zeros. Both ranges must start at the same offset in a page and lie inside
// buffers of their own; false, with nothing moved or copied, when they do not, when the bytes are
// only a few pages, or when the kernel refuses.
inline bool move_pages(const char* from, char* to, std::size_t n) {
#ifdef MREMAP_DONTUNMAP
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto f = reinterpret_cast<std::uintptr_t>(from), t = reinterpret_cast<std::uintptr_t>(to);
    const auto head = (page - f % page) % page;
    if (f % page != t % page || n < head + 64 * page) return false;
    const auto whole = (n - head) / page * page;
    if (::mremap(const_cast<char*>(from) + head, whole, whole, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP,
                 to + head) == MAP_FAILED)
        return false;
    std::memcpy(to, from, head);
    std::memcpy(to + head + whole, from + head + whole, n - head - whole);
    return true;
#else
    (void)from, (void)to, (void)n;
    return false;
#endif
}

// Makes room in a body buffer for `more` bytes beyond its size, growing its capacity geometrically
// but not past the `keep` bytes the body's limit leaves room for (SIZE_MAX: no limit), unless
// `more` asks for that; `keep` is the room left to the whole body, never a step's, or the buffer
// would grow by a step's room at a time. A buffer of several megabytes is asked for in huge pages
// before the bytes so far are moved in, and it grows four times at a step instead of two:
// faulting a large body in 4 KiB pages, and each larger buffer again as it grows, cost more than
// receiving it. The huge pages are only a hint to the kernel, which may map small pages all the
// same; pages past the bytes received stay unmapped either way. The bytes so far change buffers
// as whole pages where they can (`move_pages`), so a growing body is faulted in and unmapped
// once, not once for each buffer it passes through; the rest is copied.
inline void reserve_body(std::string& out, std::size_t more, std::size_t keep) {
    const auto room = out.capacity() - out.size();
    if (room >= more) return;
    const auto need = out.size() + more;
    const auto most = out.size() + std::min(keep, out.max_size() - out.size());
    constexpr std::size_t huge = std::size_t{2} << 20;
    const auto grown = out.capacity() < 4 * huge ? 2 * out.capacity() : 4 * out.capacity();
    const auto cap = std::max(need, std::min(grown, most));
    std::string next;
    next.reserve(cap);  // a string without bytes takes the capacity asked for, not twice its old one
#ifdef MADV_HUGEPAGE
    if (cap >= 4 * huge) {
        // Only the whole huge pages inside the buffer: the memory around it is not this buffer's.
        const auto skip = (huge - reinterpret_cast<std::uintptr_t>(next.data()) % huge) % huge;
        const auto whole = (cap - skip) / huge * huge;
        if (cap > skip && whole > 0) ::madvise(next.data() + skip, whole, MADV_HUGEPAGE);
    }
#endif
    next.resize_and_overwrite(out.size(), [&out](char* p, std::size_t n) {
        if (!move_pages(out.data(), p, n)) {
            prefault(p, n);  // the pages the bytes so far are copied into, in one call
            std::memcpy(p, out.data(), n);
        }
        return n;
    });
    out.swap(next);
}

// One full-duplex HTTP/2 stream (gRPC): the request body is fed in pieces while the response is
// read, and the response's trailers are kept. Every member runs on one strand, the one the
// reading and the feeding tasks of the stream share; `feed` and `flush` may run while a read
// waits.
class DuplexStream {
public:
    virtual ~DuplexStream() = default;
    // The final response head; the body follows through `next_chunk`.
    virtual core::Task<Result<RawResponseHead>> head() = 0;
    // A chunk, or none at the end of the body, or the connection's error.
    virtual core::Task<Result<std::optional<std::string>>> next_chunk() = 0;
    // The trailer fields, once the body ended: none when no trailers frame came, empty when one
    // came with no fields.
    virtual std::optional<Headers> trailers() const = 0;
    // Queues request bytes (none: the end of the request body) and waits until the stream's
    // flow-control window has let them all out (the end is queued without a wait).
    virtual core::Task<Result<void>> feed(std::optional<SharedBytes> chunk) = 0;
};

// Opens a stream on an HTTP/2 connection (one from `http2_handshake`) for a request whose body is
// fed later. An HTTP/1.1 connection refuses with an io error.
Result<std::unique_ptr<DuplexStream>> open_duplex_stream(std::shared_ptr<Connection> conn, RequestHead head);

// `host` names the server in a TLS failure that surfaces after the handshake (a TLS 1.3 server
// refusing the client certificate sends its alert with its first answer).
std::shared_ptr<Connection> make_http1_connection(std::unique_ptr<TransportStream> stream, std::string host = {});
// Starts the HTTP/2 connection's task, which sends the preface and settings first; receive
// windows start at 65,535 bytes and grow with the measured bandwidth-delay product.
core::Task<Result<std::shared_ptr<Connection>>> http2_handshake(std::unique_ptr<TransportStream> stream,
                                                                std::string host = {});

// The header block of an HTTP/2 request: ":method", then ":scheme", ":authority" and ":path" from
// the absolute target, then the rows with lower-case names.
Headers http2_request_fields(const RequestHead& head);
// The failure of an HTTP/2 stream the server reset with `code`.
EngineError http2_stream_error(std::uint32_t code);

// A response body read within a size limit: every chunk counts whole in `received`; the chunk
// that crosses the limit is cut there, `truncated` is set and nothing more is read. The buffer
// grows as chunks arrive.
struct LimitedBody {
    std::string bytes;
    std::uint64_t received = 0;
    bool truncated = false;
};
core::Task<Result<LimitedBody>> read_limited_body(BodyStream* body, std::uint64_t limit);

// "connection closed before message completed" anywhere in the text becomes "Server closed the
// connection without sending a response" (io); every other error passes unchanged.
EngineError exchange_error(EngineError described);

// One more request over a connection that is already held (the answer of a challenge round): the
// response head with its body, or the connection's error, "channel closed" once it has ended.
inline core::Task<Result<ConnResponse>> send_on_connection(std::shared_ptr<Connection> conn, RequestHead head,
                                                           SharedBytes body) {
    Connection& c = *conn;
    return c.send(std::move(conn), std::move(head), std::move(body));
}

}  // namespace tavrel::engine::http::detail
