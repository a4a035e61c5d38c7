#pragma once
// What the recording HTTP peer answers in the send tests and the send benchmark, chosen by the
// whole target. The client sends one request per connection; streams stay open until the
// client goes or the peer stops.
#include <chrono>
#include <string>

#include "testsupport/recording_http.hpp"

namespace tavrel::api::testing {

inline testsupport::HttpReply send_route(const testsupport::HttpRequest& r) {
    using testsupport::HttpReply;
    auto answer = [](int status, std::string_view type, std::string_view body, std::string_view extra = {}) {
        return HttpReply{testsupport::http_response(
            status, body, "Content-Type: " + std::string(type) + "\r\nConnection: close\r\n" + std::string(extra))};
    };
    const auto& t = r.target;
    if (t == "/json") return answer(200, "application/json", R"({"a":[1,2],"b":{}})");
    if (t == "/set-cookie")
        return answer(200, "text/plain", "set",
                      "Set-Cookie: kept=1; Max-Age=3600; Path=/\r\nSet-Cookie: session=2; Path=/\r\n");
    if (t == "/echo-cookie") {
        const auto* cookie = r.header("Cookie");
        return answer(200, "text/plain", cookie ? *cookie : std::string());
    }
    if (t == "/slow") {
        HttpReply held;
        held.hold = true;
        return held;
    }
    if (t == "/sse") {
        // The second event comes in two writes, so the client must join them.
        HttpReply stream{
            "HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream; charset=utf-8\r\nConnection: "
            "close\r\n\r\ndata: one\n\ndata: tw",
            false,
            {},
            "o\n\n",
            std::chrono::milliseconds(20)};
        stream.hold = true;
        return stream;
    }
    if (t == "/sse-end")
        return HttpReply{
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\nevent: x\ndata: 1\n\n",
            true};
    if (t == "/sse-long") {
        // An event, an event whose data line is one byte past the parser's cap, another event, the end.
        return HttpReply{
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n"
            "data: one\n\ndata: " +
                std::string(16'777'211, 'x') +  // NOLINT(bugprone-string-constructor): the line is 16 MiB + 1
                "\n\ndata: two\n\n",
            true};
    }
    if (t == "/sse-cut")  // an event, then the connection ends 80 bytes short of the length
        return HttpReply{
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 100\r\n\r\ndata: one\n\n", true};
    if (t == "/sse-json") return answer(200, "application/json", std::string(10'000, 'j'));
    if (t == "/sse-500") return answer(500, "text/event-stream", "boom");
    // The last status of the successful range, and the first past it.
    if (t == "/sse-299")
        return HttpReply{
            "HTTP/1.1 299 Fine\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\nevent: x\ndata: 1\n\n",
            true};
    if (t == "/sse-300") return answer(300, "text/event-stream", "choose");
    return answer(404, "text/plain", "no such path");
}

// The recording HTTP peer answering the send routes.
class SendPeer : public testsupport::RecordingHttp {
public:
    SendPeer() : RecordingHttp(send_route) {}
    // The head of the last request read (request line and headers), or "".
    std::string last_head() const { return last().head; }
};

}  // namespace tavrel::api::testing
