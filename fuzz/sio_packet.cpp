// Feeds arbitrary bytes to the Socket.IO readers: the packet reader, the long-polling splitter and
// the open-packet reader. Invariants: nothing crashes or throws; a packet that reads back writes a
// text that reads to the same packet (when its namespace starts with "/"); a split body encodes to
// a body that splits to the same frames; an open packet written again reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/socketio/packet.hpp"

using namespace tavrel::engine::socketio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    if (auto p = sio_decode_packet(input); p && p->namespace_.starts_with("/")) {
        if (p->attachment_count > max_attachments) std::abort();
        const auto again = sio_decode_packet(sio_packet_text(*p));
        if (!again || *again != *p) std::abort();
        if (p->data) {
            tavrel::Json copy = *p->data;
            std::vector<std::string> bytes;
            extract_binary_attachments(copy, bytes);
            SocketIoPacket::attachments(copy, bytes);
            (void)sio_encode_packet(*p);
        }
    }

    const auto frames = split_polling_payload(input);
    for (const auto& f : frames)
        if (f.data.empty() && f.is_text()) std::abort();
    if (split_polling_payload(encode_polling_payload(frames)) != frames) std::abort();

    if (auto open = parse_engineio_open(input)) {
        if (open->sid.empty() || open->ping_interval_ms > max_ping_ms || open->ping_timeout_ms > max_ping_ms)
            std::abort();
        const auto again = parse_engineio_open(engineio_open_packet(*open));
        if (!again || *again != *open) std::abort();
    }
    (void)parse_socketio_args(input);
    return 0;
}
