#include "api/load/load_tokens.hpp"

#include "api/send/client_options.hpp"
#include "api/send/oauth2_token.hpp"
#include "api/send/resolve.hpp"
#include "load/run/plan.hpp"

namespace tavrel::api::load {

core::Task<std::optional<ApiError>> obtain_load_tokens(LoadTokenRoad road, workspace::LoadTest test,
                                                       ::tavrel::load::run::PlanInputs* in) {
    auto needs = ::tavrel::load::run::oauth2_targets(*in, test);
    if (needs.empty()) co_return std::nullopt;
    if (!road.tokens) co_return ApiError::make(ErrorCode::auth, "The OAuth 2.0 token store is not available");
    workspace::RequestSettings run_settings;
    run_settings.timeout_ms = test.timeout_ms;
    run_settings.http_version = test.http_version;
    auto options = send::client_options(road.settings, run_settings);
    if (!options) co_return options.error();
    options->host_approval = road.host_hook;
    const auto scope = send::workspace_key(in->ws);
    const send::TokenRoad token_road{road.tokens, road.tls, road.blocking, nullptr};
    for (auto& [path, config] : needs) {
        auto header = co_await send::oauth2_authorization(token_road, scope, *options, config);
        if (!header) co_return std::move(header.error());
        in->oauth2_authorization[path] = std::move(*header);
    }
    co_return std::nullopt;
}

}  // namespace tavrel::api::load
