#pragma once
// The HTTP/1.1 peer the tests start in their own process on 127.0.0.1: it keeps every request it
// reads (head, headers, body by Content-Length or chunked, the bytes as they came) and answers
// each with what the test's handler gives, byte for byte: an answer, nothing at all, an answer
// in two parts, a connection held open. A test waits for a request as an event
// (`wait_for_requests`), never by sleeping. Each connection is served on a thread of its own and
// may carry many requests; stopping the peer ends every connection at once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/form.hpp"

namespace tavrel::testsupport {

struct HttpRequest {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent, values trimmed
    std::string body;                                          // the content, chunked framing undone
    std::string head;                                          // the request line and headers, no blank line
    std::string raw;                                           // every byte this request took, as it came
    int connection = 0;                                        // which connection, counted from 0 as accepted
    int index = 0;                                             // which request on that connection, from 0

    // The value of the first header of that name (ASCII case-insensitive), or none.
    const std::string* header(std::string_view name) const;
    // The target without its query.
    std::string path() const;
    // The parts of a multipart body as (part head, part content), boundaries left out: two
    // clients that send the same form differ only in their boundaries.
    std::vector<std::pair<std::string, std::string>> multipart_parts() const;
    // The target's query read as form fields; none when it is malformed.
    std::optional<FormFields> query() const;
    // The body read as form fields (whatever the Content-Type says); none when it is malformed.
    std::optional<FormFields> form() const;
};

// What the peer does with one request.
struct HttpReply {
    HttpReply(std::string bytes = {}, bool close = false, std::chrono::milliseconds delay = {}, std::string tail = {},
              std::chrono::milliseconds tail_delay = {})
        : bytes(std::move(bytes)), close(close), delay(delay), tail(std::move(tail)), tail_delay(tail_delay) {}

    std::string bytes;                   // written as they are; empty and not held: the connection just ends
    bool close = false;                  // the connection ends once the answer went out
    std::chrono::milliseconds delay{0};  // before answering
    std::string tail;                    // written `tail_delay` after `bytes`
    std::chrono::milliseconds tail_delay{0};
    bool hold = false;  // the connection stays open, unread, until the client goes
};

// An answer with a Content-Length; `extra` holds more header lines, each ending in "\r\n".
std::string http_response(int status, std::string_view body, std::string_view extra = {});
// "HTTP/1.1 200 OK" with that body.
inline std::string ok_response(std::string_view body, std::string_view extra = {}) {
    return http_response(200, body, extra);
}

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// An answer written by Boost.Beast rather than by hand: the status line with the status's usual
// reason, `headers` in the order given, a Content-Length of the body's size, then the body.
std::string http_answer(int status, const HttpHeaders& headers = {}, std::string_view body = {});

// A handler that picks a request's handler by its method and path (the target without its
// query), for a peer that serves several endpoints. A request no route takes gets the
// `otherwise` handler, by default a 404 "no such path".
class HttpRoutes {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    HttpRoutes& on(std::string method, std::string path, Handler handler);
    HttpRoutes& otherwise(Handler handler);
    HttpReply operator()(const HttpRequest& r) const;

private:
    struct Route {
        std::string method, path;
        Handler handler;
    };
    std::vector<Route> routes_;
    Handler otherwise_;
};

class RecordingHttp {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    // By default every request is answered 200 "ok" as text/plain.
    explicit RecordingHttp(Handler handler = {});
    ~RecordingHttp();
    RecordingHttp(const RecordingHttp&) = delete;
    RecordingHttp& operator=(const RecordingHttp&) = delete;

    std::uint16_t port() const { return port_; }
    std::string origin() const;                          // "http://127.0.0.1:<port>"
    std::string url(std::string_view path = "/") const;  // the origin and the path

    // The requests kept so far, in the order they were read.
    std::vector<HttpRequest> requests() const;
    // The same, and forgets them (the count of `wait_for_requests` goes on).
    std::vector<HttpRequest> take();
    // The last request read, or an empty one.
    HttpRequest last() const;
    // How many requests were read since the start, taken ones too.
    std::size_t count() const;
    int connections() const;

    // Waits until `n` requests were read since the start; false after `limit`.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

    // Ends every connection and the listening socket; the destructor does it too.
    void stop();

private:
    struct Connection;
    void accept_loop();
    void serve(int fd, int number);
    void serve_requests(int fd, int number);
    // Waits `d` or until the peer stops; false when it stopped.
    bool pause(std::chrono::milliseconds d);

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread accept_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<Connection>> conns_;
    std::vector<HttpRequest> kept_;
    std::size_t count_ = 0;
    int connection_count_ = 0;
};

}  // namespace tavrel::testsupport
