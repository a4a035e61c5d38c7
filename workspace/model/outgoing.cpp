#include "workspace/model/outgoing.hpp"

#include "workspace/yaml/source.hpp"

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

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WsText)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WsBinary)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WsPing)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WsClose)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WsOutgoing)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketText)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketBinary)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketPublish)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketSubscribe)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketUnsubscribe)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketEmit)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketOutgoing)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ChunkBinary)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ChunkPublish)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ChunkEmit)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ChunkGrpc)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ChunkMessage)
