#include "engine/http/sse_parser.hpp"

#include <algorithm>

#include "engine/http/limits.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::engine::http {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Appends as much of `bytes` to `buf` as keeps it within `cap`.
void append_capped(std::string& buf, std::string_view bytes, std::size_t cap) {
    if (buf.size() >= cap) return;
    buf.append(bytes.substr(0, cap - buf.size()));
}

// One or more ASCII digits, at most 4294967295; leading zeros allowed.
std::optional<std::uint32_t> parse_retry(std::string_view v) {
    if (v.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > 0xFFFFFFFFull) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

}  // namespace

std::vector<SseEvent> SseParser::feed(std::string_view chunk) {
    if (!mark_settled_) {
        // Hold back up to two leading bytes that may still become a byte order mark.
        std::string start = std::move(line_);
        line_.clear();
        start.append(chunk);
        if (start.size() <= 2 && kByteOrderMark.starts_with(start)) {
            line_ = std::move(start);
            return {};
        }
        mark_settled_ = true;
        std::string_view bytes = start;
        if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
        return parse_lines(bytes);
    }
    if (pending_cr_ && !chunk.empty()) {
        pending_cr_ = false;
        if (chunk.front() == '\n') chunk.remove_prefix(1);
    }
    return parse_lines(chunk);
}

std::vector<SseEvent> SseParser::parse_lines(std::string_view bytes) {
    std::vector<SseEvent> out;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) break;
        std::size_t next = end + 1;
        if (bytes[end] == '\r') {
            if (next < bytes.size()) {
                if (bytes[next] == '\n') ++next;
            } else {
                pending_cr_ = true;
            }
        }
        const std::string_view piece = bytes.substr(start, end - start);
        if (line_.empty()) {
            apply_line(piece.substr(0, limits::max_sse_line_bytes), out);
        } else {
            append_capped(line_, piece, limits::max_sse_line_bytes);
            const std::string line = std::move(line_);
            line_.clear();
            apply_line(line, out);
        }
        start = next;
    }
    if (start < bytes.size()) {
        append_capped(line_, bytes.substr(start), limits::max_sse_line_bytes);
    }
    return out;
}

void SseParser::apply_line(std::string_view raw, std::vector<SseEvent>& out) {
    if (raw.empty()) {
        dispatch(out);
        return;
    }
    if (raw.front() == ':') return;  // a comment
    const std::string line = utf8::lossy(raw);
    std::string_view name = line;
    std::string_view value;
    if (const auto colon = line.find(':'); colon != std::string::npos) {
        name = std::string_view(line).substr(0, colon);
        value = std::string_view(line).substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (name == "data") {
        if (data_seen_ && data_.size() < limits::max_sse_data_bytes) data_.push_back('\n');
        const std::size_t room = limits::max_sse_data_bytes - std::min(data_.size(), limits::max_sse_data_bytes);
        data_.append(value.substr(0, utf8::boundary_at_most(value, room)));
        data_seen_ = true;
    } else if (name == "event") {
        event_type_.assign(value);
    } else if (name == "id") {
        if (value.find('\0') == std::string_view::npos) last_id_.emplace(value);
    } else if (name == "retry") {
        if (auto n = parse_retry(value)) retry_ = *n;
    }
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
    if (!data_seen_) {
        event_type_.clear();
        return;
    }
    SseEvent ev;
    ev.event = event_type_.empty() ? std::string("message") : std::move(event_type_);
    ev.data = std::move(data_);
    ev.id = last_id_;
    ev.retry = retry_;
    out.push_back(std::move(ev));
    event_type_.clear();
    data_.clear();
    data_seen_ = false;
}

}  // namespace tavrel::engine::http
