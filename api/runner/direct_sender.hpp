#pragma once
// A sender for runs that goes straight from a saved request to the HTTP client: variables
// rendered through the run's scopes, headers and body built by the workspace renderer, then one
// HTTP exchange with redirects and the run's own cookie jar. It sends HTTP (and SSE) requests
// without scripts or authentication; anything it cannot do faithfully fails with a message that
// says so, so a run never reports as passed what it did not really send.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/runner/sender.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/vars/render.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::api::runner {

// What a request with a script (or a repeat condition, which is a script) fails with.
inline constexpr std::string_view scripts_unavailable =
    "This request has scripts, and scripts cannot run in this build";

// Kept of a response body for the run's records; the rest is cut at a character boundary.
inline constexpr std::size_t kept_body_bytes = 65'536;

struct DirectSenderOptions {
    workspace::Workspace workspace;
    workspace::Settings settings;
    // Variable layers by priority, the iteration's data row going in after the first `data_after` layers.
    std::vector<workspace::VariableLayer> layers;
    std::size_t data_after = 0;
    std::optional<std::chrono::milliseconds> timeout;  // 0 or none: no limit
    bool insecure = false;
    bool allow_outside_files = false;
};

class DirectSender final : public RequestSender {
public:
    // `blocking` decodes large bodies; it must outlive the sender.
    DirectSender(DirectSenderOptions options, boost::asio::thread_pool& blocking);
    ~DirectSender() override;
    core::Task<SendOutcome> send(SendCall call) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// At most `kept_body_bytes` of `bytes` as valid UTF-8, and whether anything was cut.
std::pair<std::string, bool> cut_text(std::string_view bytes);

}  // namespace tavrel::api::runner
