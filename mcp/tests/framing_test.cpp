#include "mcp/framing.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "mcp/tests/coro.hpp"

namespace tavrel::mcp {
namespace {

// A stream that hands out its bytes a few at a time, so lines cross the reader's refills.
ReadSome chunked(std::string bytes, std::size_t chunk) {
    auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(bytes), 0);
    return [state, chunk](std::span<char> buf) -> core::Task<std::expected<std::size_t, std::error_code>> {
        const std::size_t n = std::min({chunk, buf.size(), state->first.size() - state->second});
        std::copy_n(state->first.data() + state->second, n, buf.data());
        state->second += n;
        co_return n;
    };
}

std::string describe(const LineRead& r) {
    if (auto* t = std::get_if<LineRead::Text>(&r))
        return "text:" + (t->text.size() > 40 ? std::to_string(t->text.size()) : t->text);
    if (std::holds_alternative<LineRead::Closed>(r)) return "closed";
    if (auto* i = std::get_if<LineRead::Invalid>(&r)) return "invalid:" + i->reason;
    return "failed";
}

core::Task<std::vector<std::string>> read_all(std::string bytes, std::size_t limit, std::size_t chunk) {
    LineReader reader(chunked(std::move(bytes), chunk), 16);
    std::vector<std::string> out;
    for (;;) {
        auto reading = read_message_line(reader, limit);
        LineRead r = co_await std::move(reading);
        out.push_back(describe(r));
        if (std::holds_alternative<LineRead::Closed>(r) || std::holds_alternative<LineRead::Failed>(r)) break;
    }
    co_return out;
}

TEST(Framing, ReadsLinesAtEveryEdge) {
    const std::string big(65536, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t limit;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"lf", "{\"a\":1}\n", 100, {"text:{\"a\":1}", "closed"}},
        {"crlf", "{\"a\":1}\r\n", 100, {"text:{\"a\":1}", "closed"}},
        {"two cr then lf", "abc\r\r\n", 100, {"text:abc", "closed"}},
        {"two lf", "abc\n\n", 100, {"text:abc", "text:", "closed"}},
        {"empty stream", "", 100, {"closed"}},
        {"no final lf", "abc", 100, {"text:abc", "closed"}},
        {"exactly the limit", big + "\nok\n", 65536, {"text:65536", "text:ok", "closed"}},
        {"one over the limit", big + "x\nok\n", 65536, {"invalid:Message too long", "text:ok", "closed"}},
        {"limit then crlf", big + "\r\nok\n", 65536, {"invalid:Message too long", "text:ok", "closed"}},
        {"long line never ends", big + big, 65536, {"invalid:Message too long", "closed"}},
        // The stream ends without a line feed: its last line is whole up to the limit.
        {"exactly the limit, no final lf", big, 65536, {"text:65536", "closed"}},
        {"one over the limit, no final lf", big + "x", 65536, {"invalid:Message too long", "closed"}},
        {"not utf-8",
         "a\xff"
         "b\nok\n",
         100,
         {"invalid:Message is not UTF-8", "text:ok", "closed"}},
    };
    core::Runtime rt(1, 1);
    for (const auto& c : cases) {
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
            EXPECT_EQ(testkit::run_task(rt, read_all(c.bytes, c.limit, chunk)), c.want);
        }
    }
}

}  // namespace
}  // namespace tavrel::mcp
