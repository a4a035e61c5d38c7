#include "testsupport/recording_http.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "core/text/case.hpp"

namespace tavrel::testsupport {

namespace {

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

bool contains_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (core::text::iequals(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// A character of an HTTP token, as a method is made of.
bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool send_all(int fd, std::string_view s) {
    while (!s.empty()) {
        const auto n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        s.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads what the socket has into `buf`; false at its end or on an error.
bool read_more(int fd, std::string& buf) {
    char tmp[65536];
    for (;;) {
        const auto n = ::recv(fd, tmp, sizeof tmp, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
}

std::string_view reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (core::text::iequals(k, name)) return &v;
    return nullptr;
}

std::string HttpRequest::path() const { return target.substr(0, target.find('?')); }

std::vector<std::pair<std::string, std::string>> HttpRequest::multipart_parts() const {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string* type = header("Content-Type");
    if (!type) return out;
    const auto b = type->find("boundary=");
    if (b == std::string::npos) return out;
    std::string boundary = "--" + type->substr(b + 9);
    if (boundary.size() > 2 && boundary[2] == '"') boundary = "--" + boundary.substr(3, boundary.size() - 4);
    std::size_t at = body.find(boundary);
    while (at != std::string::npos) {
        at += boundary.size();
        if (body.compare(at, 2, "--") == 0) break;
        const auto next = body.find("\r\n" + boundary, at);
        if (next == std::string::npos) break;
        const std::string part = body.substr(at + 2, next - at - 2);
        const auto split = part.find("\r\n\r\n");
        out.emplace_back(part.substr(0, split), split == std::string::npos ? std::string() : part.substr(split + 4));
        at = next + 2;
    }
    return out;
}

std::optional<FormFields> HttpRequest::query() const {
    const auto q = target.find('?');
    if (q == std::string::npos) return FormFields{};
    return FormFields::parse(std::string_view(target).substr(q + 1, target.find('#', q) - q - 1));
}

std::optional<FormFields> HttpRequest::form() const { return FormFields::parse(body); }

std::string http_answer(int status, const HttpHeaders& headers, std::string_view body) {
    namespace bhttp = boost::beast::http;
    bhttp::response<bhttp::string_body> res;
    res.version(11);
    res.result(static_cast<unsigned>(status));
    for (const auto& [name, value] : headers) res.insert(name, value);
    res.body() = std::string(body);
    res.prepare_payload();
    std::ostringstream out;
    out << res;
    return std::move(out).str();
}

HttpRoutes& HttpRoutes::on(std::string method, std::string path, Handler handler) {
    routes_.push_back({std::move(method), std::move(path), std::move(handler)});
    return *this;
}

HttpRoutes& HttpRoutes::otherwise(Handler handler) {
    otherwise_ = std::move(handler);
    return *this;
}

HttpReply HttpRoutes::operator()(const HttpRequest& r) const {
    const auto path = r.path();
    for (const auto& route : routes_)
        if (route.method == r.method && route.path == path) return route.handler(r);
    if (otherwise_) return otherwise_(r);
    return HttpReply{http_answer(404, {{"Content-Type", "text/plain"}}, "no such path")};
}

std::string http_response(int status, std::string_view body, std::string_view extra) {
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\n{}\r\n{}", status, reason(status), body.size(), extra,
                       body);
}

struct RecordingHttp::Connection {
    int fd = -1;  // -1 once the serving thread closed it
    bool done = false;
    std::thread thread;
};

RecordingHttp::RecordingHttp(Handler handler) : handler_(std::move(handler)) {
    if (!handler_)
        handler_ = [](const HttpRequest&) {
            return HttpReply{http_response(200, "ok", "Content-Type: text/plain\r\n")};
        };
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 256) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("the recording HTTP peer could not listen on 127.0.0.1");
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] { accept_loop(); });
}

RecordingHttp::~RecordingHttp() { stop(); }

void RecordingHttp::stop() {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        stopping_ = true;
    }
    cv_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocking accept
    accept_.join();
    ::close(listen_fd_);
    std::vector<std::shared_ptr<Connection>> conns;
    {
        std::lock_guard lock(mu_);
        // Only sockets still open: a closed one's number may belong to another file by now.
        for (auto& c : conns_)
            if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
        conns = conns_;
    }
    for (auto& c : conns) c->thread.join();
}

std::string RecordingHttp::origin() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::string RecordingHttp::url(std::string_view path) const { return origin() + std::string(path); }

std::vector<HttpRequest> RecordingHttp::requests() const {
    std::lock_guard lock(mu_);
    return kept_;
}

std::vector<HttpRequest> RecordingHttp::take() {
    std::lock_guard lock(mu_);
    return std::exchange(kept_, {});
}

HttpRequest RecordingHttp::last() const {
    std::lock_guard lock(mu_);
    return kept_.empty() ? HttpRequest{} : kept_.back();
}

std::size_t RecordingHttp::count() const {
    std::lock_guard lock(mu_);
    return count_;
}

int RecordingHttp::connections() const {
    std::lock_guard lock(mu_);
    return connection_count_;
}

bool RecordingHttp::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
}

bool RecordingHttp::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return stopping_; });
}

void RecordingHttp::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0) return;
        std::vector<std::shared_ptr<Connection>> finished;
        std::lock_guard lock(mu_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // Threads of connections that ended are joined here, so a long test keeps few of them.
        std::erase_if(conns_, [&](const auto& c) {
            if (!c->done) return false;
            finished.push_back(c);
            return true;
        });
        for (auto& c : finished) c->thread.join();
        auto conn = std::make_shared<Connection>();
        conn->fd = fd;
        const int number = connection_count_++;
        conn->thread = std::thread([this, conn, number] {
            serve(conn->fd, number);
            std::lock_guard l(mu_);
            ::close(conn->fd);
            conn->fd = -1;
            conn->done = true;
        });
        conns_.push_back(std::move(conn));
    }
}

void RecordingHttp::serve(int fd, int number) {
    serve_requests(fd, number);
    ::shutdown(fd, SHUT_RDWR);
}

void RecordingHttp::serve_requests(int fd, int number) {
    std::string buf;
    for (int index = 0;; ++index) {
        std::size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            // Bytes that cannot start a request line (a TLS hello, say) end the connection, as a
            // server that cannot parse them would.
            if (!buf.empty() && !is_token_char(buf.front())) return;
            if (!read_more(fd, buf)) return;
        }
        if (!is_token_char(buf.front())) return;
        HttpRequest r;
        r.connection = number;
        r.index = index;
        r.head = buf.substr(0, end);
        std::string_view head(r.head);
        const auto line_end = head.find("\r\n");
        const std::string_view line = head.substr(0, line_end);
        const auto sp1 = line.find(' '), sp2 = line.rfind(' ');
        r.method = std::string(line.substr(0, sp1));
        if (sp1 != std::string_view::npos && sp2 > sp1) r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
        while (!rest.empty()) {
            const auto nl = rest.find("\r\n");
            const std::string_view h = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 2);
            const auto colon = h.find(':');
            if (colon == std::string_view::npos) continue;
            r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim(h.substr(colon + 1))));
        }
        std::size_t used = end + 4;
        if (const auto* e = r.header("Expect"); e && core::text::iequals(*e, "100-continue"))
            send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        if (const auto* te = r.header("Transfer-Encoding"); te && contains_token(*te, "chunked")) {
            for (;;) {
                std::size_t nl;
                while ((nl = buf.find("\r\n", used)) == std::string::npos)
                    if (!read_more(fd, buf)) return;
                const std::size_t size = std::strtoul(buf.substr(used, nl - used).c_str(), nullptr, 16);
                used = nl + 2;
                if (size == 0) {
                    // Trailer lines, up to the blank one.
                    for (;;) {
                        while ((nl = buf.find("\r\n", used)) == std::string::npos)
                            if (!read_more(fd, buf)) return;
                        const bool blank = nl == used;
                        used = nl + 2;
                        if (blank) break;
                    }
                    break;
                }
                while (buf.size() < used + size + 2)
                    if (!read_more(fd, buf)) return;
                r.body.append(buf, used, size);
                used += size + 2;
            }
        } else if (const auto* cl = r.header("Content-Length")) {
            const std::size_t size = std::strtoul(cl->c_str(), nullptr, 10);
            while (buf.size() < used + size)
                if (!read_more(fd, buf)) return;
            r.body = buf.substr(used, size);
            used += size;
        }
        r.raw = buf.substr(0, used);
        buf.erase(0, used);
        const auto* connection = r.header("Connection");
        const bool client_closes = connection && contains_token(*connection, "close");
        // Kept before the handler runs: a test sees the request while its answer is held back.
        {
            std::lock_guard lock(mu_);
            kept_.push_back(r);
            ++count_;
        }
        cv_.notify_all();
        HttpReply reply = handler_(r);
        if (reply.delay.count() > 0 && !pause(reply.delay)) return;
        if (reply.bytes.empty() && !reply.hold) return;
        if (!send_all(fd, reply.bytes)) return;
        if (!reply.tail.empty()) {
            if (!pause(reply.tail_delay)) return;
            if (!send_all(fd, reply.tail)) return;
        }
        if (reply.close) return;
        if (reply.hold || client_closes) {
            // Held open, or the client said it closes: whatever it sends now is read and dropped.
            if (client_closes && !reply.hold) ::shutdown(fd, SHUT_WR);
            std::string drop;
            while (read_more(fd, drop)) drop.clear();
            return;
        }
    }
}

}  // namespace tavrel::testsupport
