#pragma once
// The sender of runs: from a saved request to the HTTP client along the one send road of the
// application core (road.hpp), as "http.send" sends it: the same rendering, URL check,
// authentication (OAuth 2.0 tokens from the road's token store included), client options and
// exchange, with the pre-request and post-response scripts of the workspace, the folders and the
// request around it, the run's own variables (the iteration's data row among them) and cookie
// jar. What the scripts of one request keep is carried to the later requests of the run (and,
// with `keep_changes`, stored). HTTP, Server-Sent Events, WebSocket, Socket.IO and MCP requests
// are sent (the MCP sessions the run opens are reused by its later requests to the same server
// and closed when the sender goes), a GraphQL subscription read until its stream settings say
// stop; what cannot run faithfully (other protocols) fails with a message that says so, so a run
// never reports as passed what it did not really send. A request that is not sent, for whatever
// reason, carries it as its error and shows the request as it would have gone out.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/runner/sender.hpp"
#include "api/script/script_state.hpp"
#include "api/send/road.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api::runner {

// Kept of a response body for the run's records; the rest is cut at a character boundary.
inline constexpr std::size_t kept_body_bytes = 65'536;

struct DirectSenderOptions {
    // The road of every send of the run: workspace (secrets filled), settings, pools, jar, token
    // store, redactions and the run's overrides. A road without a jar gets a jar of the run's own.
    send::SendRoad road;
    // The variables every request starts from: overrides (values given for the run), environment,
    // workspace and globals; the data scope is each iteration's row.
    script::ScriptState scripts;
    // Stores what the scripts of one request kept (the desktop's local values) and gives the
    // warning to show; none: the changes live in the run only.
    std::function<std::optional<std::string>(const script::ScriptState&)> keep_changes;
};

class DirectSender final : public RequestSender {
public:
    explicit DirectSender(DirectSenderOptions options);
    ~DirectSender() override;
    core::Task<SendOutcome> send(SendCall call) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// At most `kept_body_bytes` of `bytes` as valid UTF-8, and whether anything was cut.
std::pair<std::string, bool> cut_text(std::string_view bytes);

}  // namespace tavrel::api::runner
