#include "engine/http/connection.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::http::detail {

core::Task<Result<std::shared_ptr<Connection>>> http2_handshake(std::unique_ptr<TransportStream> stream) {
    stream->close();
    co_return fail(ErrorKind::protocol, "http2 error: not built yet");
}

}  // namespace tavrel::engine::http::detail
