#include "api/session/questions.hpp"

#include <algorithm>

#include "api/session/core.hpp"
#include "api/session/agents.hpp"

namespace tavrel::api::session {

bool answer_question(session::Core& api, std::string_view id, bool allow, bool for_session) {
    std::shared_ptr<PendingConfirm> entry;
    {
        auto& st = api.agent_state();
        std::lock_guard lock(st.pending_mu);
        auto it = std::find_if(st.pending.begin(), st.pending.end(),
                               [&](const std::shared_ptr<PendingConfirm>& p) { return p->confirm.id == id; });
        if (it == st.pending.end()) return false;
        entry = *it;
        st.pending.erase(it);
    }
    {
        std::lock_guard lock(entry->mu);
        entry->answer = AgentAnswer{allow, for_session && entry->confirm.session_option};
    }
    entry->bell.ring();
    emit_agent_event(api, ConfirmClosedEvent{entry->confirm.id});
    return true;
}

bool withdraw_question(session::Core& api, const std::shared_ptr<PendingConfirm>& entry) {
    auto& st = api.agent_state();
    std::lock_guard lock(st.pending_mu);
    return std::erase(st.pending, entry) > 0;
}

void close_all_questions(session::Core& api) {
    std::vector<std::shared_ptr<PendingConfirm>> open;
    {
        auto& st = api.agent_state();
        std::lock_guard lock(st.pending_mu);
        open = st.pending;
    }
    for (const auto& e : open) {
        {
            std::lock_guard lock(e->mu);
            e->closed = true;
        }
        e->bell.ring();
    }
}

}  // namespace tavrel::api::session
