#pragma once
// The record of one HTTP exchange of a mock, from the request's arrival to the answer sent (or
// the fault that left it unanswered), and the text forms the log shows: header pairs, body
// previews, route labels, JSON error answers. An exchange is recorded at most once.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "servers/core/traffic.hpp"
#include "servers/http/message.hpp"
#include "workspace/model/mock_route.hpp"

namespace tavrel::servers::mock {

class HttpExchange {
public:
    HttpExchange(ServerEvents events, std::optional<std::uint64_t> conn, std::string peer, std::string method,
                 std::string path, std::string version, std::vector<HeaderPair> request_headers,
                 std::uint64_t bytes_in);

    void set_request_body(std::string text) { record_.request_body = std::move(text); }
    void add_bytes_in(std::uint64_t n) { bytes_in_ += n; }
    void set_route(std::string label) { record_.route = std::move(label); }
    bool pending() const { return pending_; }

    // Frames the answer (content-length by status and HEAD), records it and gives what to send.
    http::ServerResponse finish_exchange(std::uint16_t status, http::Headers headers, std::string body, bool is_head,
                                         std::optional<std::string> note);
    // Records the exchange without an answer (status 0).
    void finish_exchange_without_answer(std::string note);
    // The stream of an event-stream answer is recorded as it opens.
    const TrafficHttp& record() const { return record_; }

private:
    double elapsed_ms() const;
    std::optional<std::uint64_t> conn_;
    std::string peer_;
    std::chrono::steady_clock::time_point start_;
    TrafficHttp record_;
    std::uint64_t bytes_in_;
    ServerEvents events_;
    bool pending_ = true;
};

// Headers "content-type: application/json" and the compact body {"error": text}.
struct JsonError {
    http::Headers headers;
    std::string body;
};
JsonError json_error_response(std::string_view text);

// One pair per header value, names title-cased (content-type → Content-Type), all values of a
// name together in the order they were added; invalid UTF-8 replaced.
std::vector<HeaderPair> header_pairs(const http::Headers& headers);
std::string title_case_header_name(std::string_view lower_name);

// The log's text of a body: its first 64 KiB, or the size of binary data.
std::string body_preview_text(std::string_view body);

// The route's trimmed name, else its method label and trimmed path ("ANY /a").
std::string route_label(const workspace::MockRoute& route);
// Trimmed and upper-cased; "ANY" for an empty method and for "*".
std::string method_label(std::string_view method);

}  // namespace tavrel::servers::mock
