#pragma once
// Where a file stream finds the connection it rides on: the open WebSocket or socket connection,
// or the open gRPC call, under a connId. Each lookup locks one registry map at a time.
#include <memory>
#include <optional>
#include <string>

#include "api/api.hpp"
#include "api/live/file_stream.hpp"
#include "workspace/model/common.hpp"

namespace tavrel::api::live {

struct FoundLink {
    std::shared_ptr<StreamLink> link;
    // The kind of a socket connection (tcp, udp, mqtt, socketio); none for others.
    std::optional<workspace::RequestKind> socket_kind;
};

// None when nothing open goes by `conn_id`.
std::optional<FoundLink> find_stream_link(const std::shared_ptr<Api>& api, const std::string& conn_id);

}  // namespace tavrel::api::live
