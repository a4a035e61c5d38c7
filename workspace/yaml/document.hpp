#pragma once
// One YAML document parsed into its events, before any record is read from it. Readers walk the
// events (an alias is followed by reading the anchored node's events again, never by copying a
// value), so the events, the scalars' texts and the tags are all a read keeps in memory.
//
// The parser is libyaml; it stays in document.cpp. Parsing never fails outright: the events
// before the first problem stay readable and the problem waits in `pending_error()` (a syntax
// error in libyaml's own words and positions, an alias to an anchor not yet defined, nesting
// deeper than the parser accepts, a text above the size cap).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"

namespace tavrel::workspace::yaml {

using json::ReadError;
using json::ReadResult;

// Where an event starts, line and column counted from 0 as the parser counts them.
struct Position {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    bool operator==(const Position&) const = default;
};

enum class EventKind : std::uint8_t {
    scalar,
    seq_start,
    seq_end,
    map_start,
    map_end,
    alias,
    empty_document,  // the only event of a document without a node (an empty text, only comments)
};

enum class ScalarStyle : std::uint8_t { plain, single_quoted, double_quoted, literal, folded };

// The tags that change how a scalar reads; `local` is any tag written with one "!" ("!grpc").
enum class TagKind : std::uint8_t { none, null, boolean, integer, floating, string, local, other };

struct Event {
    EventKind kind = EventKind::scalar;
    ScalarStyle style = ScalarStyle::plain;
    TagKind tag_kind = TagKind::none;
    Position pos;
    std::uint32_t a = 0;    // scalar: text offset; alias: anchored event; start: its end event
    std::uint32_t b = 0;    // scalar: text length
    std::uint32_t tag = 0;  // 0: no tag, else 1 + index of the tag's text
};

inline constexpr std::uint32_t no_end = 0xFFFFFFFF;  // a start whose end the parser never reached

class Document {
public:
    // Parses the first document of `text`; `name` (a file path) names the text in the messages
    // that concern the file as a whole.
    static Document parse(std::string_view text, std::string name = {});

    const std::vector<Event>& events() const { return events_; }
    std::string_view text(const Event& e) const { return std::string_view(arena_).substr(e.a, e.b); }
    // The tag as libyaml resolved it ("!grpc", "tag:yaml.org,2002:null"); empty without one.
    std::string_view tag(const Event& e) const { return e.tag == 0 ? std::string_view{} : tags_[e.tag - 1]; }
    const std::optional<ReadError>& pending_error() const { return pending_; }
    // True when the text goes on after the first document (with a second one or with an error).
    bool more_documents() const { return more_documents_; }
    const std::string& name() const { return name_; }
    // The size of the parsed text in bytes.
    std::uint64_t text_bytes() const { return text_bytes_; }

private:
    friend struct DocumentBuilder;
    std::vector<Event> events_;
    std::string arena_;
    std::vector<std::string> tags_;
    std::optional<ReadError> pending_;
    bool more_documents_ = false;
    std::string name_;
    std::uint64_t text_bytes_ = 0;
};

inline constexpr std::string_view more_than_one_document =
    "deserializing from YAML containing more than one document is not supported";

// An error located at `pos` and nothing else (the limits and the anchors): the text, then
// " at line L column C" counted from 1, left out at the very first character.
ReadError error_at(std::string message, Position pos);

}  // namespace tavrel::workspace::yaml
