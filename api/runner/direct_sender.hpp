#pragma once
// The sender of runs: from a saved request to the HTTP client along the one send road of the
// application core (road.hpp), as "http.send" sends it: the same rendering, URL check,
// authentication (OAuth 2.0 tokens from the road's token store included), client options and
// exchange, with the run's own variable layers (the iteration's data row among them) and cookie
// jar. HTTP and Server-Sent Events requests are sent; what cannot run faithfully (scripts, other
// protocols, GraphQL subscriptions) fails with a message that says so, so a run never reports as
// passed what it did not really send.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/runner/sender.hpp"
#include "api/send/road.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api::runner {

// What a repeating request with a condition fails with: the condition is a script.
inline constexpr std::string_view condition_unavailable =
    "Scripts cannot run in this build, and this request repeats until a condition (a script) holds; the request "
    "was not sent";

// Kept of a response body for the run's records; the rest is cut at a character boundary.
inline constexpr std::size_t kept_body_bytes = 65'536;

struct DirectSenderOptions {
    // The road of every send of the run: workspace (secrets filled), settings, pools, jar, token
    // store, redactions and the run's overrides. A road without a jar gets a jar of the run's own.
    send::SendRoad road;
    // Variable layers by priority, the iteration's data row going in after the first `data_after` layers.
    std::vector<workspace::VariableLayer> layers;
    std::size_t data_after = 0;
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
