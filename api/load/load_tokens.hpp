#pragma once
// A load run's plan with the OAuth 2.0 tokens of its targets: each target whose auth is OAuth 2.0
// gets a token as the preparation reaches it, obtained with the run's client settings and used for
// the whole run (never refreshed while it runs). The desktop's "load.start" and `tavrel load` both
// prepare here.
#include "core/expected.hpp"
#include <memory>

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
struct LoadPlan;
}  // namespace tavrel::load::run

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

// The plan of `test`, or the first problem in the order the preparation meets it (a target's own
// checks, its token, the next target, the plan check). The tokens obtained stay in
// `in->oauth2_authorization`; `in` must outlive the task.
core::Task<std::expected<::tavrel::load::run::LoadPlan, ApiError>> prepare_load_plan(
    LoadTokenRoad road, workspace::LoadTest test, ::tavrel::load::run::PlanInputs* in);

}  // namespace tavrel::api::load
