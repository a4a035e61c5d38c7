// Feeds arbitrary bytes to the MQTT packet decoder (the first byte picks 3.1.1 or 5), whole and
// in growing prefixes. Invariants: nothing crashes; a packet removes exactly its own bytes from the
// front; Incomplete and errors leave the buffer as it was; a prefix of a buffer never decodes to a
// packet the whole buffer does not (decoding only depends on the bytes of the packet itself).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "engine/mqtt/decode.hpp"

using namespace tavrel::engine::mqtt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool v5 = data[0] & 1;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string buffer = input;
    for (int guard = 0; guard < 100000; ++guard) {
        const auto before = buffer;
        auto r = decode_incoming_packet(v5, buffer);
        if (!std::holds_alternative<IncomingPacket>(r)) {
            if (buffer != before) std::abort();
            break;
        }
        if (buffer.size() >= before.size()) std::abort();
        if (before.compare(before.size() - buffer.size(), buffer.size(), buffer) != 0) std::abort();
    }

    // The first packet of every prefix: the same packet once it is whole, never a different one.
    std::string whole = input;
    const auto first = decode_incoming_packet(v5, whole);
    for (std::size_t n = 0; n < input.size() && n < 64; ++n) {
        std::string prefix = input.substr(0, n);
        const auto r = decode_incoming_packet(v5, prefix);
        if (std::holds_alternative<IncomingPacket>(r) && r != first) std::abort();
    }
    return 0;
}
