// Feeds arbitrary bytes to the socket framer (the first byte picks the framing and prefix width)
// whole and cut into pieces, and to the message record builders and the hex reader.
// Invariants: nothing crashes; every cut gives the same messages and the same failure; raw and
// line framing never fail; shown texts are valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/http/framing.hpp"
#include "engine/http/utf8.hpp"

using namespace tavrel::engine::http;
using tavrel::workspace::Framing;

namespace {

struct Outcome {
    std::vector<std::string> messages;
    std::optional<EngineError> error;
    std::string pending;
    bool operator==(const Outcome&) const = default;
};

Outcome run(Framing mode, std::uint64_t length_bytes, std::string_view s, std::size_t piece) {
    Framer f(mode, length_bytes);
    Outcome out;
    for (std::size_t at = 0; at < s.size() && !out.error; at += piece) {
        auto r = f.push(s.substr(at, piece));
        for (auto& m : r.messages) out.messages.push_back(std::move(m));
        out.error = std::move(r.error);
    }
    if (!out.error) out.pending = f.take_pending();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto mode = static_cast<Framing>(data[0] % 3);
    const std::uint64_t length_bytes = data[0] >> 2 & 7;
    const std::string_view s(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto whole = run(mode, length_bytes, s, s.size() + 1);
    if (whole.error && mode != Framing::length_prefixed) std::abort();
    if (mode != Framing::raw) {
        if (run(mode, length_bytes, s, 1) != whole) std::abort();
        if (run(mode, length_bytes, s, data[0] % 5 + 2) != whole) std::abort();
    }

    for (auto dir : {Direction::sent, Direction::received}) {
        const auto m = Framer::encode_payload(dir, s, 0);
        if (m.size != s.size() || m.text.has_value() == m.base64.has_value()) std::abort();
        if (m.text && !utf8::is_valid(*m.text)) std::abort();
        const auto w = ws_message_record(WsOpcode::text, s, dir == Direction::received, 0);
        if (!w || !w->text || !utf8::is_valid(*w->text)) std::abort();
    }
    if (auto bytes = decode_hex_pairs(s); bytes && bytes->size() * 2 != s.size()) std::abort();
    return 0;
}
