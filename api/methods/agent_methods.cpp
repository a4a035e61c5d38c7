#include "api/methods/agent_methods.hpp"

#include "api/params/agents.hpp"
#include "api/params/read_params.hpp"
#include "api/session/agents.hpp"
#include "api/session/questions.hpp"

namespace tavrel::api {

namespace {

using session::AgentStateResult;
using session::SessionPtr;

ApiResult agent_state(Api& api) {
    auto& st = api.agent_state();
    AgentStateResult out;
    {
        std::lock_guard s(st.sessions_mu);
        std::lock_guard a(st.activity_mu);
        std::lock_guard p(st.pending_mu);
        for (const auto& x : st.sessions) out.sessions.push_back(x->summary());
        out.activity.assign(st.activity.begin(), st.activity.end());
        for (const auto& x : st.pending) out.pending.push_back(x->confirm);
    }
    return rec::to_value(out);
}

ApiResult agent_answer(Api& api, Json p) {
    auto params = read_params<params::AgentAnswerParams>(std::move(p));
    if (!params) return std::unexpected(params.error());
    if (!session::answer_question(api, params->id, params->allow, params->for_session.value_or(false)))
        return std::unexpected(ApiError::not_found("That question was already answered or has expired"));
    return Json(nullptr);
}

ApiResult agent_disconnect(Api& api, Json p) {
    auto params = read_params<params::AgentDisconnectParams>(std::move(p));
    if (!params) return std::unexpected(params.error());
    std::vector<SessionPtr> matched;
    {
        auto& st = api.agent_state();
        std::lock_guard lock(st.sessions_mu);
        for (const auto& s : st.sessions)
            if (!params->session_id || s->id == *params->session_id) matched.push_back(s);
    }
    for (const auto& s : matched) api.unregister_agent(s);
    return Json(nullptr);
}

}  // namespace

core::Task<ApiResult> dispatch_agent(std::shared_ptr<Api> api, std::string method, Json params) {
    if (method == "agent.state") co_return agent_state(*api);
    if (method == "agent.answer") co_return agent_answer(*api, std::move(params));
    if (method == "agent.disconnect") co_return agent_disconnect(*api, std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api
