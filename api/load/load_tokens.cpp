#include "api/load/load_tokens.hpp"

#include "api/send/client_options.hpp"
#include "api/send/oauth2_token.hpp"
#include "api/send/resolve.hpp"
#include "load/run/plan.hpp"

namespace tavrel::api::load {

namespace lrun = ::tavrel::load::run;

core::Task<std::expected<lrun::LoadPlan, ApiError>> prepare_load_plan(LoadTokenRoad road, workspace::LoadTest test,
                                                                      lrun::PlanInputs* in) {
    // Each round prepares up to the first target whose token is missing; every round adds one, so
    // there are at most as many rounds as targets.
    for (;;) {
        auto plan = lrun::build_load_plan(*in, test);
        if (plan) co_return std::move(*plan);
        if (!plan.error().token) co_return std::unexpected(ApiError::from_workspace_error(plan.error().error));
        const auto wanted = std::move(*plan.error().token);
        if (!road.tokens)
            co_return std::unexpected(ApiError::make(ErrorCode::auth, "The OAuth 2.0 token store is not available"));
        workspace::RequestSettings run_settings;
        run_settings.timeout_ms = test.timeout_ms;
        run_settings.http_version = test.http_version;
        auto options = send::effective_client_options(road.settings, run_settings);
        if (!options) co_return std::unexpected(std::move(options.error()));
        options->host_approval = road.host_hook;
        const send::TokenRoad token_road{road.tokens, road.tls, road.blocking, nullptr};
        auto header =
            co_await send::oauth2_authorization(token_road, send::workspace_key(in->ws), *options, wanted.config);
        if (!header) co_return std::unexpected(std::move(header.error()));
        in->oauth2_authorization[wanted.target] = std::move(*header);
    }
}

}  // namespace tavrel::api::load
