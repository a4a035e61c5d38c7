#pragma once
// Newline-delimited framing of the agent link and of `tavrel mcp`'s standard input: one message per
// line of UTF-8 text. A line over the limit is read on and thrown away without being stored, so
// memory per reader stays bounded by the limit; the stream then stands at the next line.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "core/task.hpp"

namespace tavrel::mcp {

inline constexpr std::size_t HELLO_LINE_LIMIT = 65'536;
inline constexpr std::size_t MESSAGE_LINE_LIMIT = 67'108'864;

inline constexpr const char* text_too_long = "Message too long";
inline constexpr const char* text_not_utf8 = "Message is not UTF-8";

namespace line_read {
struct Text {
    std::string text;
};
struct Closed {};
struct Invalid {
    std::string reason;  // text_too_long or text_not_utf8
};
struct Failed {
    std::error_code error;
};
}  // namespace line_read

// The outcome of one read: the line's text, the end of the stream before a new line began, a
// framing error, or the stream's failure.
struct LineRead : std::variant<line_read::Text, line_read::Closed, line_read::Invalid, line_read::Failed> {
    using Text = line_read::Text;
    using Closed = line_read::Closed;
    using Invalid = line_read::Invalid;
    using Failed = line_read::Failed;
    using variant::variant;
};

// A read in a box of its own, for racing against other waits: Asio's `||` flattens a variant
// result into the variant of the race.
struct BoxedLine {
    LineRead line;
};

// Some bytes into the buffer; 0 at the end of the stream.
using ReadSome = std::function<core::Task<std::expected<std::size_t, std::error_code>>(std::span<char>)>;

class LineReader;

// One line of `reader` without its trailing CR and LF bytes; the bytes after its line feed stay in
// the reader for the next call. Not safe to call from two tasks at once on the same reader, which
// must outlive the awaited call.
core::Task<LineRead> read_message_line(LineReader& reader, std::size_t limit);

class LineReader {
public:
    explicit LineReader(ReadSome read, std::size_t buffer_size = 8192);

    // `read_message_line` on this reader, boxed.
    core::Task<BoxedLine> read_boxed(std::size_t limit);

private:
    friend core::Task<LineRead> read_message_line(LineReader& reader, std::size_t limit);

    // Refills when empty; false at the end of the stream.
    core::Task<std::expected<bool, std::error_code>> fill();

    ReadSome read_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, end_ = 0;
};

}  // namespace tavrel::mcp
