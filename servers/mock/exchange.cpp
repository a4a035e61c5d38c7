#include "servers/mock/exchange.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/json/json.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "servers/core/limits.hpp"

namespace tavrel::servers::mock {

HttpExchange::HttpExchange(ServerEvents events, std::optional<std::uint64_t> conn, std::string peer, std::string method,
                           std::string path, std::string version, std::vector<HeaderPair> request_headers,
                           std::uint64_t bytes_in)
    : conn_(conn),
      peer_(std::move(peer)),
      start_(std::chrono::steady_clock::now()),
      bytes_in_(bytes_in),
      events_(std::move(events)) {
    record_.method = std::move(method);
    record_.path = std::move(path);
    record_.http_version = std::move(version);
    record_.request_headers = std::move(request_headers);
}

double HttpExchange::elapsed_ms() const {
    const auto d = std::chrono::steady_clock::now() - start_;
    if (d.count() < 0) return 0;
    return std::chrono::duration<double, std::milli>(d).count();
}

http::ServerResponse HttpExchange::finish_exchange(std::uint16_t status, http::Headers headers, std::string body,
                                                   bool is_head, std::optional<std::string> note) {
    const bool informational = status >= 100 && status <= 199;
    const bool empty_status = status == 204 || status == 304;
    bool send_body = false;
    if (is_head) {
        if (!informational && !empty_status && !http::has_header(headers, "content-length"))
            http::set_header(headers, "content-length", std::to_string(body.size()));
    } else if (!informational && !empty_status) {
        http::set_header(headers, "content-length", std::to_string(body.size()));
        send_body = true;
    }
    const auto bytes_out = [&] {
        std::uint64_t n = 17;
        for (const auto& h : headers) n += h.name.size() + h.value.size() + 4;
        if (!is_head && send_body) n += body.size();
        return n;
    };
    if (pending_ && events_.log_full()) {
        // The log leaves this exchange out: it is only counted, without making its record.
        pending_ = false;
        events_.count_unlogged_http(bytes_in_, bytes_out());
    }
    if (pending_) {
        pending_ = false;
        record_.response_headers = header_pairs(headers);
        if (is_head) {
            record_.response_body.clear();
            record_.response_body_complete = true;
        } else {
            const std::string_view sent = send_body ? std::string_view(body) : std::string_view();
            record_.response_body = body_preview_text(sent);
            const auto coding = http::find_header(headers, "content-encoding");
            // A body within the preview's size is shown unchanged exactly when it is valid UTF-8
            // (otherwise the preview is the binary note, plain ASCII): one pass over the body.
            record_.response_body_complete = (!coding || *coding == "identity") &&
                                             sent.size() <= limits::body_preview_bytes && record_.response_body == sent;
        }
        record_.note = std::move(note);
        record_.status = status;
        record_.duration_ms = elapsed_ms();
        events_.record_http(conn_, peer_, record_, bytes_in_, bytes_out());
    }
    http::ServerResponse response;
    response.status = status;
    if (!is_head && send_body) http::remove_header(headers, "content-length");
    response.headers = std::move(headers);
    if (send_body) response.body = std::move(body);
    return response;
}

void HttpExchange::finish_exchange_without_answer(std::string note) {
    if (!pending_) return;
    pending_ = false;
    record_.note = std::move(note);
    record_.status = 0;
    record_.response_headers.clear();
    record_.response_body.clear();
    record_.response_body_complete = false;
    record_.duration_ms = elapsed_ms();
    events_.record_http(conn_, peer_, record_, bytes_in_, 0);
}

JsonError json_error_response(std::string_view text) {
    Json body = Json::object();
    body["error"] = std::string(text);
    return JsonError{{{"content-type", "application/json"}}, body.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

std::string title_case_header_name(std::string_view lower_name) {
    std::string out(lower_name);
    bool start = true;
    for (auto& c : out) {
        if (start) c = core::text::ascii_upper(c);
        start = c == '-';
    }
    return out;
}

std::vector<HeaderPair> header_pairs(const http::Headers& headers) {
    std::vector<HeaderPair> out;
    out.reserve(headers.size());
    std::vector<bool> done(headers.size(), false);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (done[i]) continue;
        const auto name = title_case_header_name(core::text::ascii_lower(headers[i].name));
        for (std::size_t j = i; j < headers.size(); ++j) {
            if (done[j] || headers[j].name != headers[i].name) continue;
            done[j] = true;
            out.push_back(HeaderPair{name, core::text::lossy_utf8(headers[j].value)});
        }
    }
    return out;
}

std::string body_preview_text(std::string_view body) {
    const auto n = body.size();
    if (n == 0) return {};
    const auto head = body.substr(0, std::min(n, limits::body_preview_bytes));
    const auto valid = core::text::utf8_valid_prefix(head);
    if (valid < head.size() &&
        !(n > limits::body_preview_bytes && core::text::is_cut_utf8_sequence(head.substr(valid))))
        return fmt::format("({} bytes of binary data)", n);
    std::string out(head.substr(0, valid));
    if (n > limits::body_preview_bytes)
        out += fmt::format("\n\u2026 ({} bytes in total, only the first 64 KB are shown)", n);
    return out;
}

std::string method_label(std::string_view method) {
    const auto t = core::text::trim(method);
    if (t.empty() || t == "*") return "ANY";
    return core::text::ascii_upper(t);
}

std::string route_label(const workspace::MockRoute& route) {
    const auto name = core::text::trim(route.name);
    if (!name.empty()) return std::string(name);
    return method_label(route.method) + " " + std::string(core::text::trim(route.path));
}

}  // namespace tavrel::servers::mock
