#include "workspace/model/outgoing.hpp"

namespace tavrel::workspace {

json::ReadResult<WsOutgoing> WsOutgoing::from_value(Json v) { return rec::from_value<WsOutgoing>(std::move(v)); }
Json WsOutgoing::to_value() const { return rec::to_value(*this); }

json::ReadResult<SocketOutgoing> SocketOutgoing::from_value(Json v) {
    return rec::from_value<SocketOutgoing>(std::move(v));
}
Json SocketOutgoing::to_value() const { return rec::to_value(*this); }

json::ReadResult<ChunkMessage> ChunkMessage::from_value(Json v) { return rec::from_value<ChunkMessage>(std::move(v)); }
Json ChunkMessage::to_value() const { return rec::to_value(*this); }

}  // namespace tavrel::workspace
