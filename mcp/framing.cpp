#include "mcp/framing.hpp"

#include <algorithm>
#include <cstring>

#include "core/text/utf8.hpp"

namespace tavrel::mcp {

LineReader::LineReader(ReadSome read, std::size_t buffer_size) : read_(std::move(read)), buffer_(buffer_size) {}

core::Task<std::expected<bool, std::error_code>> LineReader::fill() {
    if (begin_ < end_) co_return true;
    begin_ = end_ = 0;
    auto reading = read_(std::span<char>(buffer_.data(), buffer_.size()));
    auto got = co_await std::move(reading);
    if (!got) co_return std::unexpected(got.error());
    end_ = *got;
    co_return *got > 0;
}

core::Task<LineRead> read_message_line(LineReader& reader, std::size_t limit) {
    std::string line;
    const std::size_t allowance = limit + 1;
    bool any = false, ended = false;
    while (line.size() < allowance) {
        auto filled = co_await reader.fill();
        if (!filled) co_return LineRead::Failed{filled.error()};
        if (!*filled) break;
        any = true;
        const char* start = reader.buffer_.data() + reader.begin_;
        const std::size_t avail = std::min(reader.end_ - reader.begin_, allowance - line.size());
        const void* nl = std::memchr(start, '\n', avail);
        const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
        line.append(start, take);
        reader.begin_ += take;
        if (nl) {
            ended = true;
            break;
        }
    }
    if (!any) co_return LineRead::Closed{};
    if (!ended && line.size() > limit) {
        // Throw the rest of the line away as it arrives.
        for (;;) {
            auto filled = co_await reader.fill();
            if (!filled) co_return LineRead::Failed{filled.error()};
            if (!*filled) break;
            const char* start = reader.buffer_.data() + reader.begin_;
            const void* nl = std::memchr(start, '\n', reader.end_ - reader.begin_);
            if (nl) {
                reader.begin_ += static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1;
                break;
            }
            reader.begin_ = reader.end_;
        }
        co_return LineRead::Invalid{text_too_long};
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!core::text::is_valid_utf8(line)) co_return LineRead::Invalid{text_not_utf8};
    co_return LineRead::Text{std::move(line)};
}

core::Task<BoxedLine> LineReader::read_boxed(std::size_t limit) {
    auto reading = read_message_line(*this, limit);
    LineRead line = co_await std::move(reading);
    BoxedLine boxed{std::move(line)};
    co_return boxed;
}

}  // namespace tavrel::mcp
