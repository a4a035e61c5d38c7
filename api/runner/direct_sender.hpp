#pragma once
// The sender of runs: from a saved request to the HTTP client along the send road of the
// application core. Variables are rendered through the run's scopes (with the iteration's data
// row), headers, body and authentication by the workspace renderer with the send road's auth
// step, then one HTTP exchange with redirects, challenge rounds and the run's own cookie jar. It
// sends HTTP requests; what it cannot do faithfully (scripts, other protocols, OAuth 2.0
// tokens, event streams) fails with a message that says so, so a run never reports as passed what it did not
// really send.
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

namespace tavrel::engine::http {
class CookieJar;
}

namespace tavrel::api::runner {

// What a repeating request with a condition fails with: the condition is a script.
inline constexpr std::string_view condition_unavailable =
    "Scripts cannot run in this build, and this request repeats until a condition (a script) holds; the request "
    "was not sent";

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
    // The cookie jar the run shares between its requests; none: a jar of the run's own.
    std::shared_ptr<engine::http::CookieJar> jar;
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
