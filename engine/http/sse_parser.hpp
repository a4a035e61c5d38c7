#pragma once
// Incremental parser of an event stream (text/event-stream). A body arrives in chunks cut at any
// byte; `SseParser::feed` takes each chunk in order and returns the events it completed, in
// stream order. Feeding a stream whole or byte by byte gives the same events.
//
// Nothing in the input is an error: invalid UTF-8 becomes U+FFFD, unknown fields, comments, an id
// holding U+0000 and a retry that is not a plain 32-bit decimal are ignored, and a line or the
// data of one event past its cap (engine/http/limits.hpp) is cut. A reader must not take a cut
// line or event for what the server sent: `cap_reached` names the first cap a stream passed and
// how many events of that chunk came whole before it, and the readers stop there with it as their
// failure (`feed_within_caps` gives a reader just that). There is no flush: an unfinished line or an event not closed by an empty line when the
// stream ends is never delivered.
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

// The first cap a stream passed: the failure a reader reports ("Event-stream line is too long
// (the limit is 16777216 bytes)" or "Event data is too long (...)"), and how many of the events
// that the chunk passing it completed came before it (the rest may be cut).
struct SseCapReached {
    std::string_view failure;
    std::size_t whole_events = 0;
};

// What a reader that stops at the first cap passed hands on of one chunk: the events that came
// whole, and the failure once the stream passed a cap (it reads no further).
struct SseChunkEvents {
    std::vector<SseEvent> events;
    std::optional<std::string_view> failure;
};

class SseParser {
public:
    // Takes one chunk (possibly empty) and returns the events it completed.
    std::vector<SseEvent> feed(std::string_view chunk);
    // The same, with the events from the first cap passed on left out and that cap's failure
    // given; a chunk fed after it gives no events and the failure again.
    SseChunkEvents feed_within_caps(std::string_view chunk);
    // None while the stream stays within the caps.
    std::optional<SseCapReached> cap_reached() const { return cap_reached_; }

private:
    // Cuts `bytes` into lines (LF, CR, CR LF), applies each, and keeps the unfinished tail.
    std::vector<SseEvent> parse_lines(std::string_view bytes);
    void apply_line(std::string_view raw, std::vector<SseEvent>& out);
    void dispatch(std::vector<SseEvent>& out);
    // Notes `failure` as the first cap passed, with the events of this chunk so far.
    void note_cap(std::string_view failure, const std::vector<SseEvent>& out);

    std::string line_;        // the unfinished line; before the mark is settled, the first bytes
    std::string data_;        // data lines of the event being assembled
    std::string event_type_;  // last "event" field of that event
    std::optional<std::string> last_id_;
    std::optional<std::uint32_t> retry_;
    bool pending_cr_ = false;    // the last chunk ended in CR: an LF starting the next belongs to it
    bool mark_settled_ = false;  // the stream's start was checked for a UTF-8 byte order mark
    bool data_seen_ = false;     // a "data" field arrived since the last dispatch
    std::optional<SseCapReached> cap_reached_;
};

}  // namespace tavrel::engine::http
