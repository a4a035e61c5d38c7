#pragma once
// The OAuth 2.0 tokens of a load run: one per target whose auth is OAuth 2.0 (`oauth2_targets`),
// obtained before the plan is built with the run's client settings and used for the whole run
// (never refreshed while it runs). The desktop's "load.start" and `tavrel load` both get them here.
#include <memory>
#include <optional>

#include "api/error.hpp"
#include "core/task.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/settings.hpp"

namespace boost::asio {
class thread_pool;
}
namespace tavrel::engine::http {
class TlsConfigCache;
}
namespace tavrel::workspace::auth {
class OAuthTokens;
}
namespace tavrel::load::run {
struct PlanInputs;
}

namespace tavrel::engine::http {
class HostApproval;
}

namespace tavrel::api::load {

// Where the tokens come from: the token store (none: the run is refused), the TLS cache and
// blocking pool of the token requests, and the settings their client options come from.
struct LoadTokenRoad {
    workspace::auth::OAuthTokens* tokens = nullptr;
    engine::http::TlsConfigCache* tls = nullptr;
    boost::asio::thread_pool* blocking = nullptr;
    workspace::Settings settings;
    // An AI agent's work: the token endpoints go to this hook before they are contacted.
    std::shared_ptr<const engine::http::HostApproval> host_hook;
};

// Fills `in->oauth2_authorization` for every OAuth 2.0 target of `test`; the first failure as the
// user's message. `in` must outlive the task.
core::Task<std::optional<ApiError>> obtain_load_tokens(LoadTokenRoad road, workspace::LoadTest test,
                                                       ::tavrel::load::run::PlanInputs* in);

}  // namespace tavrel::api::load
