#pragma once
// Incremental parser of an event stream (text/event-stream). A body arrives in chunks cut at any
// byte; `SseParser::feed` takes each chunk in order and returns the events it completed, in
// stream order. Feeding a stream whole or byte by byte gives the same events.
//
// Nothing in the input is an error: invalid UTF-8 becomes U+FFFD, unknown fields, comments, an id
// holding U+0000 and a retry that is not a plain 32-bit decimal are ignored, and a line or the
// data of one event past its cap (engine/http/limits.hpp) is cut there without notice, and the
// stream reads on. There is no flush: an unfinished line or an event not
// closed by an empty line when the stream ends is never delivered.
//
// One parser per stream, owned by the task that reads it; it needs no lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::engine::http {

struct SseEvent {
    std::string event;                   // the "event" field, or "message" when none was given
    std::string data;                    // data lines joined by LF, no LF after the last
    std::optional<std::string> id;       // last event id at dispatch; carried to later events
    std::optional<std::uint32_t> retry;  // reconnection time in ms at dispatch; carried likewise
    bool operator==(const SseEvent&) const = default;
};

class SseParser {
public:
    // Takes one chunk (possibly empty) and returns the events it completed.
    std::vector<SseEvent> feed(std::string_view chunk);

private:
    // Cuts `bytes` into lines (LF, CR, CR LF), applies each, and keeps the unfinished tail.
    std::vector<SseEvent> parse_lines(std::string_view bytes);
    void apply_line(std::string_view raw, std::vector<SseEvent>& out);
    void dispatch(std::vector<SseEvent>& out);

    std::string line_;        // the unfinished line; before the mark is settled, the first bytes
    std::string data_;        // data lines of the event being assembled
    std::string event_type_;  // last "event" field of that event
    std::optional<std::string> last_id_;
    std::optional<std::uint32_t> retry_;
    bool pending_cr_ = false;    // the last chunk ended in CR: an LF starting the next belongs to it
    bool mark_settled_ = false;  // the stream's start was checked for a UTF-8 byte order mark
    bool data_seen_ = false;     // a "data" field arrived since the last dispatch
};

}  // namespace tavrel::engine::http
