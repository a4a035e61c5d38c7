#pragma once
// The console entry of one connect attempt of a held-open connection (WebSocket, socket, gRPC
// stream, event stream): the request's protocol and address, how long the attempt took and how it
// ended.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "api/error.hpp"
#include "api/send/console.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::send {

struct ConnectFailed {
    ApiError error;
};
struct ConnectExchange {
    engine::http::ResponseHead head;
};
struct ConnectOpened {
    std::string protocol;  // the session's protocol text
};
struct ConnectDone {
    std::string status;
};
struct ConnectFailedText {
    std::string error;
};
using LiveConnectOutcome = std::variant<ConnectFailed, ConnectExchange, ConnectOpened, ConnectDone, ConnectFailedText>;

// Writes the console entry of one connect attempt (none for a cancelled one) and returns the
// console labelled with the request's name, for the connection's later lines. `url`: the
// rendered address, none when the request never got that far (the saved one is then rendered with
// the open workspace's variables). `source`: who the connection was opened for. `sent`: the
// request as it was handed to the client, when it got that far: a failure or an opening exchange
// is then listed with it (headers and body as sent, and the response head of an exchange).
Console log_live_connect(session::Core& api, const workspace::Request& request, const std::optional<std::string>& url,
                         std::chrono::steady_clock::time_point start, const LiveConnectOutcome& outcome,
                         Redactions redactions = nullptr, ConsoleSource source = ConsoleSource::user,
                         const engine::http::EngineRequest* sent = nullptr);

}  // namespace tavrel::api::send
