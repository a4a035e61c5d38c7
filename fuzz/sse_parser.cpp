// Feeds arbitrary bytes to the Server-Sent Events parser, whole and cut into pieces.
// Invariants: nothing crashes; every cut of the stream gives the same events; every event's
// texts are valid UTF-8 and its data stays within the cap.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/http/limits.hpp"
#include "engine/http/sse_parser.hpp"
#include "engine/http/utf8.hpp"

using namespace tavrel::engine::http;

namespace {

std::vector<SseEvent> feed_in_pieces(std::string_view s, std::size_t piece) {
    SseParser p;
    std::vector<SseEvent> all;
    for (std::size_t at = 0; at < s.size(); at += piece)
        for (auto& e : p.feed(s.substr(at, piece))) all.push_back(std::move(e));
    (void)p.feed({});
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    SseParser whole;
    const auto events = whole.feed(s);
    for (const auto& e : events) {
        if (e.event.empty() || e.data.size() > limits::max_sse_data_bytes) std::abort();
        if (!utf8::is_valid(e.event) || !utf8::is_valid(e.data)) std::abort();
        if (e.id && !utf8::is_valid(*e.id)) std::abort();
    }
    const std::size_t stride = size > 0 ? data[0] % 7 + 2 : 2;
    if (feed_in_pieces(s, 1) != events) std::abort();
    if (feed_in_pieces(s, stride) != events) std::abort();
    return 0;
}
