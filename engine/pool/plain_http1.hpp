#pragma once
// The load pool's own HTTP/1.1 connection over plain TCP. A load run sends the same few requests
// over and over on connections that one request holds at a time, so this connection is driven by
// the request itself, on whatever thread runs it: no task of its own, no strand, no hand-over
// between frames. Its read buffer and its parser live as long as the connection; an answer's head
// fields are kept in rows reused from one answer to the next, and its body is counted as it is
// parsed in that buffer, never copied unless the request keeps some of it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "core/task.hpp"
#include "engine/http/connection.hpp"
#include "engine/http/error.hpp"
#include "engine/http/request.hpp"

namespace tavrel::engine::http {
class TransportStream;
}

namespace tavrel::engine::pool {

class ResponseFeed;

class PlainHttp1 {
public:
    // `stream` is a plain TCP stream (no TLS).
    explicit PlainHttp1(std::unique_ptr<http::TransportStream> stream);
    ~PlainHttp1();
    PlainHttp1(const PlainHttp1&) = delete;
    PlainHttp1& operator=(const PlainHttp1&) = delete;

    // Writes `head` and `body` and reads the final answer's head (1xx answers are skipped). The
    // body bytes parsed from then on are counted, and the first `keep` of them appended to `*kept`
    // when it is given; `*kept` must outlive the body's reading.
    core::Task<http::Result<void>> send(const http::detail::Http1Head& head, const http::SharedBytes& body,
                                        std::string* kept, std::size_t keep);
    // Reads the answer's body to its end.
    core::Task<http::Result<void>> finish_body();
    // The same without waiting when the whole body was already parsed (the usual case for a small
    // answer, which comes with its head); none when it has yet to be read.
    std::optional<http::Result<void>> body_finished();

    std::uint16_t status() const { return status_; }
    // The reason phrase when it is not the status's standard one.
    const std::optional<std::string>& reason() const { return reason_; }
    const http::Headers& headers() const { return headers_; }
    // The body bytes of the current answer parsed so far.
    std::uint64_t body_bytes() const { return body_bytes_; }

    // False once the connection can carry no further request.
    bool is_open() const { return open_; }
    // Whether an idle connection can take a request now: open, nothing left unread from the last
    // answer, and not closed by the server meanwhile (looked at without waiting).
    bool ready();

    class Parser;

private:
    // The buffer's room for the next read (its bytes moved to the front, or the buffer grown, when
    // the room left is small), and the accounting of a read into it: `eof` set at the end of the
    // stream; an error, or none. A read awaited in the reading frame itself costs no frame.
    boost::asio::mutable_buffer read_room_left();
    std::optional<http::EngineError> took(boost::system::error_code ec, std::size_t n, bool in_head, bool& eof);
    // The answer's body is read: nothing is kept any more, and the connection stays open only when
    // the answer lets it.
    void end_body();
    // Feeds what is buffered to the parser; why the answer is refused, or none.
    std::optional<http::EngineError> feed();
    // Reads `head` (a whole head, its blank line included) in place into the answer's rows when it
    // has the plain form (pool::read_plain_head). False: the head is left to Beast's parser, which
    // also judges anything malformed.
    bool read_plain_head(std::string_view head);
    // The body bytes of an answer read in place that are buffered now, taken.
    void take_plain_body();
    // Whether the current answer is read to its end, and whether it lets the connection stay open.
    bool answer_done() const;
    bool answer_keeps_alive() const;

    std::unique_ptr<http::TransportStream> stream_;
    std::unique_ptr<Parser> parser_;
    std::vector<char> buf_;
    std::size_t begin_ = 0, end_ = 0;  // the bytes read and not yet parsed
    std::string joined_;               // a head with a small body, written in one piece
    http::Headers headers_;
    std::size_t fields_ = 0;  // rows of `headers_` filled for the current answer
    std::optional<std::string> reason_;
    std::string* kept_ = nullptr;
    std::size_t keep_ = 0;
    std::uint64_t body_bytes_ = 0;
    std::uint16_t status_ = 0;
    bool open_ = true;
    // The socket is non-blocking: a send writes what its buffer takes without waiting.
    bool direct_writes_ = false;
    // The current answer's head was read in place: its body is the next `body_left_` bytes.
    bool plain_ = false;
    bool plain_keep_alive_ = false;
    std::uint64_t body_left_ = 0;

    friend class ResponseFeed;
};

}  // namespace tavrel::engine::pool
